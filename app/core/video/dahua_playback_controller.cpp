#include "dahua_playback_controller.h"

#include "core/util/future_result.h"
#include "core/util/naive_time.h"
#include "core/util/own_thread.h"

#include <QCoroSignal>
#include <QDebug>
#include <QPointer>
#include <QScopeGuard>

#include <cmath>

namespace {

// The picture replaced last, reused for the next scaled one; the full-size
// copy is the controller's own (`_pixelBuffer`).
constexpr int sparesKept = 1;

} // namespace

// The initialisers read `_params`, because `params` has been moved from. The pump is declared last
// in the class, so `_clock` is ready when it is handed over.
DahuaPlaybackController::DahuaPlaybackController(Params params, BridgeSource bridge, BytesSink onBytes,
                                                 Clock clock, PictureBuilder& builder, QObject* parent)
    : QObject(parent)
    , _params(std::move(params))
    , _bridgeSource(std::move(bridge))
    , _onBytes(std::move(onBytes))
    , _clock(orElapsedClock(std::move(clock)))
    , _playbackStartTime(_params.startTime)
    , _speed(_params.initialSpeed <= 0 ? 400 : _params.initialSpeed)
    , _pump(builder, _clock, sparesKept,
            [this](PicturePump::Built built) { _pictureBuilt(std::move(built)); }) {
    _pump.setShape(PicturePump::Shape{QSize(), true, true});
    _frameTimer.setTimerType(Qt::PreciseTimer);
    connect(&_frameTimer, &QTimer::timeout, this, &DahuaPlaybackController::_pollFrame);
    // This timer keeps Qt's default coarse type: a half-second tick needs no millisecond
    // precision, as the position comes from `_clock` and not from counting ticks.
    connect(&_positionTimer, &QTimer::timeout, this, &DahuaPlaybackController::_pollPosition);
}

DahuaPlaybackController::~DahuaPlaybackController() {
    dispose();
}

void DahuaPlaybackController::_notify() {
    if (!_disposed)
        Q_EMIT stateChanged();
}

void DahuaPlaybackController::_setError(const QString& text) {
    qDebug().noquote() << QStringLiteral("[PB] Error: ") + text;
    _error = text;
    _loading = false;
    _playing = false;
    _pump.stopStale();
    _notify();
}

void DahuaPlaybackController::setTarget(QSize box) {
    _pump.setShape(PicturePump::Shape{box, true, true});
}

void DahuaPlaybackController::stopTimers() {
    _frameTimer.stop();
    _positionTimer.stop();
}

// `start` keeps a copy of the returned number and compares it after each wait; a difference tells
// it that it was stopped or replaced. `_decoding` is cleared as well, so the next stream does not
// wait for the dropped build.
quint64 DahuaPlaybackController::nextGeneration() {
    // A picture still being built belongs to the stream before.
    _pump.drop();
    _decoding = false;
    return ++_generation;
}

