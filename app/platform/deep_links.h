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
};

// The first "kalvor:" argument, if any.
std::optional<QUrl> linkFromArguments(const QStringList& arguments);

// A link as one start hands it to the running instance: one line.
QByteArray handOverLine(const QUrl& link);
// The "kalvor:" link a handed-over line carries, if it carries one.
std::optional<QUrl> linkFromHandOver(const QByteArray& line);

// One running instance per user: it listens on a local socket, and a start
// that finds it there hands its link over and ends.
class LocalDeepLinks final : public DeepLinks {
    Q_OBJECT
public:
    static QString defaultServerName();

    // True when a running instance took `link`: this process should end.
    static bool handOver(const QUrl& link, const QString& serverName = defaultServerName());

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
