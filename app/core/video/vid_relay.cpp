#include "core/video/vid_relay.h"

#include <QCoreApplication>
#include <QDate>
#include <QDeadlineTimer>
#include <QDebug>
#include <QFileInfo>
#include <QPromise>
#include <QThread>
#include <QTime>

#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <type_traits>

namespace {

using InitFn = int32_t (*)();
using StartLiveFn = int64_t (*)(const char* address, int32_t port, const char* user, const char* password,
                                int32_t channel, int32_t streamType);
using StopFn = void (*)(int64_t streamId);
using GetFrameFn = int32_t (*)(int32_t streamId, int32_t* width, int32_t* height, uint8_t** pixels,
                               int32_t* size);
using ReleaseFrameFn = int32_t (*)(uint8_t* pixels);
using StreamBytesFn = uint64_t (*)(int32_t streamId);
using StreamStateFn = int32_t (*)(int32_t streamId);
using OutputSizeFn = int32_t (*)(int32_t streamId, int32_t width, int32_t height);
using CleanupFn = void (*)();
using LastErrorFn = int32_t (*)();
using StartPlaybackFn = int64_t (*)(const char* address, int32_t port, const char* user, const char* password,
                                    int32_t channel, int32_t startYear, int32_t startMonth, int32_t startDay,
                                    int32_t startHour, int32_t startMinute, int32_t startSecond,
                                    int32_t endYear, int32_t endMonth, int32_t endDay, int32_t endHour,
                                    int32_t endMinute, int32_t endSecond);
using StreamValueFn = int32_t (*)(int32_t streamId, int32_t value);
using StreamQueryFn = int32_t (*)(int32_t streamId);
using PtzLoginFn = int64_t (*)(const char* address, int32_t port, const char* user, const char* password);
using PtzLogoutFn = void (*)(int64_t loginHandle);
using PtzFn = int32_t (*)(int64_t loginHandle, int32_t channel, int32_t command, int32_t speed, int32_t stop,
                          int32_t preset);

// The bridge's stream ids are 32-bit. An id beyond that range cannot be one
// of its streams, so it goes over as 0 (never handed out) rather than cut
// down to the id of some other stream.
int32_t bridgeStreamId(qint64 id) {
    if (id < std::numeric_limits<int32_t>::min() || id > std::numeric_limits<int32_t>::max())
        return 0;
    return static_cast<int32_t>(id);
}

// A picture the bridge holds for an image: given back when the image's last
// copy goes, on whichever thread that is.
struct HeldPicture {
    ReleaseFrameFn release;
    uint8_t* pixels;

    static void giveBack(void* info) {
        auto* held = static_cast<HeldPicture*>(info);
        held->release(held->pixels);
        delete held;
    }
};

void answer(QPromise<LiveStartResult>& promise, const LiveStartResult& result) {
    promise.addResult(result);
    promise.finish();
}

} // namespace

struct VidRelay::Exports {
    InitFn init = nullptr;
    StartLiveFn startLive = nullptr;
    StopFn stopLive = nullptr;
    // bridge_stop_live when the library has no stop of its own that returns at once.
    StopFn stopLiveAsync = nullptr;
    GetFrameFn getFrame = nullptr;
    // Both null unless the library has both: pictures are then only lent.
    GetFrameFn holdFrame = nullptr;
    ReleaseFrameFn releaseFrame = nullptr;
    // Null when the library counts no bytes.
    StreamBytesFn getStreamBytes = nullptr;
    // Null when the library cannot tell a lost stream from a live one.
    StreamStateFn getStreamState = nullptr;
    // Null when the library converts live pictures at their own size only.
    OutputSizeFn setLiveOutputSize = nullptr;
    CleanupFn cleanup = nullptr;
    LastErrorFn getLastError = nullptr;
    StartPlaybackFn startPlayback = nullptr;
    StopFn stopPlayback = nullptr;
    StreamValueFn pbPause = nullptr;
    StreamValueFn pbSpeed = nullptr;
    StreamQueryFn pbPos = nullptr;
    PtzLoginFn ptzLogin = nullptr;
    PtzLogoutFn ptzLogout = nullptr;
    PtzFn ptz = nullptr;
};

struct VidRelay::StartQueue {
    struct Pending {
        QByteArray host;
        QByteArray username;
        QByteArray password;
        int32_t port = 0;
        int32_t channel = 0;
        int32_t streamType = 0;
        StartCancel cancel;
        QPromise<LiveStartResult> promise;
    };