QCoro::Task<> DahuaPlaybackController::start() {
    if (_disposed || _playing || _loading)
        co_return;
    _loading = true;
    _error.reset();
    _playing = _paused = _finished = false;
    _firstFrameReceived = false;
    _pump.stopStale();
    _positionBase = _playbackStartTime;
    _positionAnchor.reset();
    // Without a previous pickup, the first frame of the new stream is not held back by the minimum
    // gap in `_pollFrame`.
    _lastFramePickup.reset();
    _lastNetworkSample.reset();
    // Taken before the signal below, so a stop made in one of its slots already counts as newer
    // than this start.
    const quint64 generation = nextGeneration();
    _notify();

    QString loadError;
    VidRelayApi* bridge = _bridgeSource ? _bridgeSource(&loadError) : nullptr;
    if (!bridge) {
        _setError(QStringLiteral("Exception: ") + loadError);
        co_return;
    }
    if (!bridge->isInitialized() && !bridge->init()) {
        _setError(QStringLiteral("SDK init failed"));
        co_return;
    }
    if (_disposed)
        co_return;
    _bridge = bridge;

    QPointer<DahuaPlaybackController> self(this);
    // Behind a start still in the bridge (this controller's before a
    // minimise, or one a seek replaced) this one waits, and gives up when it
    // is replaced in turn. Nothing of `this` is touched once it gave up.
    const std::shared_ptr<PlaybackStartLane> lane = _params.startLane;
    if (lane) {
        // Tested again after each wake: several starts may wait for the same `released`, and the
        // first to resume may have taken the lane already.
        while (lane->isTaken()) {
            co_await qCoro(lane.get(), &PlaybackStartLane::released);
            if (!self || _disposed || generation != _generation)
                co_return;
        }
        lane->take();
    }
    // Created only once the lane is taken, so a start that gave up while waiting releases nothing.
    // From here each way out frees the lane, even with the controller gone, because the guard
    // holds its own shared pointer and not `this`.
    const auto giveBack = qScopeGuard([lane] {
        if (lane)
            lane->release();
    });
    // The blocking start off the user-interface thread, with the last error
    // read right after it on the same thread.
    QFuture<LiveStartResult> started = runOnOwnThread(
        QStringLiteral("PlaybackStart"), [bridge, login = _params.login, channel = _params.channel,
                                          from = _playbackStartTime, to = _params.endTime] {
            // Runs on the other thread with copies of the login, channel and times. Nothing of the
            // controller may be read here, as it can be destroyed meanwhile.
            LiveStartResult result;
            result.streamId = bridge->startPlayback(login, channel, from, to);
            result.lastError = bridge->getLastError();
            return result;
        });
    const LiveStartResult result = co_await resultOr(std::move(started), LiveStartResult{});
    // The id must not be stored here, as `_streamId` may belong to a newer start. If start 3 is
    // waiting, a lifecycle pause makes the number 4 and the resume makes it 5; when the answer for
    // 3 arrives, its stream is closed through the local `bridge`.
    if (!self || _disposed || generation != _generation) {
        // Stopped, disposed or restarted while the recorder answered.
        if (result.streamId > 0)
            bridge->stopPlaybackFireForget(result.streamId);
        co_return;
    }
    _streamId = result.streamId;
    if (result.streamId < 1) {
        _setError(
            QStringLiteral("Playback failed (code=%1, sdk=%2)").arg(result.streamId).arg(result.lastError));
        co_return;
    }
    _lastStreamBytes = bridge->getStreamBytes(_streamId);
    _loading = false;
    _playing = true;
    _paused = _finished = false;
    _positionBase = _playbackStartTime;
    // The position begins to run only now, so the time the recorder took to answer does not count
    // as played.
    _positionAnchor = _clock();
    _notify();
    qDebug().noquote() << QStringLiteral("[PB] Playing: host=%1 ch=%2 id=%3")
                              .arg(_params.login.host)
                              .arg(_params.channel)
                              .arg(_streamId);
    // A recorder that refuses the speed plays at its normal rate: the
    // estimate and the highlighted button must say so.
    if (bridge->playbackSpeed(_streamId, _speed) <= 0 && _speed != 100) {
        _speed = 100;
        _notify();
    }
    _frameTimer.start(framePollMs);
    _positionTimer.start(positionPollMs);
}

QDateTime DahuaPlaybackController::currentTime() const {
    QDateTime t = _positionBase.value_or(_playbackStartTime);
    if (_playing && !_paused && !_finished && _positionAnchor) {
        const qint64 elapsed = _clock() - *_positionAnchor;
        if (elapsed > 0) {
            // The speed is in percent: 1500 ms of clock time at 400 adds 6000 ms of recording.
            const double factor = _speed > 0 ? _speed / 100.0 : 1.0;
            t = t.addMSecs(std::llround(double(elapsed) * factor));
        }
    }
    return _clampPlaybackTime(t);
}

QDateTime DahuaPlaybackController::_clampPlaybackTime(const QDateTime& t) const {
    if (t < _params.timelineStart)
        return _params.timelineStart;
    if (t > _params.endTime)
        return _params.endTime;
    return t;
}

// Leaves at least a second to play where the range allows it, so a start does not ask for an empty
// one. With an end of 11:00:00 the latest start is 10:59:59. A range of 1.5 s counts as one whole
// second, below two, so its own start is the only choice.
QDateTime DahuaPlaybackController::_clampPlaybackStart(const QDateTime& t) const {
    QDateTime latest = _params.endTime.addSecs(-1);
    if (_params.timelineStart.msecsTo(_params.endTime) / 1000 < 2)
        latest = _params.timelineStart;
    if (t < _params.timelineStart)
        return _params.timelineStart;
    if (t > latest)
        return latest;
    return t;
}

