#include "dahua_live_controller.h"

#include "core/util/future_result.h"
#include "core/util/naive_time.h"
#include "poll_ticker.h"

#include <QDebug>
#include <QPointer>

namespace {

// Buffers of replaced pictures kept for the next copies and builds: the
// source and the scaled picture of one build, and the picture it replaces.
constexpr int sparesKept = 3;

} // namespace

QString DahuaLiveController::endReasonName(EndReason reason) {
    switch (reason) {
    case EndReason::StreamEnded:
        return QStringLiteral("stream_ended");
    case EndReason::NoFirstPicture:
        return QStringLiteral("no_first_picture");
    case EndReason::PicturesStopped:
        return QStringLiteral("pictures_stopped");
    }
    // Reached only by a value outside the enumerators; the result is then a null string.
    return {};
}

DahuaLiveController::DahuaLiveController(Params params, BridgeSource bridge, BytesSink onBytes,
                                         MonotonicClock clock, PictureBuilder& builder, QObject* parent)
    : QObject(parent)
    , _params(std::move(params))
    , _bridgeSource(std::move(bridge))
    , _onBytes(std::move(onBytes))
    , _clock(orElapsedClock(std::move(clock)))
    , _pump(builder, _clock, sparesKept,
            [this](PicturePump::Built built) { _pictureBuilt(std::move(built)); }) {
    _pump.setShape(PicturePump::Shape{QSize(), false, _params.isSolo});
    // Snapshots alone on screen are taken at the camera's own size.
    _pump.setKeepSources(_params.isSolo);
}

DahuaLiveController::~DahuaLiveController() {
    // Harmless after an explicit `dispose`: the id is zero by then, so the bridge is not asked to
    // stop a second time.
    dispose();
}

void DahuaLiveController::_notify() {
    if (!_disposed)
        Q_EMIT stateChanged();
}

void DahuaLiveController::_setError(const QString& text) {
    qDebug().noquote() << QStringLiteral("[DahuaLive] Error: ") + text;
    _error = text;
    _pump.stopStale();
    _isConnecting = false;
    _isPlaying = false;
    _notify();
}

void DahuaLiveController::setTarget(QSize box, bool keepAspect) {
    // Nearest in a grid: many small pictures, each scaled in one cheap pass.
    _pump.setShape(PicturePump::Shape{box, keepAspect, _params.isSolo});
    // A grid's pictures are converted by the bridge straight to the cell's
    // size, so they need no scaling here. Alone on screen they come whole:
    // they are scaled smoothly, zoomed into and saved as snapshots.
    _outputSize = !_params.isSolo && !keepAspect && !box.isEmpty() ? box : QSize();
    _askOutputSize();
}

void DahuaLiveController::_askOutputSize() {
    if (_streamId < 1 || _outputSize == _askedOutputSize)
        return;
    // A bridge that cannot convert to a size keeps sending whole pictures,
    // which the pump scales as before.
    _bridge->setLiveOutputSize(_streamId, _outputSize);
    _askedOutputSize = _outputSize;
}

QCoro::Task<> DahuaLiveController::start() {
    if (_disposed || _isPlaying || _isConnecting)
        co_return;
    _isConnecting = true;
    _error.reset();
    _notify();

    QString loadError;
    VidRelayApi* bridge = _bridgeSource ? _bridgeSource(&loadError) : nullptr;
    if (!bridge) {
        _setError(QStringLiteral("Exception: ") + loadError);
        co_return;
    }
    _bridge = bridge;
    _holdsPictures = bridge->canHoldFrames();
    if (!bridge->isInitialized()) {
        if (!bridge->init()) {
            _setError(QStringLiteral("SDK init failed"));
            co_return;
        }
        qDebug().noquote() << "[DahuaLive] Bridge initialized";
    }
    if (_disposed)
        co_return;

    _cancel = std::make_shared<std::atomic<bool>>(false);
    QPointer<DahuaLiveController> self(this);
    QFuture<LiveStartResult> started =
        bridge->startLiveAsync(_params.login, _params.channel, _params.streamType, _cancel);
    const LiveStartResult result = co_await resultOr(std::move(started), LiveStartResult{});
    if (!self || _disposed) {
        // The cell went while the recorder answered: close what it opened.
        if (result.streamId > 0)
            bridge->stopLiveFireForget(result.streamId);
        if (self)
            _streamId = 0;
        co_return;
    }
    _streamId = result.streamId;
    _askedOutputSize = QSize(); // a new stream starts whole
    if (result.streamId < 1) {
        _setError(QStringLiteral("Live failed (code=%1, sdk=%2)").arg(result.streamId).arg(result.lastError));
        co_return;
    }

    _lastBytes = bridge->getStreamBytes(_streamId);
    _playingSince = _clock();
    _nextLostCheckAt = _playingSince + lostCheckPeriodMs;
    _askOutputSize();
    _isConnecting = false;
    _isPlaying = true;
    _notify();
    qDebug().noquote() << QStringLiteral("[DahuaLive] Playing: host=%1 ch=%2 st=%3 id=%4 fs=%5")
                              .arg(_params.login.host)
                              .arg(_params.channel)
                              .arg(_params.streamType)
                              .arg(_streamId)
                              .arg(_params.isSolo ? QStringLiteral("true") : QStringLiteral("false"));
    _ticker().add(this, [this] { _pollFrame(); });
}

