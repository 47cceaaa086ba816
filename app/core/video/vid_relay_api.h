#pragma once

#include <QDateTime>
#include <QFuture>
#include <QImage>
#include <QSize>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// One picture delivered by the bridge: 4 bytes a pixel (blue, green, red,
// alpha), rows top to bottom without gaps. `pixels` is borrowed: the bridge
// may rewrite it after later pictures, so a caller copies it before it
// returns to the event loop.
struct FrameData {
    int width = 0;
    int height = 0;
    const uchar* pixels = nullptr;
    int size = 0;
};

// Where a live stream or a PTZ login goes.
struct RecorderLogin {
    QString host;
    int port = 0;
    QString username;
    QString password;
};

// What a live start answers when the recorder refused the login or was not
// reached (the bridge's BRIDGE_ERR_LOGIN_FAILED; its values never change).
constexpr qint64 bridgeLoginFailed = -2;

struct LiveStartResult {
    qint64 streamId = 0; // ≥ 1, or the bridge's failure value
    int lastError = 0;   // the vendor's last error, read right after this start returned
};

struct PtzLoginResult {
    qint64 handle = 0; // > 0 on success
    int lastError = 0; // the vendor's last error, read right after this login returned
};

// Set by a caller that no longer wants its start: a start still waiting for
// its turn is then answered {0, 0} without reaching the bridge.
using StartCancel = std::shared_ptr<std::atomic<bool>>;

// The application's one doorway to the native bridge. Everything but the
// asynchronous starts runs on the user-interface thread; the frame output
// cells are shared, so getFrame is for that thread only.
class VidRelayApi {
public:
    virtual ~VidRelayApi() = default;

    virtual bool isInitialized() const = 0;
    // True once the bridge has initialised; a failure is tried again next time.
    virtual bool init() = 0;

    // Runs the blocking start off the user-interface thread. Starts are
    // served one at a time, first come first served.
    virtual QFuture<LiveStartResult> startLiveAsync(const RecorderLogin& login, int channel, int streamType,
                                                    StartCancel cancel) = 0;
    // Closes the stream in the background; ids below 1 are ignored.
    virtual void stopLiveFireForget(qint64 streamId) = 0;
    // The newest picture not delivered before, or none.
    virtual std::optional<FrameData> getFrame(qint64 streamId) = 0;
    // Whether holdFrame works; a bridge too old for it lends pictures only
    // until the next poll (getFrame).
    virtual bool canHoldFrames() const = 0;
    // As getFrame, but the picture is an image over the bridge's own buffer,
    // which the bridge neither writes nor frees until the image's last copy
    // is gone, on whatever thread, even after the stream's stop: no copy is
    // needed. None when there is no new picture, and from a bridge that
    // cannot hold them.
    virtual std::optional<QImage> holdFrame(qint64 streamId) = 0;
    // Bytes received by the stream so far; 0 for ids below 1.
    virtual quint64 getStreamBytes(qint64 streamId) = 0;
    // True when the bridge knows that the recorder closed the stream's
    // connection. False while it is alive, for an unknown id, and with a
    // bridge too old to tell.
    virtual bool isStreamLost(qint64 streamId) = 0;
    // Asks for a live stream's pictures at `size`, converted straight to it
    // (an empty size: their own). True when the bridge took it; false for ids
    // below 1, a refusal, and a bridge too old to do it, whose pictures the
    // caller then scales itself.
    virtual bool setLiveOutputSize(qint64 streamId, QSize size) = 0;
    virtual int getLastError() = 0;

    // Blocking: the calendar fields of both times as they carry them (naive
    // local values of the recorder's clock), seconds precision.
    virtual qint64 startPlayback(const RecorderLogin& login, int channel, const QDateTime& start,
                                 const QDateTime& end) = 0;
    // Blocking: waits until the bridge has closed the stream (up to 30 s).
    virtual void stopPlayback(qint64 streamId) = 0;
    // Closes the stream in the background, as stopLiveFireForget does; ids
    // below 1 are ignored. The one the user-interface thread uses.
    virtual void stopPlaybackFireForget(qint64 streamId) = 0;
    virtual int playbackPause(qint64 streamId, bool paused) = 0;
    virtual int playbackSpeed(qint64 streamId, int speedPercent) = 0;
    virtual int getPlaybackPos(qint64 streamId) = 0;

    // The blocking login, run off the user-interface thread like the starts
    // (but not queued behind them).
    virtual QFuture<PtzLoginResult> ptzLoginAsync(const RecorderLogin& login) = 0;
    virtual void ptzLogout(qint64 handle) = 0;
    virtual bool ptzControl(qint64 handle, int channel, int command, int speed, bool stop,
                            int preset = 0) = 0;
};

// Finds the bridge, or says why it cannot be had (library or export missing).
using BridgeSource = std::function<VidRelayApi*(QString* error)>;
// Receives byte deltas of a stream, for the bandwidth figure.
using BytesSink = std::function<void(quint64)>;
