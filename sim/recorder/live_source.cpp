/*
 * Produces one channel's live pictures on a thread that either renders and encodes a scene or
 * loops over prepared footage, and hands each finished wire frame to the subscribed viewers. A
 * subscribe() that finds no running thread starts one; the thread leaves its loop once the viewer
 * list is empty, and a later subscribe() joins it before starting another. One mutex guards the
 * viewer list, format, header and run flag. Rendering and encoding happen outside that lock,
 * delivery inside it.
 */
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

bool LiveQueue::push(SharedFrame frame, FrameKind kind) {
    // Headers bypass both the key wait and the limit, and leave _waitingForKey as it is, because
    // they carry no picture a decoder could start from.
    if (kind == FrameKind::Header) {
        _frames.emplace_back(std::move(frame), true);
        return true;
    }
    const bool keyFrame = kind == FrameKind::Key;
    if (!keyFrame && _waitingForKey) {
        ++_dropped;
        return false;
    }
    // With a limit of 3 and header, key, delta queued, another delta leaves only the header, adds
    // 3 to _dropped (two queued pictures and itself) and makes later deltas wait. A key picture
    // arriving instead is queued right behind the header.
    if (_frames.size() >= _limit) {
        SharedFrame header;
        for (auto& [f, isHeader] : _frames) {
            if (isHeader)
                header = std::move(f);
            else
                ++_dropped;
        }
        _frames.clear();
        if (header)
            _frames.emplace_back(std::move(header), true);
        _waitingForKey = true;
        if (!keyFrame) {
            ++_dropped;
            return false;
        }
    }
    // Reached only by a key picture, or by a delta whose predecessors were not dropped.
    _waitingForKey = false;
    _frames.emplace_back(std::move(frame), false);
    return true;
}

SharedFrame LiveQueue::pop() {
    if (_frames.empty())
        return nullptr;
    SharedFrame front = std::move(_frames.front().first);
    _frames.pop_front();
    return front;
}

SharedFrame headerFrame(const LiveFormat& format) {
    wire::StreamHeader header;
    header.width = static_cast<uint32_t>(format.width);
    header.height = static_cast<uint32_t>(format.height);
    header.fps = static_cast<uint32_t>(format.fps);
    header.codec = wireCodec(format.codec);
    return std::make_shared<const Bytes>(
        wire::encodeFrame(wire::Type::Block, wire::encodeHeaderBlock(header)));
}

LiveFormat formatOf(const FootageClip& clip) {
    return LiveFormat{clip.format.width, clip.format.height, clip.format.fps, clip.format.codec};
}

StreamEncoderOptions encoderOptions(const LiveFormat& format) {
    StreamEncoderOptions options;
    options.width = format.width;
    options.height = format.height;
    options.fps = format.fps;
    options.gop = 2 * format.fps;
    options.codec = format.codec;
    return options;
}

// Footage overrides the passed format. Members initialise in declaration order, and _configured is
// declared before _footage, so `footage` is read before it is moved from. The head and the encoder
// counter are kept by reference and must outlive the source.
LiveSource::LiveSource(std::string cameraName, int channelNumber, bool mainStream, LiveFormat format,
                       PtzHead& head, std::atomic<int>& runningEncoders, FootageClipPtr footage)
    : _cameraName(std::move(cameraName))
    , _channelNumber(channelNumber)
    , _main(mainStream)
    , _configured(footage ? formatOf(*footage) : format)
    , _footage(std::move(footage))
    , _head(head)
    , _runningEncoders(runningEncoders)
    , _format(_configured)
    , _header(headerFrame(_configured)) {}

// The empty list is the stop signal both loops test, and the notify cuts their wait short. The
// lock is released before the join because the thread needs it to get out of its loop.
LiveSource::~LiveSource() {
    std::unique_lock lock(_mutex);
    _viewers.clear();
    _wake.notify_all();
    if (_thread.joinable()) {
        lock.unlock();
        _thread.join();
    }
}

