// A host that exits with its streams open and without bridge_cleanup: the
// vendor's threads go on delivering, a caller goes on polling and asking, and
// SdkThread goes on polling its queue while the process tears its static
// objects down. Exits with 0 once pictures flow; anything else is a failure
// of the setup.

#include "mock_control.h"
#include "vidrelay.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

int main() {
    // Registered before the bridge makes anything, so it runs after whatever
    // the bridge would have destroyed at exit: the other libraries of a host
    // take their time to end, and the bridge's threads go on meanwhile.
    std::atexit([] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
    if (bridge_init() != 1)
        return 2;
    const int64_t live = bridge_start_live("10.0.0.1", 37777, "admin", "pw", 1, 0);
    const int64_t realPlay = mock_get("last_realplay");
    const auto livePort = static_cast<int32_t>(mock_get("last_port"));
    const int64_t playback =
        bridge_start_playback("10.0.0.1", 37777, "admin", "pw", 1, 2024, 1, 1, 0, 0, 0, 2024, 1, 1, 1, 0, 0);
    const int64_t playbackHandle = mock_get("last_playback");
    const auto playbackPort = static_cast<int32_t>(mock_get("last_port"));
    if (live < 1 || playback < 1)
        return 3;

    // Used by threads that outlive main, so never freed.
    const auto* block = new std::vector<uint8_t>(188, 0x47);
    const auto* yuv = new std::vector<uint8_t>(64 * 48 * 3 / 2, 128);
    auto* pictures = new std::atomic<int>(0);
    const auto yuvSize = static_cast<int32_t>(yuv->size());

    std::thread([=] {
        for (uint32_t i = 0;; ++i) {
            mock_feed_live(realPlay, vendor::dataTypeStream, block->data(), 188);
            mock_decode(livePort, 64, 48, yuv->data(), yuvSize);
            mock_feed_playback(playbackHandle, vendor::dataTypeStream, block->data(), 188);
            mock_decode(playbackPort, 64, 48, yuv->data(), yuvSize);
            mock_report_position(playbackHandle, 1000, i % 1000);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }).detach();
    std::thread([=] {
        const auto id = static_cast<int32_t>(playback);
        for (;;) {
            if (bridge_get_frame(id, nullptr, nullptr, nullptr, nullptr) == 1)
                ++*pictures;
            bridge_get_stream_bytes(static_cast<int32_t>(live));
            bridge_get_playback_pos(id);
            bridge_playback_speed(id, 100);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }).detach();
    std::thread([] {
        for (;;) {
            bridge_stop_live_async(999999); // a stream never started: the queue is all it touches
            std::this_thread::yield();
        }
    }).detach();
    while (*pictures < 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
}