PollTicker& DahuaLiveController::_ticker() const {
    return PollTicker::shared(_params.isSolo ? soloPollMs : gridPollMs);
}

void DahuaLiveController::_sampleNetworkBytes() {
    PicturePump::forwardBytes(_bridge->getStreamBytes(_streamId), _lastBytes, _onBytes);
}

void DahuaLiveController::_pollFrame() {
    if (_disposed || _streamId <= 0)
        return;
    _sampleNetworkBytes();
    if (_watch())
        return;
    if (_pump.updateStale())
        _notify();
    if (_decoding) {
        ++_droppedFrames;
        return;
    }
    // A picture the bridge holds for us is shown from its own buffer; one it
    // only lends, the pump copies before it returns, as the bridge may
    // rewrite it after later pictures. A picture already at the cell's size
    // is handed over inside the call.
    _decoding = true;
    const bool building = _holdsPictures ? _pump.build(_bridge->holdFrame(_streamId))
                                         : _pump.build(_bridge->getFrame(_streamId));
    if (!building)
        _decoding = false;
}

bool DahuaLiveController::_watch() {
    const qint64 now = _clock();
    std::optional<EndReason> reason;
    // Silence is measured from the last picture, or from the opening if none came. Opened at 5000
    // with no picture, the stream ends on the first tick at or after 15000 as `NoFirstPicture`; a
    // picture at 14000 moves that to 24000 and the reason to `PicturesStopped`.
    if (now - _lastPictureMs.value_or(_playingSince) >= pictureTimeoutMs) {
        reason = _lastPictureMs ? EndReason::PicturesStopped : EndReason::NoFirstPicture;
    } else if (now >= _nextLostCheckAt) {
        // A call into the bridge: once a second is soon enough.
        _nextLostCheckAt = now + lostCheckPeriodMs;
        if (_bridge->isStreamLost(_streamId))
            reason = EndReason::StreamEnded;
    }
    if (!reason)
        return false;
    _end(*reason);
    return true;
}

void DahuaLiveController::_end(EndReason reason) {
    qDebug().noquote() << QStringLiteral("[DahuaLive] Ended: id=%1 reason=%2 rendered=%3")
                              .arg(_streamId)
                              .arg(endReasonName(reason))
                              .arg(_renderedFrames);
    _ticker().remove(this);
    _bridge->stopLiveFireForget(_streamId);
    _streamId = 0;
    // A build still running belongs to the stream that ended; the picture
    // on screen stays until the owner has another.
    _pump.drop();
    _pump.stopStale();
    _decoding = false;
    _isPlaying = false;
    _endReason = reason;
    _notify();
}

void DahuaLiveController::_pictureBuilt(PicturePump::Built built) {
    _decoding = false;
    if (_disposed || built.image.isNull())
        return;
    const qint64 at = built.at;
    const bool staleEnded = built.staleEnded;
    _pump.giveBack(std::exchange(_shown, std::move(built)));
    ++_renderedFrames;
    const bool first = !std::exchange(_firstFrameReceived, true);
    _lastPictureMs = at;
    if (_renderedFrames % 300 == 0)
        qDebug().noquote() << QStringLiteral("[DahuaLive] id=%1 rendered=%2 dropped=%3")
                                  .arg(_streamId)
                                  .arg(_renderedFrames)
                                  .arg(_droppedFrames);
    // The first picture takes the place of "loading", and one after a gap
    // takes the stale badge away: the cell says something else then.
    if (first || staleEnded)
        _notify();
    Q_EMIT pictureChanged();
}

QDateTime DahuaLiveController::pictureTime() const {
    if (!_lastPictureMs || _shown.image.isNull())
        return {};
    return NaiveTime::now().addMSecs(*_lastPictureMs - _clock());
}

void DahuaLiveController::dispose() {
    _disposed = true;
    _cleanup();
}

void DahuaLiveController::_cleanup() {
    _ticker().remove(this);
    if (_cancel)
        _cancel->store(true);
    if (_streamId > 0 && _bridge)
        _bridge->stopLiveFireForget(_streamId);
    _streamId = 0;
    _pump.clear();
    _shown = {};
    _isPlaying = false;
    _decoding = false;
    _lastBytes = 0;
}
