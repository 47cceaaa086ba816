#include "port.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

namespace playsdk {
namespace {

using namespace std::chrono_literals;

// The longest a decode thread waits without looking at its stop flag, in
// case a wake-up is lost.
constexpr auto maxWait = 100ms;
// libavcodec's slice threading has no use for more.
constexpr int maxDecodeThreads = 16;
// How often one port may report refused packets.
constexpr auto reportInterval = 10s;

// The port whose decode thread this is, if any.
thread_local const Port* tDecodingPort = nullptr;

} // namespace

Port::~Port() {
    std::lock_guard life(_lifecycle);
    {
        std::lock_guard lock(_mutex);
        requestStopLocked();
    }
    joinStopped();
}

bool Port::onOwnDecodeThread() const {
    return tDecodingPort == this;
}

std::unique_lock<std::mutex> Port::lifecycleLock() {
    // Whoever holds _lifecycle may be joining this very thread right now.
    if (onOwnDecodeThread()) {
        return {};
    }
    return std::unique_lock(_lifecycle);
}

void Port::requestStopLocked() {
    _activeRun = 0;
    _wake.notify_all();
}

void Port::joinStopped() {
    if (_thread.joinable() && _thread.get_id() != std::this_thread::get_id()) {
        _thread.join();
    }
}

void Port::resetSettingsLocked() {
    _mode = modeRealTime;
    _header = {};
    _callback = nullptr;
    _callbackUser = nullptr;
    _decodeThreads = 1;
    _delayMs = 0;
    _delayThresholdMs = 0;
    _speed = 1.0f;
}

bool Port::handOut() {
    {
        // Looked at first without _lifecycle, so scanning the pool never
        // waits for a port that is busy joining its decode thread.
        std::lock_guard lock(_mutex);
        if (_handedOut) {
            return false;
        }
    }
    auto life = lifecycleLock();
    {
        std::lock_guard lock(_mutex);
        if (_handedOut) {
            return false;
        }
        _handedOut = true;
    }
    // A thread released from its own callback is joined here at the latest.
    if (life.owns_lock()) {
        joinStopped();
    }
    return true;
}

bool Port::release() {
    auto life = lifecycleLock();
    {
        std::lock_guard lock(_mutex);
        if (!_handedOut) {
            return false;
        }
        requestStopLocked();
    }
    if (life.owns_lock()) {
        joinStopped();
    }
    std::lock_guard lock(_mutex);
    _source.reset();
    resetSettingsLocked();
    _handedOut = false;
    return true;
}

bool Port::setStreamOpenMode(uint32_t mode) {
    if (mode != modeRealTime && mode != modeFile) {
        return false;
    }
    std::lock_guard lock(_mutex);
    if (!_handedOut) {
        return false;
    }
    _mode = mode;
    _wake.notify_all();
    return true;
}

bool Port::openStream(const uint8_t* header, uint32_t headerSize, uint32_t bufferSize) {
    auto life = lifecycleLock();
    std::lock_guard lock(_mutex);
    if (!_handedOut || _source) {
        return false;
    }
    const uint32_t capacity = bufferSize == 0 ? defaultBufferSize : std::max(bufferSize, minBufferSize);
    _source = std::make_unique<BlockParser>(capacity);
    // Only the header is taken from here: callers also hand the same block
    // to the data, and anything else here would then be decoded twice.
    // Without a usable header the stream's own header block tells.
    const auto parsed = wire::parseHeaderBlock(header, header ? headerSize : 0);
    _header = parsed.value_or(wire::StreamHeader{});
    return true;
}

bool Port::closeStream() {
    auto life = lifecycleLock();
    {
        std::lock_guard lock(_mutex);
        if (!_handedOut || !_source) {
            return false;
        }
        requestStopLocked();
    }
    if (life.owns_lock()) {
        joinStopped();
    }
    std::lock_guard lock(_mutex);
    _source.reset();
    _header = {};
    return true;
}

bool Port::play() {
    auto life = lifecycleLock();
    if (!life.owns_lock()) {
        return false; // a callback cannot replace the thread it runs on
    }
    {
        std::lock_guard lock(_mutex);
        if (!_handedOut || !_source) {
            return false;
        }
        if (_activeRun != 0) {
            return true;
        }
    }
    // A thread stopped from its own callback may still be on its way out.
    joinStopped();
    uint64_t run = 0;
    int threads = 1;
    {
        std::lock_guard lock(_mutex);
        run = ++_runs;
        _activeRun = run;
        threads = _decodeThreads;
    }
    try {
        _thread = std::thread([this, run, threads] { decodeLoop(run, threads); });
    } catch (const std::system_error&) {
        std::lock_guard lock(_mutex);
        _activeRun = 0;
        return false;
    }
    return true;
}

bool Port::stop() {
    auto life = lifecycleLock();
    {
        std::lock_guard lock(_mutex);
        if (!_handedOut) {
            return false;
        }
        requestStopLocked();
    }
    if (life.owns_lock()) {
        joinStopped();
    }
    return true;
}

bool Port::inputData(const uint8_t* data, uint32_t size) {
    if (!data && size != 0) {
        return false;
    }
    std::lock_guard lock(_mutex);
    if (!_handedOut || !_source) {
        return false;
    }
    if (!_source->append({data, size})) {
        return false;
    }
    _wake.notify_all();
    return true;
}

bool Port::setDecodeCallback(vendor::DecodeCallback callback, void* user) {
    std::lock_guard lock(_mutex);
    if (!_handedOut) {
        return false;
    }
    _callback = callback;
    _callbackUser = user;
    return true;
}

bool Port::setPlaySpeed(float factor) {
    if (!std::isfinite(factor) || factor <= 0.0f) {
        return false;
    }
    std::lock_guard lock(_mutex);
    if (!_handedOut) {
        return false;
    }
    _speed = factor;
    _wake.notify_all();
    return true;
}

uint32_t Port::sourceBufferRemain() {
    std::lock_guard lock(_mutex);
    if (!_handedOut || !_source) {
        return 0;
    }
    return static_cast<uint32_t>(std::min<size_t>(_source->buffered(), UINT32_MAX));
}

bool Port::setDecodeThreadNum(uint32_t count) {
    std::lock_guard lock(_mutex);
    if (!_handedOut) {
        return false;
    }
    _decodeThreads = static_cast<int>(std::clamp<uint32_t>(count, 1, maxDecodeThreads));
    return true;
}

bool Port::setDelayTime(int32_t delayMs, int32_t thresholdMs) {
    std::lock_guard lock(_mutex);
    if (!_handedOut) {
        return false;
    }
    _delayMs = delayMs;
    _delayThresholdMs = thresholdMs;
    return true;
}

void Port::decodeLoop(uint64_t run, int threads) {
    char name[16];
    std::snprintf(name, sizeof name, "playsdk-port-%d", int(_number));
    pthread_setname_np(pthread_self(), name);
    tDecodingPort = this;

    // This thread's own, made for the first packet and again whenever the
    // latest header block names another codec than the one it decodes.
    std::unique_ptr<VideoDecoder> decoder;
    PlayClock clock;             // this thread's own
    std::vector<uint8_t> packet; // this thread's own; reused for every packet
    uint64_t refused = 0;        // this thread's own
    auto lastReport = std::chrono::steady_clock::time_point{};

    std::unique_lock lock(_mutex);
    auto sink = [&](const Picture& picture) { return deliver(picture, run, clock, lock); };
    while (_activeRun == run) {
        std::optional<Block> block;
        if (_source) {
            block = _source->next();
        }
        if (!block) {
            _wake.wait_for(lock, maxWait);
            continue;
        }
        if (block->kind == Block::Kind::Header) {
            _header = block->header;
            if (decoder) {
                // A header starts a stream of its own size, maybe its own
                // codec: the pictures the decoder still holds back for
                // reordering belong before it, and none of its references
                // may serve the pictures after it.
                lock.unlock();
                decoder->drain(sink);
                lock.lock();
            }
            continue;
        }
        // Copied out so the feeder can append (and the buffer move) while
        // this packet is decoded.
        packet.assign(block->payload.begin(), block->payload.end());
        const int64_t stamp = block->timestampMs;
        const Codec codec = codecFromHeader(_header.codec);
        lock.unlock();
        if (!decoder || decoder->codec() != codec) {
            decoder.reset(); // one decoder's threads and buffers at a time
            decoder = std::make_unique<VideoDecoder>(codec, threads);
            if (!decoder->ready()) {
                std::fprintf(stderr, "[playsdk] port %d: no %s decoder in libavcodec; pictures are dropped\n",
                             int(_number), codecName(codec));
            }
        }
        const bool accepted = decoder->decode(packet, stamp, sink);
        if (!accepted && decoder->ready()) {
            ++refused;
            const auto now = std::chrono::steady_clock::now();
            if (now - lastReport >= reportInterval) {
                std::fprintf(stderr, "[playsdk] port %d: the decoder refused %llu packet(s) so far\n",
                             int(_number), static_cast<unsigned long long>(refused));
                lastReport = now;
            }
        }
        lock.lock();
    }
    lock.unlock();
    tDecodingPort = nullptr;
}

bool Port::deliver(const Picture& picture, uint64_t run, PlayClock& clock,
                   std::unique_lock<std::mutex>& lock) {
    lock.lock();
    bool paced = false;
    for (;;) {
        if (_activeRun != run) {
            lock.unlock();
            return false;
        }
        if (_mode != modeFile) {
            // Real time: as soon as it is decoded. A later switch to file
            // mode starts its pacing afresh.
            clock.reset();
            paced = false;
            break;
        }
        paced = true;
        const auto now = PlayClock::Clock::now();
        const auto due = clock.due(picture.stampMs, _speed, now);
        if (due <= now) {
            break;
        }
        // Input, a speed change and a stop all wake this wait.
        _wake.wait_until(lock, std::min(due, now + maxWait));
    }
    const vendor::DecodeCallback callback = _callback;
    void* const user = _callbackUser;
    vendor::FrameInfo info{};
    info.width = picture.width;
    info.height = picture.height;
    info.stamp = static_cast<int32_t>(static_cast<uint32_t>(picture.stampMs & 0xffffffff));
    info.type = vendor::frameTypeYuv420;
    info.frameRate = static_cast<int32_t>(_header.fps);
    lock.unlock();

    if (paced) {
        clock.delivered(picture.stampMs, PlayClock::Clock::now());
    }
    if (callback) {
        // The consumer gets a writable pointer by the declared signature; the
        // picture is rewritten by the next decode anyway.
        callback(_number, reinterpret_cast<char*>(const_cast<uint8_t*>(picture.data)),
                 static_cast<int32_t>(picture.size), &info, user, 0);
    }
    return true;
}

} // namespace playsdk
