#pragma once

#include "core/util/monotonic_clock.h"
#include "picture_pump.h"
#include "playback_start_lane.h"
#include "vid_relay_api.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QTimer>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

// Plays one recorder channel over one time range through the bridge: the
// position is estimated from a monotonic clock and the speed, the bridge's
// position only tells the end and errors. Keeps thumbnails of what was
// played. A new picture (`pictureChanged`) is told apart from a change of
// what the screen says about playback (`stateChanged`). The blocking start
// runs on a thread of its own, one at a time among the controllers that share
// a start lane; stops go to the bridge's worker and never wait. Times are
// naive calendar values (see NaiveTime).
class DahuaPlaybackController final : public QObject {
    Q_OBJECT
public:
    struct Params {
        RecorderLogin login;
        int channel = 0; // zero-based
        QDateTime startTime;
        QDateTime timelineStart;
        QDateTime endTime;
        int initialSpeed = 400; // percent; 0 or less becomes 400
        // Shared by the controllers of one screen: one start in the bridge at
        // a time. None: starts do not wait for each other.
        std::shared_ptr<PlaybackStartLane> startLane;
    };
    using Clock = MonotonicClock;

    DahuaPlaybackController(Params params, BridgeSource bridge, BytesSink onBytes, Clock clock = {},
                            PictureBuilder& builder = PictureBuilder::shared(), QObject* parent = nullptr);
    ~DahuaPlaybackController() override;

    QCoro::Task<> start();
    void stop();
    void dispose();
    void togglePause();
    void setSpeed(int percent);
    QDateTime currentTime() const;
    void stopForLifecyclePause();
    QCoro::Task<> resumeFromLifecyclePause();

    std::optional<QImage> nearestTimelineThumbnail(const QDateTime& time) const;
    // The picture on screen as PNG bytes: the last frame at the size the
    // bridge delivered it, else the shown image, else the nearest thumbnail.
    std::optional<QByteArray> captureCurrentFramePng() const;
    // How far the position is from the timeline's start to its end, 0 to 100.
    double progressPercent() const { return _progressPercent(); }

    // Where pictures are shown: each is scaled to fit it once, as it arrives.
    void setTarget(QSize box);

    bool isLoading() const { return _loading; }
    bool isPlaying() const { return _playing; }
    bool isPaused() const { return _paused; }
    bool isFinished() const { return _finished; }
    bool isDisposed() const { return _disposed; }
    const std::optional<QString>& error() const { return _error; }
    const QImage& image() const { return _image; }
    int speed() const { return _speed; }
    const QDateTime& timelineStart() const { return _params.timelineStart; }
    const QDateTime& endTime() const { return _params.endTime; }
    const QDateTime& playbackStartTime() const { return _playbackStartTime; }
    bool firstFrameReceived() const { return _firstFrameReceived; }
    qint64 streamId() const { return _streamId; }
    quint64 frameCount() const { return _frameCount; }
    // Seconds without a new picture once that reaches five while playing
    // and not paused; `stateChanged` tells each new count.
    int staleSeconds() const { return _pump.staleSeconds(); }
    qsizetype thumbnailCount() const { return qsizetype(_thumbnailOrder.size()); }

    static constexpr int framePollMs = 16;
    static constexpr int positionPollMs = 500;
    // How long pictures must have stopped after the recorder's end before
    // playback counts as finished; enough for a slow recording at 0.5x.
    static constexpr int drainQuietMs = 3000;
    static constexpr int thumbnailWidth = 160;
    static constexpr int thumbnailHeight = 90;
    // 160×90×4 bytes each: about 15 MB at most.
    static constexpr int thumbnailCap = 256;

Q_SIGNALS:
    // A new picture is in `image()`.
    void pictureChanged();
    // Loading, playing, paused, finished, an error, the speed, the position
    // (twice a second), the first picture, the stale count.
    void stateChanged();

private:
    friend class DahuaPlaybackControllerTestAccess;

    static std::optional<QByteArray> _encodePixelsAsPng(const QByteArray& pixels, int width, int height);
    static std::optional<QByteArray> _completePngEncode(const QImage& picture);
    double _progressPercent() const;
    QDateTime _clampPlaybackTime(const QDateTime& t) const;
    QDateTime _clampPlaybackStart(const QDateTime& t) const;
    // Timer ticks.
    void _pollFrame();
    void _pollPosition();
    void _notify();
    void _setError(const QString& text);
    void _finishPlayback();
    void _sampleNetworkBytes();
    void _cleanup();
    void _pictureBuilt(PicturePump::Built built);
    void _rememberTimelineThumbnail(const QDateTime& position);
    QImage _buildThumbnailBytes() const;
    void _clearTimelineThumbnails();
    void stopTimers();
    quint64 nextGeneration();

    Params _params;
    BridgeSource _bridgeSource;
    BytesSink _onBytes;
    Clock _clock;
    VidRelayApi* _bridge = nullptr;

    QDateTime _playbackStartTime;
    qint64 _streamId = 0;
    bool _disposed = false;
    bool _loading = false;
    bool _playing = false;
    bool _paused = false;
    bool _finished = false;
    std::optional<QString> _error;
    int _speed;
    std::optional<QDateTime> _positionBase;
    std::optional<qint64> _positionAnchor;
    QImage _image;
    bool _decoding = false;
    QImage _pixelBuffer; // the last frame at full size, Format_RGB32
    std::optional<qint64> _lastFramePickup;
    std::optional<qint64> _lastNetworkSample;
    quint64 _frameCount = 0;
    quint64 _lastStreamBytes = 0;
    bool _firstFrameReceived = false;
    std::map<qint64, QImage> _thumbnails;
    std::deque<qint64> _thumbnailOrder; // insertion order, the eviction order
    qint64 _lastThumbnailKey = 0;
    quint64 _generation = 0;
    QTimer _frameTimer;
    QTimer _positionTimer;
    PicturePump _pump;
};
