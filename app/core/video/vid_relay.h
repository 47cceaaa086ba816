#pragma once

#include "core/video/vid_relay_api.h"

#include <QLibrary>
#include <QString>

#include <cstdint>
#include <memory>

class QThread;

// vidrelay opened with QLibrary: each export looked up once, the frame output
// cells kept for the life of the object, strings handed over as UTF-8.
//
// The live starts are served by a worker thread of this object, one at a
// time in the order they were asked for, so that a page of cells does not
// pile its recorder logins onto the bridge at once and each start can read
// the vendor's last error before the next one overwrites it.
class VidRelay final : public VidRelayApi {
public:
    // The process-wide object, loaded from the application's folder on first
    // use and never destroyed, so no worker outlives what it calls. Null with
    // the reason in *error when the library or a required export is missing;
    // the next call tries again. User-interface thread only.
    static VidRelay* instance(QString* error);
    // An object of its own over the library at `path` (tests load stand-ins
    // this way). Destroying it answers the starts still waiting with {0, 0};
    // a start already in the bridge finishes on its worker, which then ends.
    static std::unique_ptr<VidRelay> open(const QString& path, QString* error);
    // Where instance() looks for the library.
    static QString defaultLibraryPath();

    ~VidRelay() override;
    VidRelay(const VidRelay&) = delete;
    VidRelay& operator=(const VidRelay&) = delete;

    bool isInitialized() const override;
    bool init() override;

    QFuture<LiveStartResult> startLiveAsync(const RecorderLogin& login, int channel, int streamType,
                                            StartCancel cancel) override;
    void stopLiveFireForget(qint64 streamId) override;
    std::optional<FrameData> getFrame(qint64 streamId) override;
    bool canHoldFrames() const override;
    std::optional<QImage> holdFrame(qint64 streamId) override;
    quint64 getStreamBytes(qint64 streamId) override;
    bool isStreamLost(qint64 streamId) override;
    bool setLiveOutputSize(qint64 streamId, QSize size) override;
    int getLastError() override;

    qint64 startPlayback(const RecorderLogin& login, int channel, const QDateTime& start,
                         const QDateTime& end) override;
    void stopPlayback(qint64 streamId) override;
    void stopPlaybackFireForget(qint64 streamId) override;
    int playbackPause(qint64 streamId, bool paused) override;
    int playbackSpeed(qint64 streamId, int speedPercent) override;
    int getPlaybackPos(qint64 streamId) override;

    QFuture<PtzLoginResult> ptzLoginAsync(const RecorderLogin& login) override;
    void ptzLogout(qint64 handle) override;
    bool ptzControl(qint64 handle, int channel, int command, int speed, bool stop, int preset = 0) override;

private:
    struct Exports;
    struct StartQueue;

    VidRelay();
    bool load(const QString& path, QString* error);
    static void serveStarts(const std::shared_ptr<StartQueue>& queue);

    // Set while loading, read-only afterwards.
    QLibrary _lib;
    std::unique_ptr<Exports> _fn;
    // Shared with the start worker; guarded by its own mutex.
    std::shared_ptr<StartQueue> _starts;
    // The start worker ("VidRelayStarts"); ours until the destructor lets it go.
    QThread* _startWorker = nullptr;

    // User-interface thread.
    bool _initialized = false;
    // Output cells of bridge_get_frame, written by the bridge during the
    // call. User-interface thread.
    int32_t _pW = 0;
    int32_t _pH = 0;
    uint8_t* _pBuf = nullptr;
    int32_t _pSize = 0;
};
