// Playback speed: the recorder call each library generation offers, and the
// decoder's speed, which follows once the decoder is open.

#include "bridge_test_support.h"

#include <gmock/gmock.h>

using namespace bridgetest;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

std::string n(long long value) {
    return std::to_string(value);
}

// The journal's calls to the recorder's speed functions.
std::vector<std::string> recorderSpeedCalls() {
    std::vector<std::string> calls;
    for (const std::string& line : journal())
        if (line.rfind("CLIENT_", 0) == 0)
            calls.push_back(line);
    return calls;
}

} // namespace

class SpeedEx : public BridgeTest {};

TEST_F(SpeedEx, RecorderAndDecoderGetTheFactor) {
    struct Case {
        int32_t speed;
        const char* factor;
    };
    const StartedStream s = startPlayback();
    const auto id = static_cast<int32_t>(s.id);
    // The speed is a percentage: 200 / 100 gives 2.00 and 25 / 100 gives 0.25. Zero and negative
    // values fall back to normal speed, 1.00, and are still sent and answered with 1.
    for (const Case& c : {Case{200, "2.00"}, Case{50, "0.50"}, Case{100, "1.00"}, Case{1600, "16.00"},
                          Case{25, "0.25"}, Case{0, "1.00"}, Case{-100, "1.00"}}) {
        SCOPED_TRACE("speed " + n(c.speed));
        mock_clear_journal();
        EXPECT_EQ(bridge_playback_speed(id, c.speed), 1);
        // The decoder is set before the recorder, and both get the same factor.
        EXPECT_THAT(journal(),
                    ElementsAre("PLAY_SetPlaySpeed port=" + n(s.port) + " factor=" + c.factor,
                                "CLIENT_SetPlayBackSpeedEx h=" + n(s.handle) + " factor=" + c.factor));
    }
}

TEST_F(SpeedEx, EitherRefusalMakesTheAnswerZero) {
    const StartedStream s = startPlayback();
    const auto id = static_cast<int32_t>(s.id);
    mock_set("speed_result", 0);
    EXPECT_EQ(bridge_playback_speed(id, 200), 0) << "recorder refused";
    // Takes back the recorder's refusal, so that the second half tests the decoder's alone, and
    // empties the journal for the check at the end.
    mock_reset();
    mock_set("play_speed_result", 0);
    EXPECT_EQ(bridge_playback_speed(id, 200), 0) << "decoder refused";
    EXPECT_THAT(journal(), Contains("CLIENT_SetPlayBackSpeedEx h=" + n(s.handle) + " factor=2.00"))
        << "the recorder is asked even so";
}

class DecoderSpeed : public BridgeTest {};

TEST_F(DecoderSpeed, SpeedSetBeforeTheDecoderOpensIsAppliedWithTheFirstBlock) {
    mock_set("open_refusals", 1);
    const StartedStream s = startPlayback();
    const auto id = static_cast<int32_t>(s.id);
    mock_clear_journal();
    mock_set("play_speed_result", 0); // would refuse, if it were asked now
    EXPECT_EQ(bridge_playback_speed(id, 400), 1) << "a decoder not yet open cannot refuse";
    EXPECT_THAT(journal(), ElementsAre("CLIENT_SetPlayBackSpeedEx h=" + n(s.handle) + " factor=4.00"));

    mock_clear_journal();
    const std::vector<uint8_t> block(64, 0x17);
    // play_speed_result is still 0 here, as clearing the journal keeps the settings. A decoder
    // that refuses the speed while opening therefore does not keep the block from being taken.
    EXPECT_EQ(mock_feed_playback(s.handle, vendor::dataTypeStream, block.data(), 64), 1);
    const std::string port = n(s.port);
    const std::vector<std::string> calls = journal();
    const auto play = std::find(calls.begin(), calls.end(), "PLAY_Play port=" + port);
    ASSERT_NE(play, calls.end());
    // Only the calls after PLAY_Play are compared. The speed has to come between it and the first
    // PLAY_InputData, so that the first block already runs at 4.00.
    EXPECT_THAT(std::vector<std::string>(play + 1, calls.end()),
                ElementsAre("PLAY_SetPlaySpeed port=" + port + " factor=4.00",
                            "PLAY_InputData port=" + port + " size=64"));
}

