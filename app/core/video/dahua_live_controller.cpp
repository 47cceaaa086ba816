#include "dahua_live_controller.h"

#include "core/util/future_result.h"
#include "core/util/naive_time.h"

#include <QDebug>
#include <QFutureWatcher>
#include <QPointer>

#include <cstring>

namespace {

constexpr int sparesKept = 3;

bool isWholePicture(const FrameData& frame) {
    return frame.width > 0 && frame.height > 0 && frame.pixels &&
           qint64(frame.size) >= qint64(frame.width) * frame.height * 4;
}

} // namespace

DahuaLiveController::DahuaLiveController(Params params, BridgeSource bridge, BytesSink onBytes,
                                         MonotonicClock clock, PictureBuilder& builder, QObject* parent)
    : QObject(parent)
    , _params(std::move(params))
    , _bridgeSource(std::move(bridge))
    , _onBytes(std::move(onBytes))
    , _clock(orElapsedClock(std::move(clock)))
    , _builder(builder) {
    _timer.setTimerType(Qt::PreciseTimer);
    connect(&_timer, &QTimer::timeout, this, &DahuaLiveController::_pollFrame);
}

DahuaLiveController::~DahuaLiveController() {
    dispose();
}

void DahuaLiveController::_notify() {
    if (!_disposed)
        Q_EMIT changed();
}

void DahuaLiveController::_setError(const QString& text) {
    qDebug().noquote() << QStringLiteral("[DahuaLive] Error: ") + text;
    _error = text;
    _stale.stop();
    _isConnecting = false;
    _isPlaying = false;
    _notify();
}

void DahuaLiveController::setTarget(QSize box, bool keepAspect) {
    _box = box;
    _keepAspect = keepAspect;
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
    if (result.streamId < 1) {
        _setError(QStringLiteral("Live failed (code=%1, sdk=%2)").arg(result.streamId).arg(result.lastError));
        co_return;
    }

    _lastBytes = bridge->getStreamBytes(_streamId);
    _isConnecting = false;
    _isPlaying = true;
    _notify();
    qDebug().noquote() << QStringLiteral("[DahuaLive] Playing: host=%1 ch=%2 st=%3 id=%4 fs=%5")
                              .arg(_params.login.host)
                              .arg(_params.channel)
                              .arg(_params.streamType)
                              .arg(_streamId)
                              .arg(_params.isSolo ? QStringLiteral("true") : QStringLiteral("false"));
    _timer.start(_params.isSolo ? soloPollMs : gridPollMs);
}

void DahuaLiveController::_sampleNetworkBytes() {
    const quint64 bytes = _bridge->getStreamBytes(_streamId);
    if (bytes == 0)
        return;
    const quint64 last = _lastBytes;
    _lastBytes = bytes;
    if (bytes > last && _onBytes)
        _onBytes(bytes - last);
}

QImage DahuaLiveController::takeBuffer(QSize size) {
    for (qsizetype i = 0; i < _spares.size(); ++i) {
        // Only a buffer nobody else holds can be written without a copy.
        if (_spares[i].size() == size && _spares[i].isDetached())
            return _spares.takeAt(i);
    }
    return QImage(size, QImage::Format_RGB32);
}

void DahuaLiveController::giveBack(QImage image) {
    if (image.isNull())
        return;
    if (_spares.size() >= sparesKept)
        _spares.removeFirst();
    _spares.append(std::move(image));
}

void DahuaLiveController::_pollFrame() {
    if (_disposed || _streamId <= 0)
        return;
    _sampleNetworkBytes();
    if (_stale.update(_clock()))
        _notify();
    if (_decoding) {
        ++_droppedFrames;
        return;
    }
    const std::optional<FrameData> frame = _bridge->getFrame(_streamId);
    if (!frame || !isWholePicture(*frame))
        return;

    // The bridge may rewrite its buffer after later pictures: copy now,
    // before anything else runs, and use only the copy afterwards.
    PictureJob job;
    job.source = takeBuffer(QSize(frame->width, frame->height));
    std::memcpy(job.source.bits(), frame->pixels, size_t(frame->width) * size_t(frame->height) * 4);
    job.box = _box;
    job.keepAspect = _keepAspect;
    job.smooth = _params.isSolo;
    const QSize shown = shownSize(job.source.size(), job.box, job.keepAspect);
    if (shown != job.source.size())
        job.target = takeBuffer(shown);

    _decoding = true;
    auto* watcher = new QFutureWatcher<BuiltPicture>(this);
    connect(watcher, &QFutureWatcher<BuiltPicture>::finished, this, [this, watcher] {
        watcher->deleteLater();
        // Taken, not copied: a copy left in the future would share the
        // buffers and keep them from being reused for the next pictures.
        QFuture<BuiltPicture> future = watcher->future();
        _pictureBuilt(future.resultCount() > 0 ? future.takeResult() : BuiltPicture{});
    });
    watcher->setFuture(_builder.build(std::move(job)));
}

void DahuaLiveController::_pictureBuilt(BuiltPicture built) {
    _decoding = false;
    if (_disposed || built.image.isNull())
        return;
    giveBack(std::move(built.spare));
    giveBack(std::exchange(_image, std::move(built.image)));
    ++_renderedFrames;
    _firstFrameReceived = true;
    _lastPictureMs = _clock();
    _stale.restart(*_lastPictureMs);
    if (_renderedFrames % 300 == 0)
        qDebug().noquote() << QStringLiteral("[DahuaLive] id=%1 rendered=%2 dropped=%3")
                                  .arg(_streamId)
                                  .arg(_renderedFrames)
                                  .arg(_droppedFrames);
    _notify();
}

QDateTime DahuaLiveController::pictureTime() const {
    if (!_lastPictureMs || _image.isNull())
        return {};
    return NaiveTime::now().addMSecs(*_lastPictureMs - _clock());
}

void DahuaLiveController::dispose() {
    _disposed = true;
    _cleanup();
}

void DahuaLiveController::_cleanup() {
    _timer.stop();
    if (_cancel)
        _cancel->store(true);
    if (_streamId > 0 && _bridge)
        _bridge->stopLiveFireForget(_streamId);
    _streamId = 0;
    _stale.stop();
    _image = QImage();
    _spares.clear();
    _isPlaying = false;
    _decoding = false;
    _lastBytes = 0;
}
