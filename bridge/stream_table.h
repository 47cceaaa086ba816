#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace bridge {

constexpr int slotCount = 6;
constexpr int liveRingLength = 2;
constexpr int playbackRingLength = 6;

// One started stream. Created and freed on SdkThread; the vendor threads write
// the decoding fields, the caller's thread reads them (see each field).
struct StreamRecord {
    int64_t loginHandle = 0;    // SdkThread
    int64_t realPlayHandle = 0; // SdkThread; 0 for playback
    int32_t port = -1;          // SdkThread
    std::atomic<bool> streamOpened{
        false}; // SdkThread before the stream is entered, then the data callback thread
    std::atomic<int32_t> lastWidth{0};       // decode thread writes, bridge_get_frame reads
    std::atomic<int32_t> lastHeight{0};      // decode thread writes, bridge_get_frame reads
    uint8_t* slotBuffers[slotCount] = {};    // decode thread writes; published through picturesCompleted
    uint8_t* retiredBuffers[slotCount] = {}; // decode thread: replaced buffers, freed one size change later
    int32_t slotSizes[slotCount] = {};       // decode thread
    // Written by the decode thread, read by bridge_get_frame: a slot may be
    // rewritten while a slow caller still looks at it.
    std::atomic<int32_t> slotWidths[slotCount] = {};
    std::atomic<int32_t> slotHeights[slotCount] = {};
    int32_t nextSlot = 0;                      // decode thread
    std::atomic<int32_t> lastSlot{-1};         // decode thread writes, bridge_get_frame reads
    std::atomic<int64_t> picturesCompleted{0}; // raised last, after the slot is complete
    int64_t picturesDelivered = 0;             // bridge_get_frame's caller
    std::atomic<int32_t> decodeCount{0};
    std::atomic<int64_t> bytesReceived{0};
    std::atomic<int32_t> inputRetries{0};
    std::atomic<int32_t> inputDrops{0};
    uint32_t lastPictureTick = 0; // decode thread
    bool playback = false;        // SdkThread, before the stream is entered
    int64_t playbackHandle = 0;   // SdkThread
    std::atomic<int32_t> position{0};
    std::atomic<int32_t> speed{100}; // SdkThread writes, the data callback reads when it opens late
    bool stopAsked = false;          // guarded by the table's mutex

    ~StreamRecord();
    int ringLength() const { return playback ? playbackRingLength : liveRingLength; }
};

// Stream id → record. The mutex guards only the map and the counter; it is
// never held during a vendor call or a conversion.
class StreamTable {
public:
    // Enters the record under the next id and returns the id.
    int32_t enter(std::unique_ptr<StreamRecord> record);
    // Removes and hands back the record; null when the id is unknown.
    std::unique_ptr<StreamRecord> take(int32_t id);
    // The record, or null (also once its stop was asked for, even while the
    // stop still waits in SdkThread's queue: only that stop frees it).
    StreamRecord* find(int32_t id);
    // Hides the stream from the readers before its stop is posted.
    void markStopAsked(int32_t id);
    // Reads the position under the lock; -99 for an unknown id.
    int32_t position(int32_t id);
    // The counter's next value (for tests of "the counter did not advance").
    int32_t peekNextId();

private:
    std::mutex _mutex;
    std::map<int32_t, std::unique_ptr<StreamRecord>> _streams; // guarded by _mutex
    int32_t _nextId = 1;                                       // guarded by _mutex
};

} // namespace bridge
