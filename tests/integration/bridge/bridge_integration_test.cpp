// vidrelay with the stand-in vendor libraries against kalvor-recsim.

#include "recsim_client.h"
#include "sim_process.h"
#include "vendor_sdk.h"
#include "vidrelay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

const char* const recorderUser = "admin";
const char* const recorderPassword = "nvr-q1-pass";      // recorder 1
// The streams of both recorders use the same address, port and user name, so the password alone
// decides which recorder a login reaches.
const char* const otherRecorderPassword = "nvr-td-pass"; // recorder 2

// The recorder and the bridge are started once for the whole suite, not for each test. A stream
// left open by one test would therefore still run during the next.
class Bridge : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        recorder = new SimProcess;
        ASSERT_TRUE(
            recorder->start(KALVOR_BIN_DIR "/kalvor-recsim",
                            {"--port", "0", "--seed", KALVOR_SOURCE_DIR "/sim/server/seeds/default.json",
                             "--sub-size", "352x288", "--main-size", "1280x720"}))
            << recorder->error();
        port = std::stoi(recorder->firstLine());
        ASSERT_EQ(bridge_init(), 1);
    }
    static void TearDownTestSuite() {
        // The bridge goes first, while the recorder it is connected to is still running.
        bridge_cleanup();
        delete recorder;
    }

    // Polls until `count` new frames came or the limit passed; returns how many came.
    static int pollFrames(int32_t id, int count, std::chrono::milliseconds limit, int32_t* width = nullptr,
                          int32_t* height = nullptr) {
        // Only a result of 1 counts as a new frame; anything else just means another try until the
        // limit. Width and height are optional and hold the values of the last frame received.
        int got = 0;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (got < count && std::chrono::steady_clock::now() < deadline) {
            int32_t w = 0, h = 0, size = 0;
            uint8_t* pixels = nullptr;
            if (bridge_get_frame(id, &w, &h, &pixels, &size) == 1) {
                // EXPECT, because the ASSERT macros return without a value and cannot be used in a
                // function that returns a count.
                EXPECT_EQ(size, w * h * 4);
                EXPECT_NE(pixels, nullptr);
                if (width)
                    *width = w;
                if (height)
                    *height = h;
                ++got;
            }
            std::this_thread::sleep_for(16ms);
        }
        return got;
    }

    // The length goes straight into the seconds field of the end time, so it must stay within 0 to
    // 59. A value of 3 asks for 8:00:00 to 8:00:03.
    static int64_t startPlayback(int channel, int seconds) {
        return bridge_start_playback("127.0.0.1", port, recorderUser, recorderPassword, channel, 2025, 3, 5,
                                     8, 0, 0, 2025, 3, 5, 8, 0, seconds);
    }

    // Static because the suite's setup runs without a fixture object and each test gets a new one.
    static inline SimProcess* recorder = nullptr;
    static inline int port = 0;
};

TEST_F(Bridge, LiveStreamDeliversFramesAndBytes) {
    const int64_t id = bridge_start_live("127.0.0.1", port, recorderUser, recorderPassword, 1, 3);
    ASSERT_GT(id, 0);
    int32_t width = 0, height = 0;
    // The start calls return 64-bit ids, while the calls for frames, bytes, state and position
    // take 32-bit ones, hence the casts.
    EXPECT_EQ(pollFrames(static_cast<int32_t>(id), 5, 10s, &width, &height), 5);
    EXPECT_EQ(width, 352);
    EXPECT_EQ(height, 288);
    EXPECT_GT(bridge_get_stream_bytes(static_cast<int32_t>(id)), 0u);
    bridge_stop_live(id);
    int32_t w, h, size;
    uint8_t* pixels;
    // No waiting here: when the synchronous stop returns, the id must already be unknown to the
    // bridge, which -1 reports.
    EXPECT_EQ(bridge_get_frame(static_cast<int32_t>(id), &w, &h, &pixels, &size), -1);
}

