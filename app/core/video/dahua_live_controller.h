#pragma once

#include "core/util/monotonic_clock.h"
#include "picture_pump.h"
#include "vid_relay_api.h"

#include <QCoroTask>
#include <QDateTime>
#include <QImage>
#include <QObject>

#include <optional>

class PollTicker;

// Runs the live stream of one camera: starts it through the bridge, polls
// for new pictures, builds an image of each for the screen and tells each
// new picture (`pictureChanged`) apart from a change of what the cell says
// about the stream (`stateChanged`). The poll also finds a stream that has
// ended: lost by the recorder (asked once a second), no first picture 10 s
// after it opened, or no picture for 10 s; such a stream is stopped and the
// picture last shown kept. Started once; a restart is a new controller.
class DahuaLiveController final : public QObject {
    Q_OBJECT
public:
    enum class EndReason {
        StreamEnded,     // the bridge says the recorder closed the connection
        NoFirstPicture,  // opened, but no picture came
        PicturesStopped, // pictures came, then none
    };
    static QString endReasonName(EndReason reason);

    struct Params {
        RecorderLogin login;
        int channel = 0;    // zero-based recorder channel
        int streamType = 3; // 0 alone on screen, 3 in a grid
        bool isSolo = false;
    };

    DahuaLiveController(Params params, BridgeSource bridge, BytesSink onBytes, MonotonicClock clock = {},
                        PictureBuilder& builder = PictureBuilder::shared(), QObject* parent = nullptr);
    ~DahuaLiveController() override;

    // Does nothing once disposed, while a start runs, or while playing.
    QCoro::Task<> start();
    // Stops everything; no signal afterwards and no image held.
    void dispose();

    // Where pictures are shown: each is scaled to it once, as it arrives. In
    // a grid the bridge is asked for pictures of that size; until they come,
    // the ones it sends are scaled.
    void setTarget(QSize box, bool keepAspect);

    const std::optional<QString>& error() const { return _error; }
    // The start failed because the recorder refused the login or was not reached.
    bool loginFailed() const { return _error && _streamId == bridgeLoginFailed; }
    // Set once the stream ended by itself; it is stopped then.
    std::optional<EndReason> endReason() const { return _endReason; }
    bool isConnecting() const { return _isConnecting; }
    bool isPlaying() const { return _isPlaying; }
    bool isDisposed() const { return _disposed; }
    const QImage& image() const { return _shown.image; }
    // The picture on screen at the size the stream delivered it; in a grid,
    // where no full-size copy is kept, as shown.
    const QImage& fullSizeImage() const { return _shown.source.isNull() ? _shown.image : _shown.source; }
    bool firstFrameReceived() const { return _firstFrameReceived; }
    qint64 streamId() const { return _streamId; }
    quint64 renderedFrames() const { return _renderedFrames; }
    quint64 droppedFrames() const { return _droppedFrames; }
    const Params& params() const { return _params; }
    // Seconds without a new picture once that reaches five while playing;
    // `stateChanged` tells each new count.
    int staleSeconds() const { return _pump.staleSeconds(); }
    // The local time at which the picture on screen arrived; null before
    // the first.
    QDateTime pictureTime() const;
    // When the picture on screen arrived, on the clock handed in; none before the first.
    std::optional<qint64> lastPictureAt() const { return _lastPictureMs; }

    static constexpr int soloPollMs = 33;
    static constexpr int gridPollMs = 66;
    // How long an open stream may go without a picture.
    static constexpr qint64 pictureTimeoutMs = 10'000;
    static constexpr qint64 lostCheckPeriodMs = 1000;

Q_SIGNALS:
    // A new picture is in `image()`.
    void pictureChanged();
    // Connecting, playing, an error, the first picture, the stale count.
    void stateChanged();

private:
    friend class DahuaLiveControllerTestAccess;

    // One tick of the poll timer, which cells of one kind share.
    void _pollFrame();
    PollTicker& _ticker() const;
    // True when it found the stream ended (and stopped it).
    bool _watch();
    void _end(EndReason reason);
    void _notify();
    void _setError(const QString& text);
    void _sampleNetworkBytes();
    void _askOutputSize();
    void _pictureBuilt(PicturePump::Built built);
    void _cleanup();

    Params _params;
    BridgeSource _bridgeSource;
    BytesSink _onBytes;
    MonotonicClock _clock;

    VidRelayApi* _bridge = nullptr;
    StartCancel _cancel;
    qint64 _streamId = 0;
    QSize _outputSize;      // what pictures the bridge should convert to; empty: whole
    QSize _askedOutputSize; // what it was asked for, for `_streamId`
    bool _disposed = false;
    std::optional<QString> _error;
    bool _isConnecting = false;
    bool _isPlaying = false;
    // The picture on screen; alone on screen also the full-size one it was
    // scaled from (null when it is the same).
    PicturePump::Built _shown;
    bool _holdsPictures = false; // the bridge holds pictures for us: no copy
    bool _decoding = false;
    quint64 _droppedFrames = 0;
    quint64 _renderedFrames = 0;
    quint64 _lastBytes = 0;
    bool _firstFrameReceived = false;
    std::optional<qint64> _lastPictureMs; // on `_clock`
    qint64 _playingSince = 0;             // on `_clock`
    qint64 _nextLostCheckAt = 0;          // on `_clock`
    std::optional<EndReason> _endReason;
    PicturePump _pump;
};