void DahuaPlaybackController::_pollPosition() {
    if (_disposed || _streamId <= 0 || _finished || _error)
        return;
    const int position = _bridge->getPlaybackPos(_streamId);
    // -1 says the recorder has sent the whole range; the decoder may still
    // hold many seconds of it. Finish once no picture has come for a while.
    if (position == -1 && _positionAnchor) { // no anchor while paused
        // The anchor counts too, so a long pause is not taken for silence. With the last picture
        // at 20000 and playback resumed at 60000, the end is accepted at 63000 at the earliest.
        const qint64 lastPicture = std::max(*_positionAnchor, _lastFramePickup.value_or(*_positionAnchor));
        if (_clock() - lastPicture >= drainQuietMs) {
            _finishPlayback();
            qDebug().noquote()
                << QStringLiteral("[PB] Finished id=%1 frames=%2").arg(_streamId).arg(_frameCount);
            return;
        }
    }
    if (position == -2) {
        // Read while the anchor is still set, so the position freezes where the error came instead
        // of falling back to the old base.
        _positionBase = currentTime();
        _positionAnchor.reset();
        stopTimers();
        _setError(QStringLiteral("Playback error từ NVR"));
        return;
    }
    if (_paused)
        return;
    // `currentTime` is clamped to the end, so this stays true until the estimate gets there and
    // turns false from then on. The signal here is what moves the displayed position.
    if (currentTime() < _params.endTime) {
        _notify();
        return;
    }
    _finishPlayback();
    qDebug().noquote()
        << QStringLiteral("[PB] Finished by time id=%1 frames=%2").arg(_streamId).arg(_frameCount);
}

void DahuaPlaybackController::_finishPlayback() {
    // Pinned to the end, because the recorder can report its end while the estimate is still short
    // of it.
    _positionBase = _params.endTime;
    _positionAnchor.reset();
    _finished = true;
    _playing = _paused = false;
    _pump.stopStale();
    stopTimers();
    _notify();
}

void DahuaPlaybackController::_sampleNetworkBytes() {
    const qint64 now = _clock();
    // The frame timer ticks every 16 ms, so about one tick in sixteen reads the counter. The first
    // tick after a start reads it at once, as there is no earlier sample.
    if (_lastNetworkSample && now - *_lastNetworkSample < 250)
        return;
    _lastNetworkSample = now;
    PicturePump::forwardBytes(_bridge->getStreamBytes(_streamId), _lastStreamBytes, _onBytes);
}

void DahuaPlaybackController::_pollFrame() {
    if (_disposed || _streamId <= 0 || _finished)
        return;
    _sampleNetworkBytes();
    if (_pump.updateStale())
        _notify();
    // A paused picture stays as it is: nothing new is taken.
    if (_decoding || _paused)
        return;
    const qint64 now = _clock();
    const int minimumMs = _speed < 200 ? 16 : 33;
    if (_lastFramePickup && now - *_lastFramePickup < minimumMs)
        return;
    // The full-size copy stays in `_pixelBuffer`, for snapshots and
    // thumbnails; the buffer is reused while the size stays.
    // A picture that needs no scaling is handed over inside the call.
    _decoding = true;
    if (!_pump.build(_bridge->getFrame(_streamId), _pixelBuffer)) {
        _decoding = false;
        return;
    }
    _lastFramePickup = now;
}

void DahuaPlaybackController::_pictureBuilt(PicturePump::Built built) {
    // Cleared before the null check, or a failed build would stop all further pickups.
    _decoding = false;
    if (_disposed || built.image.isNull())
        return;
    _pump.giveBack(std::exchange(_image, std::move(built.image)));
    ++_frameCount;
    const bool first = !std::exchange(_firstFrameReceived, true);
    // `_pixelBuffer` still holds the frame of this picture, since the next build cannot begin
    // before a later tick.
    _rememberTimelineThumbnail(currentTime());
    // The first picture takes the place of "loading", and one after a gap
    // takes the stale badge away: the screen says something else then.
    if (first || built.staleEnded)
        _notify();
    Q_EMIT pictureChanged();
}

