#pragma once

#include "core/models/sdk_connection.h"
#include "core/models/vod_camera.h"
#include "features/camera/camera_context.h"
#include "platform/window_manager.h"
#include "screen_context.h"

#include <QDate>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QPointer>
#include <QTime>
#include <QWidget>

#include <optional>

class AppPausedProvider;
class AuthNotifier;
class CamerasProvider;
class DahuaPlaybackController;
class PlaybackSidebar;
class PlaybackVideo;
class QLabel;
class SidebarSlide;
class QPushButton;
class QToolButton;
class TimelineBar;
class ElidedLabel;
class QFrame;
class VideoExport;

// Plays back one camera's recording over a chosen day and time range, with
// the timeline, speeds and pause. One controller at a time; every start and
// every seek is a new one. Playback stops while the window is minimised.
// Keys: Space pauses and resumes, Left / Right seek 10 s, [ and ] change the
// speed, 0 undoes the digital zoom.
class PlaybackScreen final : public QWidget, public WindowListener {
    Q_OBJECT
public:
    PlaybackScreen(ScreenContext context, CameraContext cameras, QWidget* parent = nullptr);
    ~PlaybackScreen() override;

    void onWindowFocus() override;
    void onWindowMinimize() override;
    void onWindowRestore() override;

    QCoro::Task<> _startPlayback(std::optional<QDateTime> playbackStart = std::nullopt,
                                 bool reuseConnection = false,
                                 std::optional<QDateTime> timelineStart = std::nullopt);
    void _stopPlayback();
    void _setWindowPaused(bool paused);
    void _seekPlaybackFromTimeline(double x, double width);
    // Every seek goes here: kept inside the range, reported, restarted.
    void _seekPlaybackTo(const QDateTime& time);
    // Left and Right: seconds back or forward from the position shown.
    void _seekBy(int seconds);
    // [ and ]: the next slower or faster of the speed buttons.
    void _stepSpeed(int direction);
    QDateTime _timeAtRatio(double ratio) const;
    void _showSnack(const QString& text, int durationMs = 3000, bool isError = false);

    static QDateTime _clampSeekTarget(const QDateTime& target, const QDateTime& end, const QDateTime& start);
    static bool _looksLikeError(const QString& text);
    static QString _fmtTime(const QDateTime& time);

    // The range of the pickers: the day at the start minute, second 0, to
    // the end minute, second 59; naive local values.
    std::pair<QDateTime, QDateTime> _selectedRange() const;

    void selectCamera(qint64 id);
    void setSelectedDate(QDate date);
    void setStartTime(QTime time);
    void setEndTime(QTime time);
    void setSpeed(int percent, const QString& label);
    void togglePause();

    // Saves the picture on screen as a PNG beside the exported videos.
    void _takeSnapshot();
    QString _snapshotFilename() const;
    static QString _fmtDateTimeForFile(const QDateTime& time);
    // Asks the server for a video of the chosen camera and range.
    void _startDownload();
    std::optional<QString> _lastSavedLocationLabel() const;
    const std::optional<QString>& lastSnapshotDisplayPath() const { return _lastSnapshotDisplayPath; }
    VideoExport* videoExport() const { return _export; }

    DahuaPlaybackController* controller() const;
    bool isStarting() const { return _starting; }
    const std::optional<SdkConnection>& cachedConnection() const { return _cachedConnection; }

Q_SIGNALS:
    void liveRequested();
    // The sidebar entry "Cập nhật ứng dụng": the update gate answers it.
    void updateRequested();

private:
    QWidget* buildTopBar();
    QWidget* buildControls();
    void addShortcuts();
    void refresh();
    void refreshControls();
    void onControllerChanged();
    void disposeController();
    void openDatePicker();
    void openTimePicker(bool start);
    void _pausePlaybackForWindowMinimize();
    void _resumePlaybackAfterWindowRestore();
    void report(const QString& action, const QString& category, const QString& level, const QString& message,
                const QJsonObject& metadata = {}, std::optional<QString> error = std::nullopt,
                std::optional<QString> stacktrace = std::nullopt, bool withCamera = true);

    ScreenContext _context;
    CameraContext _cameraContext;
    AuthNotifier& _auth;
    CamerasProvider& _cameras;
    AppPausedProvider& _paused;

    std::optional<VODCamera> _selectedCamera;
    QDate _selectedDate;
    QTime _startTime{0, 0};
    QTime _endTime{23, 59};
    QPointer<DahuaPlaybackController> _controller;
    std::optional<SdkConnection> _cachedConnection;
    bool _starting = false;
    quint64 _startGeneration = 0;
    bool _pausedByWindow = false;
    bool _firstFrameReported = false;
    bool _finishedReported = false;
    bool _errorReported = false;
    std::optional<QElapsedTimer> _lastControlsRefresh;
    bool _snapshotInProgress = false;
    std::optional<QString> _lastSnapshotDisplayPath;
    qint64 _zoomedCameraId = 0; // the camera the video area's zoom belongs to
    VideoExport* _export;

    PlaybackSidebar* _sidebar;
    SidebarSlide* _sidebarSlide;
    QLabel* _title;
    PlaybackVideo* _video;
    QWidget* _controls;
    QToolButton* _pause;
    QLabel* _position;
    TimelineBar* _timeline;
    QLabel* _end;
    QList<QPushButton*> _speedButtons;
    QLabel* _exportProgress;
    QFrame* _savedChip;
    ElidedLabel* _savedLabel;
    QToolButton* _snapshotButton;
    QToolButton* _exportButton;
};
