#pragma once

#include "log.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace bridge {

constexpr int slotCount = 6;
constexpr int liveRingLength = 2;
constexpr int playbackRingLength = 6;

// One converted picture in a slot of the frame ring. Its size never changes:
// a picture of another size gets a record of its own, so whoever holds a
// record has pixels, size, width and height that belong together.
struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    int32_t size = 0; // width × height × 4 bytes
    std::unique_ptr<uint8_t[]> pixels;
};

// One started stream. Created and freed on SdkThread; the vendor threads write
// the decoding fields, the caller's thread reads them (see each field).
struct StreamRecord {
    int64_t loginHandle = 0;    // SdkThread
    int64_t realPlayHandle = 0; // SdkThread; 0 for playback
    int32_t port = -1;          // SdkThread
    std::atomic<bool> streamOpened{
        false}; // SdkThread before the stream is entered, then the data callback thread
    // Set by the stop before it stops the recorder's delivery, which waits for
    // a data callback in progress: the callback's retries end on it.
    std::atomic<bool> stopping{false};

    // The frame ring. A slot's picture is converted into again while the size
    // stays the same; a size change gives the slot a new picture and retires
    // the old one, which a caller may still be reading, until the slot is
    // written again. A picture a caller holds (HeldPictures) is skipped.
    std::shared_ptr<Picture> slots[slotCount];   // decode thread, changed under HeldPictures' mutex
    std::shared_ptr<Picture> retired[slotCount]; // decode thread
    int32_t nextSlot = 0;                        // decode thread
    // The newest complete picture: stored by the decode thread (release)
    // before picturesCompleted is raised, read by bridge_get_frame (acquire).
    // Always one of `slots`; null while the decode thread writes over it,
    // which it does under HeldPictures' mutex.
    std::atomic<const Picture*> newest{nullptr};
    std::atomic<uint64_t> picturesCompleted{0}; // decode thread, raised last
    std::atomic<uint64_t> picturesDelivered{0}; // bridge_get_frame's callers
    // Raised (release) by every bridge_get_frame call and read (acquire) by
    // the decode thread before it converts into a slot: a caller copies a
    // borrowed picture before it polls again, and that copy is then ordered
    // before the slot is written again, not merely done earlier in time.
    std::atomic<uint64_t> polls{0};
    LogCount decodeCount{thinning::decodeCallback}; // decode thread

    std::atomic<uint64_t> bytesReceived{0};        // data callback thread writes, any caller reads
    LogCount inputRetries{thinning::inputRetries}; // data callback thread
    // Blocks answered "not taken" after every retry; the recorder offers them
    // again. Data callback thread.
    LogCount inputHandedBack{thinning::inputHandedBack};
    uint32_t lastPictureTick = 0; // decode thread
    // The size live pictures are converted to, width << 32 | height; 0 for
    // their own. Written by bridge_set_live_output_size's caller, read by the
    // decode thread at each picture.
    std::atomic<uint64_t> outputSize{0};
    bool playback = false;      // SdkThread, before the stream is entered
    int64_t playbackHandle = 0; // SdkThread
    std::atomic<int32_t> position{0};
    std::atomic<int32_t> speed{100}; // SdkThread writes, the data callback reads when it opens late
    bool stopAsked = false;          // guarded by the table's mutex
    // The recorder's connection under this stream's login closed: set by the
    // network library's disconnect callback, on one of its threads.
    bool lost = false; // guarded by the table's mutex

    int ringLength() const { return playback ? playbackRingLength : liveRingLength; }
};

// Stream id → record. The mutex guards the map, the counter and the few
// fields said to be guarded by it; it is never held during a vendor call or a
// conversion.
class StreamTable {
public:
    // SdkThread, once a start has logged in: a disconnection of that login
    // reported before its stream is entered is kept for the stream.
    void beginStart(int64_t login);
    // Enters the record under the next id and returns the id. The record is
    // lost already when its login was reported disconnected since beginStart.
    int32_t enter(std::unique_ptr<StreamRecord> record);
    // Removes and hands back the record; null when the id is unknown.
    std::unique_ptr<StreamRecord> take(int32_t id);
    // The record, or null (also once its stop was asked for, even while the
    // stop still waits in SdkThread's queue: only that stop frees it).
    StreamRecord* find(int32_t id);
    // Hides the stream from the readers before its stop is posted.
    void markStopAsked(int32_t id);
    // Reads the position under the lock; BRIDGE_POS_UNKNOWN_STREAM for an
    // unknown id.
    int32_t position(int32_t id);
    // Marks every stream of the login lost and answers how many there were.
    // Any thread: the network library calls it from its own.
    int markLost(int64_t login);
    // BRIDGE_STREAM_ALIVE or BRIDGE_STREAM_LOST; BRIDGE_STREAM_UNKNOWN for an
    // unknown id, as for the other readers.
    int32_t streamState(int32_t id);

private:
    std::mutex _mutex;
    std::map<int32_t, std::unique_ptr<StreamRecord>> _streams; // guarded by _mutex
    int32_t _nextId = 1;                                       // guarded by _mutex
    // The login of the start SdkThread is running (0 when none), and whether
    // it was reported disconnected before its stream was entered.
    int64_t _startingLogin = 0; // guarded by _mutex
    bool _startingLost = false; // guarded by _mutex
};

} // namespace bridge