TEST_F(Bridge, WrongPasswordIsALoginFailure) {
    EXPECT_EQ(bridge_start_live("127.0.0.1", port, recorderUser, "wrong", 1, 3), -2);
    // The result -2 alone does not tell why a login failed, since an unreachable recorder gives it
    // too. The error code holds the cause.
    EXPECT_NE(bridge_get_last_error(), 0);
}

TEST_F(Bridge, PlaybackFitsTheBoxAndEnds) {
    // Three seconds of recording are enough for the frames wanted and let the end come within the
    // test's limits.
    const int64_t id = startPlayback(0, 3);
    ASSERT_GT(id, 0);
    const int32_t sid = static_cast<int32_t>(id);
    EXPECT_EQ(bridge_get_playback_pos(sid), 0);
    int32_t width = 0, height = 0;
    EXPECT_GE(pollFrames(sid, 10, 15s, &width, &height), 10);
    EXPECT_EQ(width, 960); // 1280×720 reduced into 960×540
    EXPECT_EQ(height, 540);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // A position of -1 means that the playback has reached its end but is still known. Only after
    // the stop does it change to -99, for an unknown id.
    while (bridge_get_playback_pos(sid) != -1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(bridge_get_playback_pos(sid), -1);
    bridge_stop_playback(id);
    EXPECT_EQ(bridge_get_playback_pos(sid), -99);
}

TEST_F(Bridge, PauseAndSpeedAreAccepted) {
    // Long enough that the recording does not run out while the pause and speed calls are made.
    const int64_t id = startPlayback(2, 30);
    ASSERT_GT(id, 0);
    const int32_t sid = static_cast<int32_t>(id);
    EXPECT_GE(pollFrames(sid, 2, 10s), 2);
    EXPECT_EQ(bridge_playback_pause(sid, 1), 1);
    EXPECT_EQ(bridge_playback_pause(sid, 0), 1);
    // Ends with 100, the normal speed, after half, double and fourfold speed.
    for (int speed : {50, 200, 400, 100})
        EXPECT_EQ(bridge_playback_speed(sid, speed), 1) << speed;
    bridge_stop_playback(id);
    const int64_t live = bridge_start_live("127.0.0.1", port, recorderUser, recorderPassword, 3, 3);
    ASSERT_GT(live, 0);
    EXPECT_EQ(bridge_playback_pause(static_cast<int32_t>(live), 1), 0); // not a playback
    bridge_stop_live(live);
}

TEST_F(Bridge, PtzLoginCommandLogout) {
    const int64_t handle = bridge_ptz_login("127.0.0.1", port, recorderUser, recorderPassword);
    ASSERT_GT(handle, 0);
    EXPECT_EQ(bridge_ptz(handle, 0, 3, 5, 0, 0), 1);
    EXPECT_EQ(bridge_ptz(handle, 0, 3, 5, 1, 0), 1);
    EXPECT_EQ(bridge_ptz(handle, 0, 10, 0, 0, 2), 1);
    // Channels are counted from zero here, so index 1 is the second channel.
    EXPECT_EQ(bridge_ptz(handle, 1, 3, 5, 0, 0), 0); // channel 2 has no PTZ
    bridge_ptz_logout(handle);
    EXPECT_EQ(bridge_ptz(0, 0, 3, 5, 0, 0), 0);
}

// Without the network library's disconnect report nothing would tell: the
// stream just stops delivering, and the application notices after seconds.
TEST_F(Bridge, StreamsOfARestartedRecorderAreLostAtOnceAndOthersStayAlive) {
    const auto stateOf = [](int64_t id) { return bridge_get_stream_state(static_cast<int32_t>(id)); };
    // Polls a condition every 10 ms up to the limit. The steady clock keeps the limit right even
    // if the system time is changed.
    const auto within = [](std::chrono::milliseconds limit, const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        return done();
    };
    // Two streams from recorder 1, one live and one recorded, and a third from recorder 2 for
    // comparison: the restart must end the first two and leave the third alone.
    const int64_t live = bridge_start_live("127.0.0.1", port, recorderUser, recorderPassword, 4, 3);
    const int64_t recorded = startPlayback(5, 59);
    const int64_t other = bridge_start_live("127.0.0.1", port, recorderUser, otherRecorderPassword, 4, 3);
    ASSERT_GT(live, 0);
    ASSERT_GT(recorded, 0);
    ASSERT_GT(other, 0);
    // Frames must be flowing before the restart, otherwise a stream that never worked could pass
    // for one that was lost.
    ASSERT_EQ(pollFrames(static_cast<int32_t>(live), 2, 10s), 2);
    for (int64_t id : {live, recorded, other})
        EXPECT_EQ(stateOf(id), BRIDGE_STREAM_ALIVE) << id;

    // Five seconds of downtime leave room to notice both losses and still find the recorder away
    // for the failing login below.
    const nlohmann::json restart = {{"fault", "restart"}, {"recorder", 1}, {"seconds", 5}};
    ASSERT_TRUE(recsim::test::control(port, restart).ok);
    EXPECT_TRUE(within(2s, [&] { return stateOf(live) == BRIDGE_STREAM_LOST; }));
    EXPECT_TRUE(within(2s, [&] { return stateOf(recorded) == BRIDGE_STREAM_LOST; }));
    EXPECT_EQ(stateOf(other), BRIDGE_STREAM_ALIVE);
    // Being reported as alive is not enough; the stream of the other recorder must also go on
    // delivering.
    EXPECT_GE(pollFrames(static_cast<int32_t>(other), 2, 10s), 2) << "the other recorder carries on";
    EXPECT_EQ(bridge_start_live("127.0.0.1", port, recorderUser, recorderPassword, 4, 3), -2)
        << "the recorder is not back yet";
    // Sets this failure apart from a wrong password, which gives the same -2.
    EXPECT_EQ(bridge_get_last_error(), vendor::errConnectionLost);

    // A lost stream keeps its id, and with it the LOST state, until it is stopped. Only then does
    // the state become UNKNOWN.
    bridge_stop_live(live);
    bridge_stop_playback(recorded);
    for (int64_t id : {live, recorded})
        EXPECT_EQ(stateOf(id), BRIDGE_STREAM_UNKNOWN) << id;

    int64_t back = 0;
    EXPECT_TRUE(within(15s, [&] {
        back = bridge_start_live("127.0.0.1", port, recorderUser, recorderPassword, 4, 3);
        return back > 0;
    })) << "the recorder takes logins again";
    EXPECT_EQ(stateOf(back), BRIDGE_STREAM_ALIVE);
    EXPECT_EQ(pollFrames(static_cast<int32_t>(back), 2, 10s), 2);
    bridge_stop_live(back);
    bridge_stop_live(other);
}

TEST_F(Bridge, ManyStartStopCycles) {
    // The environment variable allows longer or shorter runs. Text that is not a number counts as
    // 0, which leaves only the final start and stop.
    const int cycles =
        std::getenv("KALVOR_BRIDGE_CYCLES") ? std::atoi(std::getenv("KALVOR_BRIDGE_CYCLES")) : 40;
    for (int i = 0; i < cycles; ++i) {
        // Walks through channels 0 to 15. With the default of 40 cycles, the first eight channels
        // come up three times and the others twice.
        const int64_t live = bridge_start_live("127.0.0.1", port, recorderUser, recorderPassword, i % 16, 3);
        ASSERT_GT(live, 0) << i;
        const int64_t playback = startPlayback(i % 16, 10);
        ASSERT_GT(playback, 0) << i;
        // Three cycles out of four stop their streams right after the start, when little or
        // nothing has arrived. Multiples of four are even, so the streams that got time to run are
        // always stopped synchronously.
        if (i % 4 == 0)
            std::this_thread::sleep_for(30ms); // let some data flow before the stop
        // Alternates the two ways of stopping, so that asynchronous stops overlap with the starts
        // of the next cycle.
        if (i % 2 == 0) {
            bridge_stop_live(live);
        } else {
            bridge_stop_live_async(live);
        }
        bridge_stop_playback(playback);
    }
    // The asynchronous stops have gone through once a synchronous one returns.
    const int64_t last = bridge_start_live("127.0.0.1", port, recorderUser, recorderPassword, 0, 3);
    ASSERT_GT(last, 0);
    bridge_stop_live(last);
}

} // namespace
