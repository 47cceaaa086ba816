// Ending the bridge: requests still waiting for SdkThread, stops that must
// still be carried out, and a host that exits without ending it at all.

#include "bridge_test_support.h"

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

using namespace bridgetest;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {
std::string n(long long value) {
    return std::to_string(value);
}
} // namespace

class Cleanup : public BridgeTest {};

TEST_F(Cleanup, QueuedAsynchronousStopsAreCarriedOutBeforeTheWorkerEnds) {
    const long long logins = mock_get("open_logins"), ports = mock_get("open_ports");
    std::vector<int64_t> streamLogins;
    for (int k = 0; k < 4; ++k) {
        const StartedStream s = k % 2 ? startPlayback() : startLive();
        streamLogins.push_back(s.login);
        bridge_stop_live_async(s.id);
    }
    bridge_cleanup();
    for (int64_t login : streamLogins)
        EXPECT_THAT(journal(), ::testing::Contains("CLIENT_Logout h=" + n(login)));
    EXPECT_EQ(mock_get("open_logins"), logins) << "a recorder login left behind";
    EXPECT_EQ(mock_get("open_ports"), ports);
    ASSERT_EQ(initBridge(), 1);
}

// Requests that SdkThread has not started when the bridge is ended get their
// failure answer at once instead of a recorder login for nobody, or a wait
// of 30 s for an answer that never comes; stops are still carried out. The
// playback stream is left open, as a host that ends the bridge may leave it:
// the stop at the end of the test is served by the next worker.
TEST_F(Cleanup, RequestsNotStartedYetAreAnsweredWithTheirFailure) {
    const StartedStream live = startLive();
    openLiveDecoder(live);
    const StartedStream playback = startPlayback();
    const auto playbackId = static_cast<int32_t>(playback.id);
    const int64_t ptz = bridge_ptz_login("10.0.0.9", 37777, "admin", "pw");
    mock_set("ptz_delay_ms", 300);
    int32_t busyAnswer = -1;
    std::thread busy([&] { busyAnswer = bridge_ptz(ptz, 1, vendor::ptzUp, 4, 0, 0); });
    ASSERT_TRUE(eventually([] { return !callsTo("CLIENT_DHPTZControlEx").empty(); }));
    mock_clear_journal();

    struct Queued {
        const char* what;
        std::function<int64_t()> call;
    };
    const Queued queued[] = {
        {"live start", [] { return bridge_start_live("10.0.0.1", 37777, "admin", "pw", 1, 0); }},
        {"playback start",
         [] {
             return bridge_start_playback("10.0.0.1", 37777, "admin", "pw", 1, 2024, 1, 1, 0, 0, 0, 2024, 1,
                                          1, 1, 0, 0);
         }},
        {"pause", [=] { return int64_t{bridge_playback_pause(playbackId, 1)}; }},
        {"speed", [=] { return int64_t{bridge_playback_speed(playbackId, 200)}; }},
        {"ptz", [=] { return int64_t{bridge_ptz(ptz, 1, vendor::ptzDown, 4, 0, 0)}; }},
    };
    std::vector<int64_t> answers(std::size(queued), -1);
    std::atomic<size_t> calling{0};
    std::vector<std::thread> callers;
    for (size_t i = 0; i < std::size(queued); ++i)
        callers.emplace_back([&, i] {
            ++calling;
            answers[i] = queued[i].call();
        });
    ASSERT_TRUE(eventually([&] { return calling == std::size(queued); }));
    std::this_thread::sleep_for(20ms); // most of them have posted by now
    bridge_stop_live_async(live.id);
    bridge_cleanup();
    busy.join();
    for (std::thread& t : callers)
        t.join();

    EXPECT_EQ(busyAnswer, 1) << "the command under way is finished";
    for (size_t i = 0; i < std::size(queued); ++i)
        EXPECT_EQ(answers[i], 0) << queued[i].what;
    EXPECT_THAT(journal(),
                ElementsAre("CLIENT_SetRealDataCallBackEx h=" + n(live.handle) + " cb=null flags=0x0",
                            "CLIENT_StopRealPlayEx h=" + n(live.handle), "PLAY_Stop port=" + n(live.port),
                            "PLAY_CloseStream port=" + n(live.port), "PLAY_ReleasePort port=" + n(live.port),
                            "CLIENT_Logout h=" + n(live.login), "CLIENT_Cleanup"))
        << "only the queued stop and the library's own cleanup";

    ASSERT_EQ(initBridge(), 1);
    bridge_ptz_logout(ptz);
}

// Callers that keep asking while the bridge is ended: whatever reached the
// worker's queue is answered, none waits 30 s for an answer that never comes.
TEST_F(Cleanup, EveryRequestPostedWhileTheWorkerEndsIsAnswered) {
    std::atomic<bool> stop{false};
    std::atomic<int> asking{0};
    std::vector<std::thread> callers;
    for (int k = 0; k < 4; ++k)
        callers.emplace_back([&] {
            ++asking;
            while (!stop)
                bridge_playback_speed(4242, 200); // an unknown stream: answered at once
            --asking;
        });
    ASSERT_TRUE(eventually([&] { return asking == 4; }));
    std::this_thread::sleep_for(20ms);
    bridge_cleanup();
    stop = true;
    EXPECT_TRUE(eventually([&] { return asking == 0; })) << "a caller still waits for its answer";
    for (std::thread& t : callers)
        t.join();
    ASSERT_EQ(initBridge(), 1);
}

// The host may exit without bridge_cleanup while streams are open and the
// vendor's threads deliver: nothing of the bridge may be torn down under them.
TEST(Exit, WithOpenStreamsAndWithoutCleanupTheProcessEndsCleanly) {
    const ChildRun run = runChild(executableFolder() + "/bridge_exit_child", 60);
    EXPECT_TRUE(run.ended) << "the child hangs at exit";
    EXPECT_TRUE(run.exitedNormally) << run.howItEnded;
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_THAT(run.log, Not(HasSubstr("Sanitizer")));
    if (::testing::Test::HasFailure())
        std::fputs(run.log.substr(run.log.size() > 20000 ? run.log.size() - 20000 : 0).c_str(), stderr);
}
