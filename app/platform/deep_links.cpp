#include "deep_links.h"

#include "link_channel.h"

#include <QDebug>
#include <QLocalServer>
#include <QLocalSocket>

namespace {

constexpr int handOverTimeoutMs = 2000;
constexpr int answerProbeMs = 500;
constexpr qint64 maxLinkBytes = 8192;
// What a start without a link sends instead of one.
constexpr char activate[] = "activate";

// Whether an instance is listening on `name` and takes connections; a socket
// left behind by one that ended refuses them.
bool instanceListens(const QString& name) {
    QLocalSocket socket;
    socket.connectToServer(name);
    return socket.waitForConnected(answerProbeMs);
}

} // namespace

// Starts at 1 to skip the program's path. QUrl lowercases schemes, so "KALVOR:" matches as well.
std::optional<QUrl> linkFromArguments(const QStringList& arguments) {
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QUrl url(arguments[i], QUrl::StrictMode);
        if (url.isValid() && url.scheme() == QStringLiteral("kalvor"))
            return url;
    }
    return std::nullopt;
}

QByteArray handOverLine(const std::optional<QUrl>& link) {
    return (link ? link->toEncoded() : QByteArray(activate)) + '\n';
}

bool asksForActivation(const QByteArray& line) {
    return line.trimmed() == activate;
}

std::optional<QUrl> linkFromHandOver(const QByteArray& line) {
    const QUrl link = QUrl::fromEncoded(line.trimmed(), QUrl::StrictMode);
    if (link.isValid() && link.scheme() == QStringLiteral("kalvor"))
        return link;
    return std::nullopt;
}

QString LocalDeepLinks::defaultServerName() {
    return linkChannelName();
}

bool LocalDeepLinks::handOver(const std::optional<QUrl>& link, const QString& serverName) {
    if (serverName.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(serverName);
    if (!socket.waitForConnected(handOverTimeoutMs))
        return false;
    // A link is for this user's own instance only.
    if (!linkPeerIsThisUser(socket.socketDescriptor(), LinkPeer::Server)) {
        qDebug() << "[Links] the link socket belongs to another user; nothing handed over";
        return false;
    }
    socket.write(handOverLine(link));
    if (!socket.waitForBytesWritten(handOverTimeoutMs))
        return false;
    // The running instance answers once it has the link.
    return socket.waitForReadyRead(handOverTimeoutMs) && socket.readAll().startsWith("ok");
}

LocalDeepLinks::LocalDeepLinks(std::optional<QUrl> initial, QString serverName, QObject* parent)
    : DeepLinks(parent)
    , _initial(std::move(initial))
    , _serverName(std::move(serverName)) {}

LocalDeepLinks::~LocalDeepLinks() = default;

bool LocalDeepLinks::listen() {
    if (_server)
        return _server->isListening();
    if (_serverName.isEmpty()) {
        qDebug() << "[Links] no private place for the link socket: later starts run on their own";
        return false;
    }
    _server = new QLocalServer(this);
#if defined(Q_OS_WIN)
    // The pipe's access list: this user only.
    _server->setSocketOptions(QLocalServer::UserAccessOption);
#else
    // Bound where it is named, so that a name in use fails instead of being
    // renamed over, as Qt does when it sets the socket's permissions; the
    // folder is this user's alone, so those permissions add nothing.
    _server->setSocketOptions(QLocalServer::NoOptions);
#endif
    if (!_server->listen(_serverName)) {
        // Taken. An instance that still listens keeps it; a socket left
        // behind by one that ended is ours to replace.
        if (instanceListens(_serverName) || !QLocalServer::removeServer(_serverName) ||
            !_server->listen(_serverName))
            return false;
    }
    connect(_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = _server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            if (!linkPeerIsThisUser(socket->socketDescriptor(), LinkPeer::Client)) {
                qDebug() << "[Links] a connection from another user was refused";
                socket->abort();
                socket->deleteLater();
                continue;
            }
            connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                if (socket->bytesAvailable() > maxLinkBytes) {
                    socket->abort();
                    return;
                }
                if (!socket->canReadLine())
                    return;
                const QByteArray line = socket->readLine();
                socket->write("ok\n");
                socket->flush();
                if (asksForActivation(line))
                    Q_EMIT activationRequested();
                else if (const std::optional<QUrl> link = linkFromHandOver(line))
                    Q_EMIT linkReceived(*link);
            });
        }
    });
    return true;
}
