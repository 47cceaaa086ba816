/*
 * Runs one export at a time: it asks the server to prepare a video, polls once a second until that
 * is done or has failed, then downloads to a temporary file and copies it into the videos folder.
 * `_running` spans all of this and refuses a second start, while `_pollInFlight` keeps polls from
 * overlapping each other or the save. The object may be deleted during any wait, so each co_await
 * is followed by a check of a QPointer before members are touched again. Progress reaches the
 * owner through `changed` and the optional hooks.
 */
#include "video_export.h"

#include "core/storage/saved_files.h"
#include "core/util/future_result.h"
#include "core/util/own_thread.h"
#include "platform/known_folders.h"

#include <QDir>
#include <QFile>
#include <QPointer>

#include <algorithm>

namespace {

bool isDone(const QString& status) {
    return status == QStringLiteral("done");
}

bool hasFailed(const QString& status) {
    return status == QStringLiteral("error") || status == QStringLiteral("cancelled");
}

} // namespace

VideoExport::VideoExport(ApiClient& api, const KnownFolders* folders, Hooks hooks, QObject* parent)
    : QObject(parent)
    , _api(api)
    , _folders(folders)
    , _hooks(std::move(hooks)) {
    _pollTimer.setInterval(1000);
    connect(&_pollTimer, &QTimer::timeout, this, [this] { _pollDownloadStatus(); });
}

// Every event carries the camera remembered at the start, not one chosen since.
void VideoExport::report(const QString& action, const QString& category, const QString& level,
                         const QString& message, const QJsonObject& metadata, std::optional<QString> error) {
    if (!_hooks.report)
        return;
    LogReport r;
    r.action = action;
    r.category = category;
    r.level = level;
    r.message = message;
    r.metadata = metadata;
    r.cameraId = _cameraId;
    if (error) {
        r.error = std::move(error);
        r.stacktrace = QStringLiteral("VideoExport::_saveFinishedDownload");
    }
    _hooks.report(std::move(r));
}

// Ends an export that failed on the server's side. The timer has to stop here because `_exportId`
// stays set, and further ticks would go on polling it. Clearing `_running` lets the next start
// through.
void VideoExport::fail(const QString& statusText, const QString& message) {
    _pollTimer.stop();
    _running = false;
    _statusText = statusText;
    Q_EMIT changed();
    if (_hooks.message)
        _hooks.message(UserMessage::error(message));
}

QCoro::Task<> VideoExport::start(std::optional<qint64> cameraId, QDateTime start, QDateTime end) {
    return _startDownload(cameraId, std::move(start), std::move(end));
}

// The times are taken by value so that they live in the coroutine's frame; references could dangle
// once the caller has moved on during the wait.
QCoro::Task<> VideoExport::_startDownload(std::optional<qint64> cameraId, QDateTime start, QDateTime end) {
    if (_running)
        co_return;
    if (!cameraId) {
        if (_hooks.message)
            _hooks.message(UserMessage::error(QStringLiteral("Vui lòng chọn camera")));
        co_return;
    }
    // Equal times are refused too: 08:00:00 to 08:00:00 fails, while an end one second later
    // passes.
    if (end <= start) {
        if (_hooks.message)
            _hooks.message(
                UserMessage::error(QStringLiteral("Thời gian kết thúc phải sau thời gian bắt đầu")));
        co_return;
    }
    // Set before the first wait, so a second press while the server is still answering returns at
    // once.
    _running = true;
    _progress = 0;
    _statusText = QStringLiteral("Đang bắt đầu tải video...");
    _exportId.reset();
    _filename.reset();
    _lastSavedDisplayPath.reset();
    _cameraId = cameraId;
    Q_EMIT changed();

    QPointer<VideoExport> self(this);
    const DownloadStart started = co_await _api.startDownload(*cameraId, start, end);
    if (!self)
        co_return;
    // Success without an id also counts as a failure, since there would be nothing to poll.
    if (!started.success || !started.downloadId) {
        const QString text = started.error.value_or(QStringLiteral("Không thể bắt đầu tải video"));
        fail(text, text);
        co_return;
    }
    _exportId = started.downloadId;
    _filename = started.filename;
    _statusText = started.message.value_or(QStringLiteral("Đang tải video..."));
    Q_EMIT changed();
    _pollTimer.start();
    // Polls at once instead of waiting a second for the first tick.
    _pollDownloadStatus();
}

QCoro::Task<> VideoExport::_pollDownloadStatus() {
    // A tick while a poll or the save still runs is skipped.
    if (!_exportId || _pollInFlight)
        co_return;
    _pollInFlight = true;
    const QString id = *_exportId;
    QPointer<VideoExport> self(this);
    const DownloadStatus status = co_await _api.getDownloadStatus(id);
    if (!self)
        co_return;
    // One failed status request ends the export; there is no retry here.
    if (!status.success) {
        const QString text = status.error.value_or(QStringLiteral("Không lấy được trạng thái tải"));
        fail(text, text);
        _pollInFlight = false;
        co_return;
    }
    _progress = std::clamp(status.progress, 0, 100);
    _statusText = status.message.value_or(QStringLiteral("Đang tải video..."));
    // A name sent with the status replaces the one from the start; if none comes, the earlier one
    // stays.
    if (status.filename)
        _filename = status.filename;
    Q_EMIT changed();
    // A status that is neither done nor failed changes nothing more, and the next tick asks again.
    if (isDone(status.status)) {
        _pollTimer.stop();
        // `_pollInFlight` stays true through the whole save, so a tick that was already queued
        // cannot start a second one.
        co_await _saveFinishedDownload(id, _filename.value_or(QStringLiteral("video.mp4")));
        if (!self)
            co_return;
    } else if (hasFailed(status.status)) {
        const QString text = status.message.value_or(QStringLiteral("Tải video không thành công"));
        fail(text, text);
    }
    _pollInFlight = false;
}