class SpeedLevel : public BridgeTest {};

TEST_F(SpeedLevel, SpeedIsTurnedIntoTheRecordersLevel) {
    struct Case {
        int32_t speed;
        int level;
    };
    const StartedStream s = startPlayback();
    const auto id = static_cast<int32_t>(s.id);
    // The rows test both sides of each limit. Up to 50 is level -1 and 51 to 149 is level 0; the
    // next levels begin at 150, 300, 600, 1200 and 2400, and 5 is the highest. So 299 still gives
    // 1 and 300 gives 2. Zero and negative speeds end up at -1 here, not at normal speed as they
    // do with the factor.
    for (const Case& c :
         {Case{0, -1}, Case{50, -1}, Case{51, 0}, Case{100, 0}, Case{149, 0}, Case{150, 1}, Case{200, 1},
          Case{299, 1}, Case{300, 2}, Case{400, 2}, Case{599, 2}, Case{600, 3}, Case{1199, 3}, Case{1200, 4},
          Case{2399, 4}, Case{2400, 5}, Case{9999, 5}, Case{-50, -1}}) {
        SCOPED_TRACE("speed " + n(c.speed));
        mock_clear_journal();
        EXPECT_EQ(bridge_playback_speed(id, c.speed), 1);
        // The decoder is set too, but those calls are filtered out; exactly one recorder call may
        // remain.
        EXPECT_THAT(recorderSpeedCalls(),
                    ElementsAre("CLIENT_SetPlayBackSpeed h=" + n(s.handle) + " level=" + n(c.level)));
    }
    mock_set("speed_result", 0);
    EXPECT_EQ(bridge_playback_speed(id, 200), 0);
}

// These recorder calls carry no value, they only step faster or slower. Each change therefore
// begins with CLIENT_NormalPlayBack, so that the steps count from normal speed and not from
// whatever was set before.
class SpeedLegacy : public BridgeTest {};

TEST_F(SpeedLegacy, OnlyDoubleHalfAndQuadrupleSpeedsAreReachable) {
    struct Case {
        int32_t speed;
        std::vector<std::string> calls; // after CLIENT_NormalPlayBack
        int32_t answer;
    };
    const StartedStream s = startPlayback();
    const auto id = static_cast<int32_t>(s.id);
    const std::string h = " h=" + n(s.handle);
    // One fast step doubles the speed, so 400 takes two of them and 50 takes one slow step. For
    // 300 and 800 no step is sent: the recorder is left at normal speed and the answer is 0.
    const std::vector<Case> cases = {
        {100, {}, 1},
        {200, {"CLIENT_FastPlayBack" + h}, 1},
        {400, {"CLIENT_FastPlayBack" + h, "CLIENT_FastPlayBack" + h}, 1},
        {50, {"CLIENT_SlowPlayBack" + h}, 1},
        {300, {}, 0},
        {800, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("speed " + n(c.speed));
        mock_clear_journal();
        EXPECT_EQ(bridge_playback_speed(id, c.speed), c.answer);
        std::vector<std::string> expected = {"CLIENT_NormalPlayBack" + h};
        expected.insert(expected.end(), c.calls.begin(), c.calls.end());
        EXPECT_THAT(recorderSpeedCalls(), ElementsAreArray(expected));
    }
}

TEST_F(SpeedLegacy, QuadrupleSpeedAnswersWhatTheSecondStepAnswered) {
    const StartedStream s = startPlayback();
    const auto id = static_cast<int32_t>(s.id);
    // The single refusal hits the first of the two fast steps; the second is accepted and gives
    // the answer.
    mock_set("fast_refusals", 1);
    EXPECT_EQ(bridge_playback_speed(id, 400), 1) << "the first step's refusal does not decide";
    // The earlier refusal is used up, so it is set again. Double speed has just one fast step, and
    // here its refusal does decide.
    mock_set("fast_refusals", 1);
    EXPECT_EQ(bridge_playback_speed(id, 200), 0);
    // From here every step is refused, so the last step fails for quadruple as well as for half
    // speed.
    mock_set("speed_result", 0);
    EXPECT_EQ(bridge_playback_speed(id, 400), 0);
    EXPECT_EQ(bridge_playback_speed(id, 50), 0);
}