    // Set before the worker starts; read-only afterwards.
    StartLiveFn startLive = nullptr;
    LastErrorFn getLastError = nullptr;

    std::mutex mutex;
    std::condition_variable wake; // signalled under no lock when `pending` or `closed` changes
    std::deque<Pending> pending;  // mutex
    bool closed = false;          // mutex
};

VidRelay::VidRelay()
    : _fn(std::make_unique<Exports>())
    , _starts(std::make_shared<StartQueue>()) {}

VidRelay::~VidRelay() {
    std::deque<StartQueue::Pending> waiting;
    {
        const std::lock_guard lock(_starts->mutex);
        _starts->closed = true;
        waiting.swap(_starts->pending);
    }
    _starts->wake.notify_all();
    for (StartQueue::Pending& start : waiting)
        answer(start.promise, {});
    if (!_startWorker)
        return;
    // The worker ends as soon as it sees the queue closed, or when the start
    // it is in returns. A short wait lets it go with this object, so that it
    // cannot outlive the event loop that would delete it; one held in the
    // bridge longer deletes itself when it ends.
    if (_startWorker->wait(QDeadlineTimer(100))) {
        delete _startWorker;
        return;
    }
    QObject::connect(_startWorker, &QThread::finished, _startWorker, &QObject::deleteLater);
    if (_startWorker->isFinished())
        _startWorker->deleteLater();
}

QString VidRelay::defaultLibraryPath() {
#if defined(Q_OS_WIN)
    return QCoreApplication::applicationDirPath() + QStringLiteral("/vidrelay.dll");
#else
    return QCoreApplication::applicationDirPath() + QStringLiteral("/libvidrelay.so");
#endif
}

VidRelay* VidRelay::instance(QString* error) {
    // Never destroyed: a start may still be inside the bridge when the process
    // ends, and its worker uses what this object set up.
    static VidRelay* relay = nullptr;
    if (!relay)
        relay = open(defaultLibraryPath(), error).release();
    return relay;
}

std::unique_ptr<VidRelay> VidRelay::open(const QString& path, QString* error) {
    std::unique_ptr<VidRelay> relay(new VidRelay);
    if (!relay->load(path, error))
        return nullptr;
    return relay;
}

bool VidRelay::load(const QString& path, QString* error) {
    QString failure;
    // QLibrary would go on to try other names and report the last of them.
    if (!QFileInfo::exists(path)) {
        failure = QStringLiteral("%1: no such file").arg(path);
    } else {
        _lib.setFileName(path);
        if (!_lib.load())
            failure = _lib.errorString();
    }

    Exports& f = *_fn;
    const auto required = [&](const char* name, auto& slot) {
        if (!failure.isEmpty())
            return;
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(_lib.resolve(name));
        if (!slot)
            failure = QStringLiteral("%1: no export %2").arg(path, QLatin1String(name));
    };
    const auto optional = [&](const char* name, auto& slot) {
        if (failure.isEmpty())
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(_lib.resolve(name));
    };
    required("bridge_init", f.init);
    required("bridge_start_live", f.startLive);
    required("bridge_stop_live", f.stopLive);
    optional("bridge_stop_live_async", f.stopLiveAsync);
    required("bridge_get_frame", f.getFrame);
    optional("bridge_hold_frame", f.holdFrame);
    optional("bridge_release_frame", f.releaseFrame);
    optional("bridge_get_stream_bytes", f.getStreamBytes);
    optional("bridge_get_stream_state", f.getStreamState);
    optional("bridge_set_live_output_size", f.setLiveOutputSize);
    required("bridge_cleanup", f.cleanup);
    required("bridge_get_last_error", f.getLastError);
    required("bridge_start_playback", f.startPlayback);
    required("bridge_stop_playback", f.stopPlayback);
    required("bridge_playback_pause", f.pbPause);
    required("bridge_playback_speed", f.pbSpeed);
    required("bridge_get_playback_pos", f.pbPos);
    required("bridge_ptz_login", f.ptzLogin);
    required("bridge_ptz_logout", f.ptzLogout);
    required("bridge_ptz", f.ptz);

    if (!failure.isEmpty()) {
        // Nothing of it is in use yet; a corrected file is picked up next time.
        if (_lib.isLoaded())
            _lib.unload();
        qDebug().noquote() << QStringLiteral("[VidRelay] not loaded:") << failure;
        if (error)
            *error = failure;
        return false;
    }

    qDebug().noquote() << QStringLiteral("[VidRelay] loaded") << path;
    if (!f.stopLiveAsync) {
        qDebug().noquote() << QStringLiteral(
            "[VidRelay]   no bridge_stop_live_async: live stops wait for their end");
        f.stopLiveAsync = f.stopLive;
    }
    if (!f.getStreamBytes)
        qDebug().noquote() << QStringLiteral("[VidRelay]   no bridge_get_stream_bytes: byte counts stay 0");
    if (!f.getStreamState)
        qDebug().noquote() << QStringLiteral(
            "[VidRelay]   no bridge_get_stream_state: a lost stream shows as one without pictures");
    if (!f.holdFrame || !f.releaseFrame) {
        qDebug().noquote() << QStringLiteral("[VidRelay]   no bridge_hold_frame/bridge_release_frame: "
                                             "live pictures are copied out of the bridge");
        f.holdFrame = nullptr;
        f.releaseFrame = nullptr;
    }
    if (!f.setLiveOutputSize)
        qDebug().noquote() << QStringLiteral("[VidRelay]   no bridge_set_live_output_size: live pictures "
                                             "come at full size and are scaled here");

    _starts->startLive = f.startLive;
    _starts->getLastError = f.getLastError;
    // Not Qt's global pool: the application's end waits for that pool, and a
    // start may sit in the bridge for 30 s.
    _startWorker = QThread::create([queue = _starts] { serveStarts(queue); });
    _startWorker->setObjectName(QStringLiteral("VidRelayStarts"));
    _startWorker->start();
    return true;
}

