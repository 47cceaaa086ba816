#include "deep_links.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>

namespace {

constexpr int handOverTimeoutMs = 2000;
constexpr qint64 maxLinkBytes = 8192;

} // namespace

std::optional<QUrl> linkFromArguments(const QStringList& arguments) {
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QUrl url(arguments[i], QUrl::StrictMode);
        if (url.isValid() && url.scheme() == QStringLiteral("kalvor"))
            return url;
    }
    return std::nullopt;
}

QByteArray handOverLine(const QUrl& link) {
    return link.toEncoded() + '\n';
}

std::optional<QUrl> linkFromHandOver(const QByteArray& line) {
    const QUrl link = QUrl::fromEncoded(line.trimmed(), QUrl::StrictMode);
    if (link.isValid() && link.scheme() == QStringLiteral("kalvor"))
        return link;
    return std::nullopt;
}

QString LocalDeepLinks::defaultServerName() {
    QString user = qEnvironmentVariable("USER", qEnvironmentVariable("USERNAME"));
    user.remove(QRegularExpression(QStringLiteral("[^A-Za-z0-9_.-]")));
    return QStringLiteral("kalvor-links-") + user;
}

bool LocalDeepLinks::handOver(const QUrl& link, const QString& serverName) {
    QLocalSocket socket;
    socket.connectToServer(serverName);
    if (!socket.waitForConnected(handOverTimeoutMs))
        return false;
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
    _server = new QLocalServer(this);
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!_server->listen(_serverName)) {
        // A socket left behind by an instance that crashed: nobody answered
        // the hand-over, so it is ours to replace.
        QLocalServer::removeServer(_serverName);
        if (!_server->listen(_serverName))
            return false;
    }
    connect(_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = _server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                if (socket->bytesAvailable() > maxLinkBytes) {
                    socket->abort();
                    return;
                }
                if (!socket->canReadLine())
                    return;
                const std::optional<QUrl> link = linkFromHandOver(socket->readLine());
                socket->write("ok\n");
                socket->flush();
                if (link)
                    Q_EMIT linkReceived(*link);
            });
        }
    });
    return true;
}
