// A stream's recorder going away: the network library reports the login's
// connection closed on one of its threads, and bridge_get_stream_state
// answers lost for exactly the streams of that login.

#include "bridge_test_support.h"

#include <gmock/gmock.h>

#include <chrono>
#include <thread>

using namespace bridgetest;
using ::testing::Contains;

namespace {
int32_t stateOf(const StartedStream& s) {
    return bridge_get_stream_state(static_cast<int32_t>(s.id));
}
} // namespace

class StreamState : public BridgeTest {};

TEST_F(StreamState, DisconnectMarksExactlyTheStreamsOfThatLoginLost) {
    // Each start makes its own login, even though all three streams use the same address, so only
    // the login handle can tell them apart. The PTZ login adds one that has no stream.
    const StartedStream first = startLive(1);
    const StartedStream second = startLive(2);
    const StartedStream recorded = startPlayback(3);
    const int64_t ptz = bridge_ptz_login("10.0.0.7", 37777, "admin", "pw");
    for (const StartedStream* s : {&first, &second, &recorded})
        EXPECT_EQ(stateOf(*s), BRIDGE_STREAM_ALIVE);

    // The three states are those after the step. They build up, since a lost stream stays lost in
    // the steps that follow.
    struct Step {
        const char* what;
        int64_t login;
        const char* logLine;
        int32_t first, second, recorded;
    };
    // Step keeps bare pointers to these texts, so the strings have to be variables that outlive
    // the loop. The number after lost= counts the streams that belonged to the login.
    const std::string firstLine =
        "[BRIDGE] disconnected login=" + std::to_string(first.login) + " 10.0.0.1:37777 lost=1";
    const std::string ptzLine =
        "[BRIDGE] disconnected login=" + std::to_string(ptz) + " 10.0.0.7:37777 lost=0";
    const std::string recordedLine =
        "[BRIDGE] disconnected login=" + std::to_string(recorded.login) + " 10.0.0.1:37777 lost=1";
    const Step steps[] = {
        {"the first live stream's login", first.login, firstLine.c_str(), BRIDGE_STREAM_LOST,
         BRIDGE_STREAM_ALIVE, BRIDGE_STREAM_ALIVE},
        {"a PTZ login, which has no stream", ptz, ptzLine.c_str(), BRIDGE_STREAM_LOST, BRIDGE_STREAM_ALIVE,
         BRIDGE_STREAM_ALIVE},
        {"the recorded stream's login", recorded.login, recordedLine.c_str(), BRIDGE_STREAM_LOST,
         BRIDGE_STREAM_ALIVE, BRIDGE_STREAM_LOST},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // ASSERT_EQ in a lambda leaves only the lambda, so the checks below run even if it fails.
        const auto log = stderrOf([&] { ASSERT_EQ(mock_disconnect(step.login), 1) << "no callback given"; });
        EXPECT_THAT(log, Contains(step.logLine));
        EXPECT_EQ(stateOf(first), step.first);
        EXPECT_EQ(stateOf(second), step.second);
        EXPECT_EQ(stateOf(recorded), step.recorded);
    }
    EXPECT_EQ(takeFrame(first.id).answer, 0) << "a lost stream is still there to be stopped";
    bridge_ptz_logout(ptz);
}

TEST_F(StreamState, UnknownAndStoppedStreamsAnswerUnknown) {
    for (int32_t id : {0, -1, 4242})
        EXPECT_EQ(bridge_get_stream_state(id), BRIDGE_STREAM_UNKNOWN) << id;

    const StartedStream stopped = startLive();
    bridge_stop_live(stopped.id);
    EXPECT_EQ(stateOf(stopped), BRIDGE_STREAM_UNKNOWN);

    // Being lost ends with the stop: the id then answers like one that never existed.
    const StartedStream lost = startPlayback();
    ASSERT_EQ(mock_disconnect(lost.login), 1);
    ASSERT_EQ(stateOf(lost), BRIDGE_STREAM_LOST);
    bridge_stop_playback(lost.id);
    EXPECT_EQ(stateOf(lost), BRIDGE_STREAM_UNKNOWN);

    const StartedStream leaving = startLive();
    // The asynchronous stop returns without waiting for the stream to be taken down, so the id has
    // to be given up in the call itself.
    bridge_stop_live_async(leaving.id);
    EXPECT_EQ(stateOf(leaving), BRIDGE_STREAM_UNKNOWN) << "from the moment its stop is asked";
}

// The recorder may go away while SdkThread is still opening the stream: the
// report comes before the stream has an id, and must not be lost with it.
TEST_F(StreamState, DisconnectDuringTheStartMarksTheNewStreamLost) {
    mock_set("disconnect_in_realplay", 1);
    const StartedStream opening = startLive();
    EXPECT_EQ(stateOf(opening), BRIDGE_STREAM_LOST);

    // The disconnect setting is still on, so this start gets its report and is then refused. That
    // leaves a report without a stream, which must not be applied to whichever stream starts next.
    mock_set("realplay_result", 0);
    EXPECT_EQ(bridge_start_live("10.0.0.1", 37777, "admin", "pw", 1, 0), BRIDGE_ERR_STREAM_REFUSED);

    mock_reset();
    const StartedStream next = startLive();
    const StartedStream recorded = startPlayback();
    EXPECT_EQ(stateOf(next), BRIDGE_STREAM_ALIVE) << "the report belonged to an earlier start";
    EXPECT_EQ(stateOf(recorded), BRIDGE_STREAM_ALIVE);
}

TEST_F(StreamState, DisconnectDuringOrAfterAStopIsHarmless) {
    // This stream is never stopped or disconnected; the last check uses it to show that the
    // reports for other logins left it alone.
    const StartedStream staying = startLive(1);
    openLiveDecoder(staying);

    // From inside the stop's logout, on SdkThread, with the stream already out of the table.
    const StartedStream stopping = startLive(2);
    mock_set("disconnect_in_logout", 1);
    bridge_stop_live(stopping.id);
    // Switched off again because the stops in the rounds below log out too, and there the reports
    // should come only from the other thread.
    mock_set("disconnect_in_logout", 0);
    EXPECT_EQ(stateOf(stopping), BRIDGE_STREAM_UNKNOWN);
    ASSERT_EQ(mock_disconnect(stopping.login), 1);
    EXPECT_EQ(stateOf(stopping), BRIDGE_STREAM_UNKNOWN) << "after the stop";

    // From the network library's own thread while SdkThread stops the stream.
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const StartedStream s = startLive(3);
        openLiveDecoder(s);
        // Twenty reports with pauses of at least 100 microseconds spread over 2 ms or more, so
        // across 50 rounds they can fall before, during and after the stop. The thread uses s by
        // reference and is joined before the round ends.
        std::thread network([&] {
            for (int i = 0; i < 20; ++i) {
                mock_disconnect(s.login);
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
        // Odd rounds use the stop that waits, even rounds the one that does not.
        if (round % 2)
            bridge_stop_live(s.id);
        else
            bridge_stop_live_async(s.id);
        // Checked while reports may still be coming in: a late one must not bring the stopped
        // stream back as lost.
        EXPECT_EQ(stateOf(s), BRIDGE_STREAM_UNKNOWN);
        network.join();
    }
    EXPECT_EQ(stateOf(staying), BRIDGE_STREAM_ALIVE) << "other logins are not touched";
}
