#pragma once

#include <QByteArray>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <optional>

class QLocalServer;

// Addresses of the application's "kalvor:" scheme: the one the application
// was started with, and those that later starts hand over to it.
class DeepLinks : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual std::optional<QUrl> initialLink() const = 0;

Q_SIGNALS:
    void linkReceived(const QUrl& link);
    // A later start without a link: the running instance comes to the front.
    void activationRequested();
};

// The first "kalvor:" argument, if any.
std::optional<QUrl> linkFromArguments(const QStringList& arguments);

// What one start hands to the running instance: one line, the link, or
// with none a request to come to the front.
QByteArray handOverLine(const std::optional<QUrl>& link);
bool asksForActivation(const QByteArray& line);
// The "kalvor:" link a handed-over line carries, if it carries one.
std::optional<QUrl> linkFromHandOver(const QByteArray& line);

// One running instance per user: it listens on a local socket that only this
// user can reach (link_channel.h), and a later start that finds it there
// hands its link over, or asks it to come to the front, and ends.
class LocalDeepLinks final : public DeepLinks {
    Q_OBJECT
public:
    static QString defaultServerName();

    // True when a running instance of this user took `link`, or with none
    // was asked to come to the front: this process should end.
    static bool handOver(const std::optional<QUrl>& link, const QString& serverName = defaultServerName());

    LocalDeepLinks(std::optional<QUrl> initial, QString serverName = defaultServerName(),
                   QObject* parent = nullptr);
    ~LocalDeepLinks() override;

    std::optional<QUrl> initialLink() const override { return _initial; }
    // Starts taking links from later starts; false when the socket is not ours.
    bool listen();

private:
    std::optional<QUrl> _initial;
    QString _serverName;
    QLocalServer* _server = nullptr;
};
