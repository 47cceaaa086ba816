// A library pair without any of the functions the bridge treats as optional.
// The stream suites run against it as well; these are the answers that
// differ from a complete pair.

#include "bridge_test_support.h"

#include <gmock/gmock.h>

using namespace bridgetest;
using ::testing::Contains;
using ::testing::IsEmpty;

class Minimal : public BridgeTest {};

TEST_F(Minimal, PtzAnswersZeroWithoutTheFunction) {
    const int64_t login = bridge_ptz_login("10.0.0.9", 37777, "admin", "pw");
    ASSERT_GT(login, 0);
    mock_clear_journal();
    int32_t answer = -1;
    const auto log = stderrOf([&] { answer = bridge_ptz(login, 1, vendor::ptzUp, 4, 0, 0); });
    EXPECT_EQ(answer, 0);
    EXPECT_THAT(log, Contains("[BRIDGE]   PTZ no fn or bad handle"));
    EXPECT_THAT(journal(), IsEmpty());
    bridge_ptz_logout(login);
}

TEST_F(Minimal, OnlyNormalSpeedIsReachableWithoutSpeedFunctions) {
    const StartedStream s = startPlayback();
    const auto id = static_cast<int32_t>(s.id);
    mock_clear_journal();
    EXPECT_EQ(bridge_playback_speed(id, 100), 1);
    for (int32_t speed : {200, 50, 400, 300})
        EXPECT_EQ(bridge_playback_speed(id, speed), 0) << "speed " << speed;
    EXPECT_THAT(journal(), IsEmpty());
}

TEST_F(Minimal, RefusedStartsAnswerAsUsualAndTheErrorIsMinusOne) {
    mock_set("login_result", 0);
    EXPECT_EQ(bridge_start_live("10.0.0.1", 37777, "admin", "bad", 1, 0), -2);
    EXPECT_EQ(bridge_get_last_error(), -1);
}