SharedFrame LiveSource::subscribe(LiveViewer* viewer) {
    std::lock_guard lock(_mutex);
    _viewers.push_back(viewer);
    // The scene loop takes and clears this before its next picture, so several joiners in between
    // share one key picture.
    _forceKeyFrame = true;
    // Replayed under the lock, so no live picture can slip in ahead of the group or be delivered
    // twice. For a scene _gop stays empty.
    for (const auto& [frame, kind] : _gop)
        viewer->deliver(frame, kind);
    if (!_running) {
        // The previous thread saw no viewers and is on its way out; it no
        // longer takes the lock, so joining here cannot deadlock.
        if (_thread.joinable())
            _thread.join();
        try {
            // The new thread first needs the lock held here, and the viewer is already listed, so
            // its first loop test cannot find an empty list.
            _thread = std::thread(&LiveSource::run, this);
            _running = true;
        } catch (const std::system_error&) {
            // Out of threads: this viewer sees no pictures; the next joiner tries again.
        }
    }
    return _header;
}

void LiveSource::unsubscribe(LiveViewer* viewer) {
    // Deliveries run under this same lock, so taking it waits out one in progress. Calling this
    // from within deliver() would therefore deadlock.
    std::lock_guard lock(_mutex);
    std::erase(_viewers, viewer);
    if (_viewers.empty())
        _wake.notify_all();
}

bool LiveSource::resize(int width, int height) {
    if (_footage)
        return false;
    std::lock_guard lock(_mutex);
    // Starting from _configured means that a non-positive width or height restores the whole
    // configured size, and that rate and codec never change.
    LiveFormat wanted = _configured;
    if (width > 0 && height > 0) {
        wanted.width = width;
        wanted.height = height;
    }
    if (wanted.width != _format.width || wanted.height != _format.height) {
        _format = wanted;
        _header = headerFrame(wanted);
    }
    return true;
}

LiveFormat LiveSource::format() const {
    std::lock_guard lock(_mutex);
    return _format;
}

void LiveSource::deliverLocked(const std::vector<std::pair<SharedFrame, FrameKind>>& frames) {
    for (const auto& entry : frames) {
        // Clearing at each key picture keeps _gop to a single group, which a joiner can decode
        // from its first frame.
        if (_footage) {
            if (entry.second == FrameKind::Key)
                _gop.clear();
            _gop.push_back(entry);
        }
        for (LiveViewer* v : _viewers)
            v->deliver(entry.first, entry.second);
    }
}

void LiveSource::run() {
    // Linux allows 16 bytes for a thread name including the terminator and refuses longer ones;
    // snprintf cuts the text to fit.
    char name[16];
    std::snprintf(name, sizeof name, "live c%d %s", _channelNumber, _main ? "main" : "sub");
    pthread_setname_np(pthread_self(), name);
    if (_footage)
        runFootage();
    else
        runScene();
}

