#pragma once

// One live encoder per recorder channel and stream kind, shared by every
// viewer of it: the cost of a camera does not grow with its audience.

#include "ptz_head.h"
#include "scene.h"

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

// What one live viewer still has to send. A viewer that falls behind by more
// than `limit` packets loses its backlog and resumes at the next key frame, so
// a slow client costs itself pictures, never the camera or the other viewers.
// Not thread-safe: the owner guards it.
class LiveQueue {
public:
    explicit LiveQueue(size_t limit)
        : _limit(limit < 1 ? 1 : limit) {}

    // False when the packet was dropped.
    bool push(SharedFrame frame, bool keyFrame);
    // Null when empty.
    SharedFrame pop();
    bool empty() const { return _frames.empty(); }
    size_t size() const { return _frames.size(); }
    uint64_t dropped() const { return _dropped; }

private:
    std::deque<SharedFrame> _frames;
    size_t _limit;
    // A decoder cannot start mid-GOP, so a fresh or overrun viewer waits for a key frame.
    bool _waitingForKey = true;
    uint64_t _dropped = 0;
};

class LiveViewer {
public:
    virtual ~LiveViewer() = default;
    // Called on the source's thread with the source's lock held: must not block.
    virtual void deliver(const SharedFrame& frame, bool keyFrame) = 0;
};

struct LiveFormat {
    int width = 704;
    int height = 576;
    int fps = 15;
};

class LiveSource {
public:
    LiveSource(std::string cameraName, int channelNumber, bool mainStream, LiveFormat format, PtzHead& head,
               std::atomic<int>& runningEncoders);
    ~LiveSource();

    LiveSource(const LiveSource&) = delete;
    LiveSource& operator=(const LiveSource&) = delete;

    // The first viewer starts the encoder; every joiner forces a key frame so
    // it need not wait a whole GOP for its first picture.
    void subscribe(LiveViewer* viewer);
    // After this returns, `viewer` is never called again.
    void unsubscribe(LiveViewer* viewer);

    const LiveFormat& format() const { return _format; }

private:
    void run();

    const std::string _cameraName;
    const int _channelNumber;
    const bool _main;
    const LiveFormat _format;
    PtzHead& _head;
    std::atomic<int>& _runningEncoders;

    std::mutex _mutex;
    std::condition_variable _wake;
    std::vector<LiveViewer*> _viewers; // _mutex
    bool _forceKeyFrame = false;       // _mutex
    bool _running = false;             // _mutex: the thread is in its loop and will see new viewers
    std::thread _thread;               // _mutex: started by subscribe(), joined by subscribe() or ~LiveSource
};

} // namespace recsim