void DahuaPlaybackController::togglePause() {
    if (_streamId <= 0 || _finished)
        return;
    // Read before `_paused` flips: once it is set, `currentTime` no longer adds the time since the
    // anchor, and the part just played would be lost.
    _positionBase = currentTime();
    _paused = !_paused;
    // Resuming takes a new anchor, so the length of the pause is not counted as played.
    _positionAnchor = _paused ? std::nullopt : std::optional<qint64>(_clock());
    // Before the first picture there is nothing on screen that could be stale, so the count stays
    // off.
    if (_paused || !_firstFrameReceived)
        _pump.stopStale();
    else
        _pump.restartStale();
    _bridge->playbackPause(_streamId, _paused);
    _notify();
}

void DahuaPlaybackController::setSpeed(int percent) {
    if (percent < 1)
        percent = 100;
    // A start on its way takes the speed with it: it sends it once it plays.
    if (_streamId <= 0 && _loading) {
        _speed = percent;
        _notify();
        return;
    }
    if (_streamId <= 0 || _finished)
        return;
    // Folds in what was played at the old speed. From 10:00:00, two seconds at 400 give 10:00:08;
    // without this, a change to 100 would count those two seconds again at the new speed and jump
    // back to 10:00:02.
    _positionBase = currentTime();
    // A refused speed keeps the one the stream really runs at.
    if (_bridge->playbackSpeed(_streamId, percent) > 0)
        _speed = percent;
    _positionAnchor = _paused ? std::nullopt : std::optional<qint64>(_clock());
    // The gap before the next pickup is not measured from a frame taken at the old speed.
    _lastFramePickup.reset();
    _notify();
}

void DahuaPlaybackController::stopForLifecyclePause() {
    if (_disposed)
        return;
    // Read first, while the flags and the anchor still describe the running stream. Unlike
    // `_cleanup`, this method keeps the image, the full-size copy and the thumbnails.
    const QDateTime kept = _clampPlaybackStart(currentTime());
    stopTimers();
    if (_streamId > 0)
        _bridge->stopPlaybackFireForget(_streamId);
    _streamId = 0;
    _lastStreamBytes = 0;
    _lastFramePickup.reset();
    _lastNetworkSample.reset();
    // The next `start` begins from here. After a finished playback this is a second before the
    // end, and as `_finished` is cleared below, a resume plays that last second.
    _playbackStartTime = kept;
    _positionBase = kept;
    _positionAnchor.reset();
    _playing = _loading = _paused = _finished = false;
    _pump.stopStale();
    // A start still waiting for the recorder finds itself replaced and closes its own stream.
    nextGeneration();
    _notify();
}

QCoro::Task<> DahuaPlaybackController::resumeFromLifecyclePause() {
    if (_disposed || _playing || _finished)
        co_return;
    _playbackStartTime = _clampPlaybackStart(currentTime());
    co_await start();
}

// Unlike `dispose`, this leaves the controller usable: the position returns to
// `_playbackStartTime`, and `start` may be called again.
void DahuaPlaybackController::stop() {
    _cleanup();
    _loading = false;
    _playing = false;
    _notify();
}

void DahuaPlaybackController::dispose() {
    // Set before the cleanup, so a start that resumes later gives up, and `_notify` stays silent.
    _disposed = true;
    _cleanup();
}

void DahuaPlaybackController::_cleanup() {
    stopTimers();
    if (_streamId > 0 && _bridge)
        _bridge->stopPlaybackFireForget(_streamId);
    _streamId = 0;
    _lastStreamBytes = 0;
    _lastFramePickup.reset();
    _lastNetworkSample.reset();
    _image = QImage();
    _pixelBuffer = QImage();
    _playing = false;
    _pump.clear();
    _positionBase = _playbackStartTime;
    _positionAnchor.reset();
    nextGeneration();
    _clearTimelineThumbnails();
}

double DahuaPlaybackController::_progressPercent() const {
    const qint64 total = _params.timelineStart.msecsTo(_params.endTime);
    // An empty or reversed range counts as fully played, which also avoids a division by zero.
    if (total <= 0)
        return 100;
    const qint64 elapsed = _params.timelineStart.msecsTo(currentTime());
    return std::clamp(double(elapsed) / double(total) * 100.0, 0.0, 100.0);
}

QImage DahuaPlaybackController::_buildThumbnailBytes() const {
    // Stretched to 160×90 whatever the frame's shape.
    QImage thumb(thumbnailWidth, thumbnailHeight, QImage::Format_RGB32);
    scaleNearest(_pixelBuffer, thumb);
    return thumb;
}