void VidRelay::serveStarts(const std::shared_ptr<StartQueue>& queue) {
    for (;;) {
        std::unique_lock lock(queue->mutex);
        queue->wake.wait(lock, [&] { return queue->closed || !queue->pending.empty(); });
        if (queue->pending.empty())
            return;
        StartQueue::Pending start = std::move(queue->pending.front());
        queue->pending.pop_front();
        lock.unlock();

        LiveStartResult result;
        if (!start.cancel || !start.cancel->load()) {
            result.streamId = queue->startLive(start.host.constData(), start.port, start.username.constData(),
                                               start.password.constData(), start.channel, start.streamType);
            // Before the next start can overwrite it.
            result.lastError = queue->getLastError();
        }
        answer(start.promise, result);
    }
}

bool VidRelay::isInitialized() const {
    return _initialized;
}

bool VidRelay::init() {
    if (_initialized)
        return true;
    _initialized = _fn->init() > 0;
    return _initialized;
}

QFuture<LiveStartResult> VidRelay::startLiveAsync(const RecorderLogin& login, int channel, int streamType,
                                                  StartCancel cancel) {
    QPromise<LiveStartResult> promise;
    QFuture<LiveStartResult> future = promise.future();
    promise.start();
    {
        const std::lock_guard lock(_starts->mutex);
        _starts->pending.push_back(StartQueue::Pending{login.host.toUtf8(), login.username.toUtf8(),
                                                       login.password.toUtf8(), login.port, channel,
                                                       streamType, std::move(cancel), std::move(promise)});
    }
    _starts->wake.notify_one();
    return future;
}

void VidRelay::stopLiveFireForget(qint64 streamId) {
    if (streamId > 0)
        _fn->stopLiveAsync(streamId);
}

std::optional<FrameData> VidRelay::getFrame(qint64 streamId) {
    if (_fn->getFrame(bridgeStreamId(streamId), &_pW, &_pH, &_pBuf, &_pSize) != 1)
        return std::nullopt;
    return FrameData{_pW, _pH, _pBuf, _pSize};
}

bool VidRelay::canHoldFrames() const {
    return _fn->holdFrame != nullptr;
}

std::optional<QImage> VidRelay::holdFrame(qint64 streamId) {
    if (!_fn->holdFrame)
        return std::nullopt;
    int32_t width = 0, height = 0, size = 0;
    uint8_t* pixels = nullptr;
    if (_fn->holdFrame(bridgeStreamId(streamId), &width, &height, &pixels, &size) != 1)
        return std::nullopt;
    // Not a whole picture: given back at once, never shown.
    if (!pixels || width <= 0 || height <= 0 || qint64(size) < qint64(width) * height * 4) {
        _fn->releaseFrame(pixels);
        return std::nullopt;
    }
    auto* held = new HeldPicture{_fn->releaseFrame, pixels};
    // Read-only: anything that would write into it gets a copy of its own.
    QImage image(static_cast<const uchar*>(pixels), width, height, qsizetype(width) * 4, QImage::Format_RGB32,
                 &HeldPicture::giveBack, held);
    if (image.isNull()) {
        HeldPicture::giveBack(held);
        return std::nullopt;
    }
    return image;
}