namespace {

using Clock = std::chrono::steady_clock;

// Paces a stream: the next picture is due one period after the last, and
// after a hiccup (a suspended process, an overloaded machine) the camera does
// not burst to catch up; it just carries on.
class Pacer {
public:
    explicit Pacer(int fps)
        : _period(std::chrono::nanoseconds(1'000'000'000LL / fps)) {}
    Clock::time_point next() {
        _due += _period;
        // At 25 fps the period is 40 ms. A small delay keeps the schedule, so the following waits
        // shrink; only when the new due time is itself over 40 ms past does the schedule restart
        // from now.
        if (const auto now = Clock::now(); _due + _period < now)
            _due = now;
        return _due;
    }

private:
    const Clock::duration _period;
    Clock::time_point _due = Clock::now();
};

} // namespace

void LiveSource::runFootage() {
    const FootageClip& clip = *_footage;
    Pacer pacer(clip.format.fps);
    size_t index = 0;
    std::vector<std::pair<SharedFrame, FrameKind>> frames;
    std::unique_lock lock(_mutex);
    _gop.clear();
    while (!_viewers.empty()) {
        lock.unlock();
        const FootageClip::Picture& picture = clip.pictures[index];
        const std::span<const uint8_t> payload = clip.payload(index);
        // Stamped with the current wall clock, so timestamps run on when the clip starts over.
        const Bytes block =
            wire::encodePacketBlock(wallClockNow().epochMs, picture.key, payload.data(), payload.size());
        frames.assign(1, {std::make_shared<const Bytes>(wire::encodeFrame(wire::Type::Block, block)),
                          picture.key ? FrameKind::Key : FrameKind::Delta});
        index = (index + 1) % clip.pictures.size();
        lock.lock();
        deliverLocked(frames);
        // The wait gives up the lock, which is when viewers can join or leave. The predicate sends
        // spurious wake-ups back to sleep.
        _wake.wait_until(lock, pacer.next(), [&] { return _viewers.empty(); });
    }
    _gop.clear();
    _running = false;
}

void LiveSource::runScene() {
    LiveFormat format;
    std::unique_ptr<StreamEncoder> encoder;
    scene::I420Picture picture;
    scene::SceneParams params;
    params.cameraName = _cameraName;
    params.channel = _channelNumber;
    params.caption = _main ? "MAIN" : "SUB";

    Pacer pacer(_configured.fps);
    int64_t pts = 0;
    std::vector<std::pair<SharedFrame, FrameKind>> frames;
    bool counted = false;

    std::unique_lock lock(_mutex);
    while (!_viewers.empty()) {
        // Everything the next picture needs is copied under the lock, so a resize() during
        // rendering takes effect with the picture after it.
        bool forceKey = std::exchange(_forceKeyFrame, false);
        const LiveFormat wanted = _format;
        const SharedFrame header = _header;
        lock.unlock();

        frames.clear();
        if (!encoder || wanted.width != format.width || wanted.height != format.height) {
            // A new size is a new encoder: its first picture is a key picture
            // with the new parameter sets, after a header that says so.
            std::string error;
            std::unique_ptr<StreamEncoder> fresh = StreamEncoder::create(encoderOptions(wanted), &error);
            if (!fresh) {
                std::cerr << "kalvor-recsim: live encoder: " << error << '\n';
                break;
            }
            if (encoder)
                frames.emplace_back(header, FrameKind::Header);
            encoder = std::move(fresh);
            format = wanted;
            picture.allocate(format.width, format.height);
            forceKey = true;
            // Counts this thread once, however many encoders it goes through on size changes.
            if (!counted) {
                ++_runningEncoders;
                counted = true;
            }
        }

        params.viewport = _head.viewport(Clock::now());
        const WallClock wall = wallClockNow();
        scene::render(picture, params, wall.local);
        for (const scene::EncodedPacket& p : encoder->encode(picture, pts++, forceKey)) {
            // zerolatency without B-frames gives each picture's packet at once,
            // so the picture's own wall clock is its timestamp.
            const Bytes block =
                wire::encodePacketBlock(wall.epochMs, p.keyFrame, p.data.data(), p.data.size());
            frames.emplace_back(std::make_shared<const Bytes>(wire::encodeFrame(wire::Type::Block, block)),
                                p.keyFrame ? FrameKind::Key : FrameKind::Delta);
        }

        lock.lock();
        deliverLocked(frames);
        _wake.wait_until(lock, pacer.next(), [&] { return _viewers.empty(); });
    }
    // A failed encoder breaks out with the lock released, the normal loop end with it held;
    // _running must be written under it either way.
    if (!lock.owns_lock())
        lock.lock();
    _running = false;
    lock.unlock();

    // A subscribe() may already hold _mutex and be waiting in join(), so nothing from here on may
    // take that lock.
    encoder.reset();
    if (counted)
        --_runningEncoders;
}

} // namespace recsim