void DahuaPlaybackController::_rememberTimelineThumbnail(const QDateTime& position) {
    if (_pixelBuffer.isNull() || _pixelBuffer.width() <= 0 || _pixelBuffer.height() <= 0)
        return;
    const qint64 key = NaiveTime::epochSeconds(position);
    // Keys are whole seconds, and the first picture of a second is the one kept.
    if (_thumbnails.count(key))
        return;
    // Keeps consecutive thumbnails at least two seconds apart: after key 100, 101 is skipped and
    // 102 stored. Zero means that none was stored since the last clear.
    if (_lastThumbnailKey != 0 && std::llabs(key - _lastThumbnailKey) < 2)
        return;
    _thumbnails.emplace(key, _buildThumbnailBytes());
    _thumbnailOrder.push_back(key);
    _lastThumbnailKey = key;
    // Drops the thumbnail stored longest ago, which need not be the earliest in the recording. Map
    // and queue must lose the same key, because `nearestTimelineThumbnail` looks up queue entries
    // in the map with `at`.
    while (_thumbnailOrder.size() > size_t(thumbnailCap)) {
        _thumbnails.erase(_thumbnailOrder.front());
        _thumbnailOrder.pop_front();
    }
}

std::optional<QImage> DahuaPlaybackController::nearestTimelineThumbnail(const QDateTime& time) const {
    if (_thumbnails.empty())
        return std::nullopt;
    const qint64 key = NaiveTime::epochSeconds(time);
    // Searches outwards a second at a time, the later side first: for 100, with thumbnails at 98
    // and 102, it returns 102.
    for (qint64 i = 0; i <= 8; ++i) {
        if (auto it = _thumbnails.find(key + i); it != _thumbnails.end())
            return it->second;
        if (i > 0)
            if (auto it = _thumbnails.find(key - i); it != _thumbnails.end())
                return it->second;
    }
    // Nothing lies within eight seconds, so all keys are compared. The queue cannot be empty here,
    // as it holds the same keys as the map. On a tie the one stored first wins.
    qint64 best = _thumbnailOrder.front();
    for (qint64 candidate : _thumbnailOrder)
        if (std::llabs(candidate - key) < std::llabs(best - key))
            best = candidate;
    return _thumbnails.at(best);
}

void DahuaPlaybackController::_clearTimelineThumbnails() {
    _thumbnails.clear();
    _thumbnailOrder.clear();
    _lastThumbnailKey = 0;
}

std::optional<QByteArray> DahuaPlaybackController::captureCurrentFramePng() const {
    if (_disposed)
        return std::nullopt;
    const QSize size = _pixelBuffer.size();
    if (size.width() > 0 && size.height() > 0 &&
        _pixelBuffer.sizeInBytes() >= qsizetype(size.width()) * size.height() * 4) {
        // The constructor copies the bytes. Rows of a 32-bit picture need no padding, so the
        // buffer can be read as one run of width times four bytes a row.
        const QByteArray copy(reinterpret_cast<const char*>(_pixelBuffer.constBits()),
                              _pixelBuffer.sizeInBytes());
        if (std::optional<QByteArray> png = _encodePixelsAsPng(copy, size.width(), size.height()))
            return png;
    }
    if (!_image.isNull())
        return _completePngEncode(_image);
    if (const std::optional<QImage> thumbnail = nearestTimelineThumbnail(currentTime()))
        return _completePngEncode(*thumbnail);
    return std::nullopt;
}

std::optional<QByteArray> DahuaPlaybackController::_encodePixelsAsPng(const QByteArray& pixels, int width,
                                                                      int height) {
    // Widened to 64 bits before multiplying, so large dimensions cannot overflow `int` and slip
    // past the length check.
    if (width <= 0 || height <= 0 || pixels.size() < qint64(width) * height * 4)
        return std::nullopt;
    // Bytes blue, green, red, alpha: a 32-bit picture on little-endian hosts;
    // the alpha byte is not meaningful, so the picture is taken as opaque.
    const QImage picture(reinterpret_cast<const uchar*>(pixels.constData()), width, height, width * 4,
                         QImage::Format_RGB32);
    // `picture` only refers to the bytes in `pixels` and does not own them, so it has to be
    // encoded before this call returns.
    return _completePngEncode(picture);
}

std::optional<QByteArray> DahuaPlaybackController::_completePngEncode(const QImage& picture) {
    return encodePng(picture);
}
