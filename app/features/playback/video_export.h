#pragma once

#include "core/api/api_client.h"
#include "core/util/user_message.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>

class KnownFolders;

// One export at a time: asks the server to cut the range into a video,
// polls it every second, fetches the finished file into the temporary folder
// and copies it into the Downloads folder (or its fallback) off the
// user-interface thread. Lives as long as the playback screen; when it goes,
// its poll stops and a late answer or copy finds nothing to write to.
class VideoExport final : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        std::function<void(const UserMessage&)> message;
        std::function<void(LogReport)> report;
        std::function<void(quint64 bytes)> onBytes; // may be empty
    };

    VideoExport(ApiClient& api, const KnownFolders* folders, Hooks hooks, QObject* parent = nullptr);

    bool isRunning() const { return _running; }
    int progress() const { return _progress; }
    const QString& statusText() const { return _statusText; }
    const std::optional<QString>& exportId() const { return _exportId; }
    const std::optional<QString>& lastSavedDisplayPath() const { return _lastSavedDisplayPath; }
    bool isPolling() const { return _pollTimer.isActive(); }

    // `cameraId` none: no camera chosen.
    QCoro::Task<> start(std::optional<qint64> cameraId, QDateTime start, QDateTime end);

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> _startDownload(std::optional<qint64> cameraId, QDateTime start, QDateTime end);
    QCoro::Task<> _pollDownloadStatus();
    QCoro::Task<> _saveFinishedDownload(QString id, QString filename);
    void fail(const QString& statusText, const QString& message);
    void report(const QString& action, const QString& category, const QString& level, const QString& message,
                const QJsonObject& metadata = {}, std::optional<QString> error = std::nullopt);

    ApiClient& _api;
    const KnownFolders* _folders;
    Hooks _hooks;
    bool _running = false;
    int _progress = 0;
    QString _statusText;
    std::optional<QString> _exportId;
    std::optional<QString> _filename;
    std::optional<qint64> _cameraId;
    bool _pollInFlight = false;
    QTimer _pollTimer;
    std::optional<QString> _lastSavedDisplayPath;
};
