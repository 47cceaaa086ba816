#include "live_source.h"

#include "civil_time.h"
#include "stream_encoder.h"

#include <wire.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <pthread.h>
#include <system_error>
#include <utility>

namespace recsim {

bool LiveQueue::push(SharedFrame frame, bool keyFrame) {
    if (!keyFrame && _waitingForKey) {
        ++_dropped;
        return false;
    }
    if (_frames.size() >= _limit) {
        _dropped += _frames.size();
        _frames.clear();
        _waitingForKey = true;
        if (!keyFrame) {
            ++_dropped;
            return false;
        }
    }
    _waitingForKey = false;
    _frames.push_back(std::move(frame));
    return true;
}

SharedFrame LiveQueue::pop() {
    if (_frames.empty())
        return nullptr;
    SharedFrame front = std::move(_frames.front());
    _frames.pop_front();
    return front;
}

LiveSource::LiveSource(std::string cameraName, int channelNumber, bool mainStream, LiveFormat format,
                       PtzHead& head, std::atomic<int>& runningEncoders)
    : _cameraName(std::move(cameraName))
    , _channelNumber(channelNumber)
    , _main(mainStream)
    , _format(format)
    , _head(head)
    , _runningEncoders(runningEncoders) {}

LiveSource::~LiveSource() {
    std::unique_lock lock(_mutex);
    _viewers.clear();
    _wake.notify_all();
    if (_thread.joinable()) {
        lock.unlock();
        _thread.join();
    }
}

void LiveSource::subscribe(LiveViewer* viewer) {
    std::lock_guard lock(_mutex);
    _viewers.push_back(viewer);
    _forceKeyFrame = true;
    if (_running)
        return;
    // The previous thread saw no viewers and is on its way out; it no longer
    // takes the lock, so joining here cannot deadlock.
    if (_thread.joinable())
        _thread.join();
    try {
        _thread = std::thread(&LiveSource::run, this);
        _running = true;
    } catch (const std::system_error&) {
        // Out of threads: this viewer sees no pictures; the next joiner tries again.
    }
}

void LiveSource::unsubscribe(LiveViewer* viewer) {
    std::lock_guard lock(_mutex);
    std::erase(_viewers, viewer);
    if (_viewers.empty())
        _wake.notify_all();
}

void LiveSource::run() {
    char name[16];
    std::snprintf(name, sizeof name, "live c%d %s", _channelNumber, _main ? "main" : "sub");
    pthread_setname_np(pthread_self(), name);

    StreamEncoderOptions options;
    options.width = _format.width;
    options.height = _format.height;
    options.fps = _format.fps;
    options.gop = 2 * _format.fps;
    std::string error;
    std::unique_ptr<StreamEncoder> encoder = StreamEncoder::create(options, &error);
    if (!encoder) {
        std::cerr << "kalvor-recsim: live encoder: " << error << '\n';
        std::lock_guard lock(_mutex);
        _running = false;
        return;
    }
    ++_runningEncoders;

    scene::I420Picture picture;
    picture.allocate(_format.width, _format.height);
    scene::SceneParams params;
    params.cameraName = _cameraName;
    params.channel = _channelNumber;
    params.caption = _main ? "MAIN" : "SUB";

    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::nanoseconds(1'000'000'000LL / _format.fps);
    auto due = Clock::now();
    int64_t pts = 0;
    std::vector<std::pair<SharedFrame, bool>> frames;

    std::unique_lock lock(_mutex);
    while (!_viewers.empty()) {
        const bool forceKey = std::exchange(_forceKeyFrame, false);
        lock.unlock();

        params.viewport = _head.viewport(Clock::now());
        const WallClock wall = wallClockNow();
        scene::render(picture, params, wall.local);
        frames.clear();
        for (const scene::EncodedPacket& p : encoder->encode(picture, pts++, forceKey)) {
            // zerolatency without B-frames gives each picture's packet at once,
            // so the picture's own wall clock is its timestamp.
            const Bytes block =
                wire::encodePacketBlock(wall.epochMs, p.keyFrame, p.data.data(), p.data.size());
            frames.emplace_back(std::make_shared<const Bytes>(wire::encodeFrame(wire::Type::Block, block)),
                                p.keyFrame);
        }

        lock.lock();
        for (LiveViewer* v : _viewers)
            for (const auto& [frame, key] : frames)
                v->deliver(frame, key);

        due += period;
        const auto now = Clock::now();
        // After a hiccup (a suspended process, an overloaded machine) the
        // camera does not burst to catch up; it just carries on.
        if (due + period < now)
            due = now;
        _wake.wait_until(lock, due, [&] { return _viewers.empty(); });
    }
    _running = false;
    lock.unlock();

    encoder.reset();
    --_runningEncoders;
}

} // namespace recsim
