#pragma once

#include "core/models/sdk_connection.h"
#include "core/models/vod_camera.h"
#include "core/util/user_message.h"
#include "features/camera/camera_context.h"
#include "platform/window_manager.h"
#include "playback_transport.h"
#include "screen_context.h"

#include <QCoroTask>
#include <QDate>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QTime>

#include <memory>
#include <optional>

class AppPausedProvider;
class CamerasProvider;
class DahuaPlaybackController;
class PlaybackStartLane;
class VideoExport;

// What the playback screen plays, without the screen: the chosen camera, day
// and range, one controller at a time (every start and every seek is a new
// one, at the speed of the one it replaces), the generation that lets the
// newest action win over a start still waiting for the server, the lane that
// lets only the newest of many seeks follow a start still in the bridge, the
// stop while the window is minimised, snapshots, the export and the client
// events of it all. Needs no widget; the screen draws what it says.
class PlaybackSession final : public QObject, public WindowListener, public PlaybackTransport {
    Q_OBJECT
public:
    PlaybackSession(ScreenContext context, CameraContext cameras, QObject* parent = nullptr);
    ~PlaybackSession() override;

    const std::optional<VODCamera>& selectedCamera() const { return _selectedCamera; }
    QDate selectedDate() const { return _selectedDate; }
    QTime startTime() const { return _startTime; }
    QTime endTime() const { return _endTime; }
    void selectCamera(qint64 id);
    void setSelectedDate(QDate date);
    void setStartTime(QTime time);
    void setEndTime(QTime time);

    // "Phát": the range from its start.
    void play();
    // Starts anew at `time` (kept inside the range) at `speed` percent, as
    // "Phát" does otherwise, and holds the first picture when `paused`: one
    // of a group of cells that play together, or the one left of them.
    void playFrom(const QDateTime& time, int speed, bool paused = false);
    // "Dừng".
    void stop();
    // A tap on the timeline, as a fraction of the range from its start.
    void seekToFraction(double fraction) override;
    // Seconds back or forward from the position shown, kept inside the range.
    void seekBy(int seconds) override;
    // To a recorded time, kept inside the range; as a timeline tap does.
    void seekTo(const QDateTime& time);
    void togglePause() override;
    // Pauses or resumes whatever the stream is at now; nothing without a stream.
    void setPaused(bool paused);
    // One of the speed buttons' percentages.
    void setSpeed(int percent) override;
    // The next slower (-1) or faster (+1) speed button, stopping at either end.
    void stepSpeed(int direction) override;
    // Saves the picture on screen as a PNG beside the exported videos.
    void takeSnapshot() override;
    // Asks the server for a video of the chosen camera and range.
    void startExport() override;
    // Leaving the screen or closing the window: the stream goes, and a start
    // still under way is dropped; no event.
    void disposeController();

    DahuaPlaybackController* controller() const;
    bool isStarting() const { return _starting; }
    // Why the newest start failed before it had a stream to show an error
    // on (no connection details, the server's fault); cleared by the next.
    const std::optional<QString>& startFailure() const { return _startFailure; }
    const std::optional<SdkConnection>& cachedConnection() const { return _cachedConnection; }
    bool isSnapshotInProgress() const { return _snapshotInProgress; }
    const std::optional<QString>& lastSnapshotDisplayPath() const { return _lastSnapshotDisplayPath; }
    VideoExport* videoExport() const { return _export; }
    // "Video: …" or "Ảnh: …" for the chip beside the buttons: the last thing saved.
    std::optional<QString> savedLocation() const { return _lastSavedLocationLabel(); }

    bool hasStream() const override { return controller(); }
    Position transportPosition() const override;
    Saves saves() const override;

    void onWindowFocus() override;
    void onWindowMinimize() override;
    void onWindowRestore() override;

    static constexpr int seekStepSeconds = 10;
    // Where a start or a seek aimed at `target` goes: inside [start, end - 1 s],
    // or at the start of a range shorter than two seconds.
    static QDateTime clampSeekTarget(const QDateTime& target, const QDateTime& end, const QDateTime& start);

Q_SIGNALS:
    // The choice, the start in progress or the controller changed.
    void changed();
    // A new controller, before it starts: where its pictures go is set now.
    void controllerCreated(DahuaPlaybackController* controller, bool otherCamera);
    // The position, the timeline and the buttons below the video: at most
    // five times a second while playing, at once on the end, errors and
    // the operator's own presses.
    void controlsChanged();
    void message(const UserMessage& message);

private:
    QCoro::Task<> _startPlayback(std::optional<QDateTime> playbackStart = std::nullopt,
                                 bool reuseConnection = false,
                                 std::optional<QDateTime> timelineStart = std::nullopt,
                                 std::optional<int> speed = std::nullopt, bool paused = false);
    void _stopPlayback();
    void _dropController();
    void _setWindowPaused(bool paused);
    void _pausePlaybackForWindowMinimize();
    void _resumePlaybackAfterWindowRestore();
    void _seekPlaybackFromTimeline(double ratio);
    // Every seek goes here: kept inside the range, reported, restarted.
    void _seekPlaybackTo(const QDateTime& time);
    QDateTime _timeAtRatio(double ratio) const;
    // The range of the pickers: the day at the start minute, second 0, to
    // the end minute, second 59; naive local values.
    std::pair<QDateTime, QDateTime> _selectedRange() const;
    void _takeSnapshot();
    QString _snapshotFilename() const;
    static QString _fmtDateTimeForFile(const QDateTime& time);
    void _startDownload();
    std::optional<QString> _lastSavedLocationLabel() const;

    void onControllerChanged();
    void refreshControlsThrottled();
    void refreshControlsNow();
    void report(const QString& action, const QString& category, const QString& level, const QString& message,
                const QJsonObject& metadata = {}, std::optional<QString> error = std::nullopt,
                std::optional<QString> stacktrace = std::nullopt, bool withCamera = true);

    ScreenContext _context;
    CameraContext _cameraContext;
    CamerasProvider& _cameras;
    AppPausedProvider& _paused;
    VideoExport* _export;

    std::optional<VODCamera> _selectedCamera;
    QDate _selectedDate;
    QTime _startTime{0, 0};
    QTime _endTime{23, 59};
    QPointer<DahuaPlaybackController> _controller;
    std::optional<SdkConnection> _cachedConnection;
    bool _starting = false;
    std::optional<QString> _startFailure;
    quint64 _startGeneration = 0;
    bool _pausedByWindow = false;
    bool _firstFrameReported = false;
    bool _finishedReported = false;
    bool _errorReported = false;
    std::optional<QElapsedTimer> _lastControlsRefresh;
    bool _snapshotInProgress = false;
    std::optional<QString> _lastSnapshotDisplayPath;
    qint64 _lastStartedCameraId = 0; // the camera of the newest controller
    // One start of this screen in the bridge at a time: a seek, a key or a
    // "Phát" during a start waits for it, and only the newest of them runs.
    std::shared_ptr<PlaybackStartLane> _startLane;
};
