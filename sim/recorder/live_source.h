#pragma once

// One live encoder per recorder channel and stream kind, shared by every
// viewer of it: the cost of a camera does not grow with its audience.

#include "footage_clip.h"
#include "ptz_head.h"
#include "scene.h"
#include "stream_encoder.h"
#include "video_codec.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace recsim {

using Bytes = std::vector<uint8_t>;
// A complete wire frame, encoded once and sent to every viewer as it is.
using SharedFrame = std::shared_ptr<const Bytes>;

// Header blocks announce the stream's size and codec; a decoder can start
// at a key picture only.
enum class FrameKind : uint8_t { Header, Key, Delta };

// What one live viewer still has to send. A viewer that falls behind by more
// than `limit` packets loses its backlog and resumes at the next key frame, so
// a slow client costs itself pictures, never the camera or the other viewers.
// Header blocks are never lost: the newest one survives an overrun, since the
// pictures that follow are of its size. Not thread-safe: the owner guards it.
class LiveQueue {
public:
    explicit LiveQueue(size_t limit)
        : _limit(limit < 1 ? 1 : limit) {}

    // False when the packet was dropped.
    bool push(SharedFrame frame, FrameKind kind);
    // Null when empty.
    SharedFrame pop();
    bool empty() const { return _frames.empty(); }
    size_t size() const { return _frames.size(); }
    uint64_t dropped() const { return _dropped; }

private:
    std::deque<std::pair<SharedFrame, bool>> _frames; // the flag marks header blocks
    size_t _limit;
    // A decoder cannot start mid-GOP, so a fresh or overrun viewer waits for a key frame.
    bool _waitingForKey = true;
    uint64_t _dropped = 0;
};

class LiveViewer {
public:
    virtual ~LiveViewer() = default;
    // Called on the source's thread with the source's lock held: must not block.
    virtual void deliver(const SharedFrame& frame, FrameKind kind) = 0;
};

struct LiveFormat {
    int width = 704;
    int height = 576;
    int fps = 15;
    VideoCodec codec = VideoCodec::H264;
};

// The header block of a stream of this format, as a wire frame.
SharedFrame headerFrame(const LiveFormat& format);
// What a stream of prepared footage sends.
LiveFormat formatOf(const FootageClip& clip);
// How a stream of this format is encoded as it is sent: a key picture every 2 s.
StreamEncoderOptions encoderOptions(const LiveFormat& format);

class LiveSource {
public:
    // With `footage`, the channel serves that clip in a loop at its own size
    // and rate instead of rendering and encoding the scene.
    LiveSource(std::string cameraName, int channelNumber, bool mainStream, LiveFormat format, PtzHead& head,
               std::atomic<int>& runningEncoders, FootageClipPtr footage = nullptr);
    ~LiveSource();

    LiveSource(const LiveSource&) = delete;
    LiveSource& operator=(const LiveSource&) = delete;

    // The first viewer starts the stream. A scene joiner forces a key frame so
    // it need not wait a whole GOP for its first picture; a footage joiner,
    // whose pictures are encoded already, is handed the current GOP at once.
    // Answers the header block the viewer sends before anything it is
    // delivered.
    SharedFrame subscribe(LiveViewer* viewer);
    // After this returns, `viewer` is never called again.
    void unsubscribe(LiveViewer* viewer);

    // Switches the pictures to another size from the next one on, announced
    // by a new header block and a key picture; 0 x 0 goes back to the size
    // the source was made with. False for footage, whose pictures are fixed.
    bool resize(int width, int height);

    // The format of the pictures viewers get now.
    LiveFormat format() const;
    bool servesFootage() const { return _footage != nullptr; }

private:
    void run();
    void runScene();
    void runFootage();
    // Requires _mutex. Hands frames to every viewer, keeping the current GOP
    // for footage joiners.
    void deliverLocked(const std::vector<std::pair<SharedFrame, FrameKind>>& frames);

    const std::string _cameraName;
    const int _channelNumber;
    const bool _main;
    const LiveFormat _configured;
    const FootageClipPtr _footage;
    PtzHead& _head;
    std::atomic<int>& _runningEncoders;

    mutable std::mutex _mutex;
    std::condition_variable _wake;
    std::vector<LiveViewer*> _viewers; // _mutex
    LiveFormat _format;                // _mutex: what pictures are made at from now on
    SharedFrame _header;               // _mutex: the header block of _format
    // _mutex: footage only, the frames since the last key picture.
    std::vector<std::pair<SharedFrame, FrameKind>> _gop;
    bool _forceKeyFrame = false; // _mutex
    bool _running = false;       // _mutex: the thread is in its loop and will see new viewers
    std::thread _thread;         // _mutex: started by subscribe(), joined by subscribe() or ~LiveSource
};

} // namespace recsim