quint64 VidRelay::getStreamBytes(qint64 streamId) {
    if (streamId < 1 || !_fn->getStreamBytes)
        return 0;
    return _fn->getStreamBytes(bridgeStreamId(streamId));
}

bool VidRelay::isStreamLost(qint64 streamId) {
    if (streamId < 1 || !_fn->getStreamState)
        return false;
    // 1 alive, -1 unknown: only 0 says the recorder's connection closed.
    return _fn->getStreamState(bridgeStreamId(streamId)) == 0;
}

bool VidRelay::setLiveOutputSize(qint64 streamId, QSize size) {
    if (streamId < 1 || !_fn->setLiveOutputSize)
        return false;
    const QSize asked = size.isEmpty() ? QSize(0, 0) : size;
    return _fn->setLiveOutputSize(bridgeStreamId(streamId), asked.width(), asked.height()) == 1;
}

int VidRelay::getLastError() {
    return _fn->getLastError();
}

qint64 VidRelay::startPlayback(const RecorderLogin& login, int channel, const QDateTime& start,
                               const QDateTime& end) {
    const QByteArray host = login.host.toUtf8();
    const QByteArray username = login.username.toUtf8();
    const QByteArray password = login.password.toUtf8();
    // The calendar fields as the values carry them: the recorder's clock is
    // naive local time, and a zone conversion here would move the range.
    const QDate fromDate = start.date();
    const QTime fromTime = start.time();
    const QDate toDate = end.date();
    const QTime toTime = end.time();
    return _fn->startPlayback(host.constData(), login.port, username.constData(), password.constData(),
                              channel, fromDate.year(), fromDate.month(), fromDate.day(), fromTime.hour(),
                              fromTime.minute(), fromTime.second(), toDate.year(), toDate.month(),
                              toDate.day(), toTime.hour(), toTime.minute(), toTime.second());
}

void VidRelay::stopPlayback(qint64 streamId) {
    if (streamId > 0)
        _fn->stopPlayback(streamId);
}

void VidRelay::stopPlaybackFireForget(qint64 streamId) {
    // Live and playback streams share the bridge's table of ids, and its
    // asynchronous stop closes either kind.
    if (streamId > 0)
        _fn->stopLiveAsync(streamId);
}

int VidRelay::playbackPause(qint64 streamId, bool paused) {
    return _fn->pbPause(bridgeStreamId(streamId), paused ? 1 : 0);
}

int VidRelay::playbackSpeed(qint64 streamId, int speedPercent) {
    return _fn->pbSpeed(bridgeStreamId(streamId), speedPercent);
}

int VidRelay::getPlaybackPos(qint64 streamId) {
    return _fn->pbPos(bridgeStreamId(streamId));
}

QFuture<PtzLoginResult> VidRelay::ptzLoginAsync(const RecorderLogin& login) {
    auto promise = std::make_shared<QPromise<PtzLoginResult>>();
    QFuture<PtzLoginResult> future = promise->future();
    promise->start();
    // A thread of its own: a PTZ login must not wait behind a page of starts.
    // The last error is read right after the login, before another call of
    // the bridge can overwrite it.
    QThread* worker = QThread::create(
        [ptzLogin = _fn->ptzLogin, lastError = _fn->getLastError, host = login.host.toUtf8(),
         port = login.port, username = login.username.toUtf8(), password = login.password.toUtf8(), promise] {
            PtzLoginResult result;
            result.handle = ptzLogin(host.constData(), port, username.constData(), password.constData());
            result.lastError = lastError();
            promise->addResult(result);
            promise->finish();
        });
    worker->setObjectName(QStringLiteral("VidRelayPtz"));
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
    return future;
}

void VidRelay::ptzLogout(qint64 handle) {
    if (handle > 0)
        _fn->ptzLogout(handle);
}

bool VidRelay::ptzControl(qint64 handle, int channel, int command, int speed, bool stop, int preset) {
    return _fn->ptz(handle, channel, command, speed, stop ? 1 : 0, preset) > 0;
}