QCoro::Task<> VideoExport::_saveFinishedDownload(QString id, QString filename) {
    filename = SavedFiles::filenameFromPath(filename);
    _statusText = QStringLiteral("Đang lưu file video...");
    Q_EMIT changed();

    // The counterpart of `fail` for the saving stage: it also sends an event with the reason, and
    // it need not stop the timer, which the poll has already done.
    auto saveFailed = [this](const QString& why) {
        _running = false;
        _statusText = QStringLiteral("Không lưu được file video");
        Q_EMIT changed();
        if (_hooks.message)
            _hooks.message(UserMessage::error(QStringLiteral("Không lưu được file video: ") + why));
        report(QStringLiteral("download_save_error"), QStringLiteral("app_error"), QStringLiteral("error"),
               QStringLiteral("Desktop playback video save failed"), {}, why);
    };

    // Falls back to the system's temporary folder when there are no known folders or theirs is
    // empty.
    const QString tempFolder =
        _folders && !_folders->temporary().isEmpty() ? _folders->temporary() : QDir::tempPath();
    QDir().mkpath(tempFolder);
    SavedFiles::CreatedFile temp = SavedFiles::createUniqueFile(tempFolder, filename, QStringLiteral(".mp4"));
    if (!temp.file) {
        saveFailed(temp.error);
        co_return;
    }
    const QString tempPath = temp.file->fileName();
    // Closed because only the path is used from here on: the download writes through it and the
    // copy reads from it.
    temp.file->close();
    // The temporary file goes on every path out of here.
    struct RemoveLater {
        QString path;
        // After a normal copy the file is already gone, and removing a missing file merely returns
        // false.
        ~RemoveLater() { QFile::remove(path); }
    } removeTemp{tempPath};

    qint64 counted = 0;
    auto onBytes = _hooks.onBytes;
    // Turns running totals into increments: totals of 100 and 250 report 100 and 150. If a new
    // attempt then begins at 40, the count restarts and 40 is reported, so repeated bytes count as
    // traffic. `counted` may be captured by reference because the frame holding it outlives the
    // awaited download; `onBytes` is a copy, so the callback needs no `this`.
    auto progress = [&counted, onBytes](qint64 received, qint64) {
        if (received < counted) // a new attempt starts the file again
            counted = 0;
        if (received > counted && onBytes)
            onBytes(quint64(received - counted));
        counted = received;
    };
    QPointer<VideoExport> self(this);
    const QString fetchError = co_await _api.downloadFile(id, tempPath, progress);
    if (!self)
        co_return;
    if (!fetchError.isEmpty()) {
        saveFailed(fetchError);
        co_return;
    }
    if (!_folders) {
        saveFailed(QStringLiteral("không tìm thấy thư mục lưu"));
        co_return;
    }
    const SavedFiles::Outcome folder =
        SavedFiles::downloadTargetDirectory(*_folders, QStringLiteral("videos"));
    if (!folder.ok()) {
        saveFailed(folder.error);
        co_return;
    }
    // The test ignores case, so a name ending in ".DAV" counts as ".dav"; every other name gets
    // ".mp4".
    const QString ext =
        filename.toLower().endsWith(QStringLiteral(".dav")) ? QStringLiteral(".dav") : QStringLiteral(".mp4");
    // Gigabytes to copy, and as much to delete after: on a thread of its
    // own, so that the window goes on painting meanwhile.
    QFuture<SavedFiles::Outcome> copied =
        runOnOwnThread(QStringLiteral("ExportSave"), [tempPath, into = folder.path, filename, ext] {
            // The lambda holds copies and no `this`, so it can finish even if the export is
            // deleted meanwhile.
            SavedFiles::Outcome target = SavedFiles::copyIntoFolder(tempPath, into, filename, ext);
            QFile::remove(tempPath);
            return target;
        });
    const SavedFiles::Outcome target =
        co_await resultOr(std::move(copied), SavedFiles::Outcome{{}, QStringLiteral("bản sao không đủ")});
    if (!self)
        co_return;
    if (!target.ok()) {
        saveFailed(target.error);
        co_return;
    }
    const QString display = SavedFiles::savedFileDisplayPath(folder.path, target.path);
    // All the results are set before `changed`, so listeners see the finished state together with
    // its path.
    _running = false;
    _progress = 100;
    _statusText = QStringLiteral("Đã lưu: ") + display;
    _lastSavedDisplayPath = display;
    Q_EMIT changed();
    if (_hooks.message)
        _hooks.message(UserMessage::info(QStringLiteral("Đã lưu video: ") + display, 6000));
    report(QStringLiteral("download_file_saved"), QStringLiteral("download"), QStringLiteral("info"),
           QStringLiteral("Desktop playback video saved"),
           QJsonObject{{QStringLiteral("download_id"), id},
                       {QStringLiteral("filename"), filename},
                       {QStringLiteral("path"), QDir::toNativeSeparators(target.path)},
                       {QStringLiteral("display_path"), display},
                       {QStringLiteral("mime_type"), SavedFiles::mimeTypeForFilename(filename)}});
}
