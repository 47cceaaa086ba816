#pragma once

// One play port: its stream's source buffer, its settings and its decode
// thread. Every entry point answers false on a port that is not handed out.
//
// Locking: _lifecycle serialises hand-out, release, open, close, play and
// stop, which may start or join the decode thread; it is taken before _mutex.
// The decode thread takes _mutex only, and never holds it while decoding or
// calling the decode callback, so callers feeding data are never held up by a
// slow decode or a slow consumer.
//
// Calls made from inside the decode callback (Stop, Close, Release) cannot
// join the thread they run on and must not wait for _lifecycle, whose holder
// may be joining that very thread. They only ask the thread to end; the next
// such call from another thread joins it.

#include "block_parser.h"
#include "play_clock.h"
#include "vendor_sdk.h"
#include "video_decoder.h"
#include "wire.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace playsdk {

class Port {
public:
    static constexpr uint32_t modeRealTime = 0;
    static constexpr uint32_t modeFile = 1;
    // Large enough for the largest packet block the stream may carry.
    static constexpr uint32_t defaultBufferSize = wire::maxPacketPayload + (1u << 20);
    // Smaller buffers are raised to this: a few blocks must always fit.
    static constexpr uint32_t minBufferSize = 4096;

    explicit Port(int32_t number)
        : _number(number) {}
    ~Port();
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    // Marks the port as handed out; false when it already was.
    bool handOut();
    // Stops and closes whatever runs on the port and hands it back.
    bool release();

    bool setStreamOpenMode(uint32_t mode);
    bool openStream(const uint8_t* header, uint32_t headerSize, uint32_t bufferSize);
    bool closeStream();
    bool play();
    bool stop();
    bool inputData(const uint8_t* data, uint32_t size);
    bool setDecodeCallback(vendor::DecodeCallback callback, void* user);
    bool setPlaySpeed(float factor);
    uint32_t sourceBufferRemain();
    bool setDecodeThreadNum(uint32_t count);
    bool setDelayTime(int32_t delayMs, int32_t thresholdMs);

private:
    bool onOwnDecodeThread() const;
    // _lifecycle, except on the port's own decode thread (then not owned).
    std::unique_lock<std::mutex> lifecycleLock();
    // Asks the running decode thread to end. Needs _mutex.
    void requestStopLocked();
    // Joins a decode thread that was asked to end. Needs _lifecycle.
    void joinStopped();
    void decodeLoop(uint64_t run, int threads);
    // Paces (file mode) and hands one picture to the callback. Takes `lock`
    // (on _mutex) and gives it back; false once the run was stopped.
    bool deliver(const Picture& picture, uint64_t run, PlayClock& clock, std::unique_lock<std::mutex>& lock);
    // Back to the settings of a fresh port. Needs _mutex.
    void resetSettingsLocked();

    const int32_t _number;

    std::mutex _lifecycle; // serialises starting and joining the decode thread
    std::thread _thread;   // guarded by _lifecycle

    std::mutex _mutex;
    std::condition_variable _wake; // data arrived, the speed changed or a stop was asked; guarded by _mutex
    bool _handedOut = false;       // guarded by _mutex
    uint32_t _mode = modeRealTime; // guarded by _mutex
    std::unique_ptr<BlockParser> _source;       // guarded by _mutex; null while no stream is open
    wire::StreamHeader _header;                 // guarded by _mutex; the latest header block
    vendor::DecodeCallback _callback = nullptr; // guarded by _mutex
    void* _callbackUser = nullptr;              // guarded by _mutex
    int _decodeThreads = 1;                     // guarded by _mutex; for the next play()
    int32_t _delayMs = 0;                       // guarded by _mutex; recorded only
    int32_t _delayThresholdMs = 0;              // guarded by _mutex; recorded only
    float _speed = 1.0f;                        // guarded by _mutex
    // The decode thread runs while this equals the run number it was started
    // with; 0 when none should run. A thread asked to stop from its own
    // callback may outlive its run, so each one checks its own number.
    uint64_t _activeRun = 0; // guarded by _mutex
    uint64_t _runs = 0;      // guarded by _mutex
};

} // namespace playsdk
