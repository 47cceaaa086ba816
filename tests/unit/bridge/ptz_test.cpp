// Pan-tilt-zoom: the parameters each kind of command carries, the answer,
// and what a bad handle does.

#include "bridge_test_support.h"

#include <gmock/gmock.h>

using namespace bridgetest;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {
std::string n(long long value) {
    return std::to_string(value);
}
} // namespace

// Logs in to one recorder for each test and empties the journal afterwards, so a test sees only
// the calls it causes itself.
class Ptz : public BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        _login = bridge_ptz_login("10.0.0.9", 37777, "admin", "pw");
        ASSERT_GT(_login, 0);
        EXPECT_THAT(journal(), ElementsAre("CLIENT_LoginEx2 10.0.0.9:37777 admin/pw mode=0"));
        EXPECT_EQ(_login, mock_get("last_login")) << "the recorder's own handle";
        mock_clear_journal();
    }
    // Runs even when an assertion in SetUp failed. A refused login leaves 0 or a negative handle
    // here, and logging that out does nothing. The logout comes before the base class takes down
    // its part.
    void TearDown() override {
        bridge_ptz_logout(_login);
        BridgeTest::TearDown();
    }
    int64_t _login = 0;
};

// Movements (commands below 10) carry the speed and the caller's stop flag;
// preset commands carry the preset number and never stop.
TEST_F(Ptz, CommandKindDecidesWhatIsSent) {
    struct Case {
        // Speed and preset differ in every row, so p2 shows which of the two was sent.
        int32_t command, speed, stop, preset;
        const char* sent; // after "h=<login> ch=2 "
    };
    // Commands 9 and 10 sit on either side of the limit: 9 sends its speed 2 and the stop flag, 10
    // sends its preset 3 and stop=0 although the caller passed 1. A stop of 5 is sent as 1, and a
    // negative command counts as a movement.
    const Case cases[] = {
        {10, 7, 1, 3, "cmd=10 p1=0 p2=3 p3=0 stop=0"}, {4, 5, 0, 9, "cmd=4 p1=0 p2=5 p3=0 stop=0"},
        {4, 5, 1, 9, "cmd=4 p1=0 p2=5 p3=0 stop=1"},   {9, 2, 1, 8, "cmd=9 p1=0 p2=2 p3=0 stop=1"},
        {0, 8, 5, 0, "cmd=0 p1=0 p2=8 p3=0 stop=1"},   {11, 3, 0, 12, "cmd=11 p1=0 p2=12 p3=0 stop=0"},
        {-1, 6, 1, 4, "cmd=-1 p1=0 p2=6 p3=0 stop=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        mock_clear_journal();
        EXPECT_EQ(bridge_ptz(_login, 2, c.command, c.speed, c.stop, c.preset), 1);
        EXPECT_THAT(journal(), ElementsAre("CLIENT_DHPTZControlEx h=" + n(_login) + " ch=2 " + c.sent));
        // The call is made from the test's thread, yet the recorder must be reached on SdkThread.
        EXPECT_THAT(journalThreads(), ElementsAre("SdkThread"));
    }
}

TEST_F(Ptz, AnswerIsWhetherTheRecorderAccepted) {
    // Any nonzero answer counts as accepted, so 7 becomes 1 and is not passed on as it is.
    for (const auto& [recorder, answer] : {std::pair{1LL, 1}, std::pair{0LL, 0}, std::pair{7LL, 1}}) {
        mock_set("ptz_result", recorder);
        EXPECT_EQ(bridge_ptz(_login, 1, vendor::ptzLeft, 4, 0, 0), answer)
            << "recorder answered " << recorder;
    }
}

TEST_F(Ptz, BadHandleIsNotSentAndIsLogged) {
    for (int64_t handle : {0LL, -1LL, -77LL}) {
        SCOPED_TRACE(handle);
        mock_clear_journal();
        // Starts at -1 so that the 0 checked below can only come from the call.
        int32_t answer = -1;
        const auto log = stderrOf([&] { answer = bridge_ptz(handle, 1, vendor::ptzUp, 4, 0, 0); });
        EXPECT_EQ(answer, 0);
        EXPECT_THAT(journal(), IsEmpty());
        EXPECT_THAT(log, Contains("[BRIDGE]   PTZ no fn or bad handle"));
    }
}

TEST_F(Ptz, LogoutOfABadHandleDoesNothingAtAll) {
    // Unlike a command on such a handle, the logout does not even write a log line.
    for (int64_t handle : {-1LL, 0LL}) {
        const auto log = stderrOf([&] { bridge_ptz_logout(handle); });
        EXPECT_THAT(log, IsEmpty()) << "handle " << handle;
    }
    EXPECT_THAT(journal(), IsEmpty());

    // A second login is used for the real logout, because TearDown still has to log out the
    // fixture's own.
    const int64_t other = bridge_ptz_login("10.0.0.8", 37777, "admin", "pw");
    mock_clear_journal();
    const auto log = stderrOf([&] { bridge_ptz_logout(other); });
    EXPECT_THAT(journal(), ElementsAre("CLIENT_Logout h=" + n(other)));
    EXPECT_THAT(log, ElementsAre("[BRIDGE] ptz_logout handle=" + n(other)));
}

TEST_F(Ptz, RefusedLoginAnswersTheRecordersValue) {
    // Both values come back unchanged, and both are handles that bridge_ptz and bridge_ptz_logout
    // turn away, so a caller can pass a refused login on without harm. SetUp has already logged in
    // by the time the mock starts refusing.
    for (long long refused : {0LL, -1LL}) {
        mock_set("login_result", refused);
        EXPECT_EQ(bridge_ptz_login("10.0.0.9", 37777, "admin", "bad"), refused);
    }
}

// The application hands over what it has; a missing text is an empty one for
// the PTZ login as for the stream starts, never a null pointer for the vendor.
TEST_F(Ptz, MissingTextsReachTheRecorderAsEmptyOnes) {
    struct Case {
        const char *address, *user, *password;
        const char* sent;
    };
    // The journal writes address:port, then user/password, so three missing texts leave just
    // ":37777 /". The other rows leave out one text each, which shows that the rest stay in their
    // places.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, "CLIENT_LoginEx2 :37777 / mode=0"},
        {"10.0.0.9", nullptr, "pw", "CLIENT_LoginEx2 10.0.0.9:37777 /pw mode=0"},
        {"10.0.0.9", "admin", nullptr, "CLIENT_LoginEx2 10.0.0.9:37777 admin/ mode=0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        // The three ways in have to produce the same login line. Each login or start is undone at
        // once, so no stream or login is left for the next round, and callsTo() leaves out the
        // other calls that starting and stopping make.
        for (const char* how : {"ptz", "live", "playback"}) {
            SCOPED_TRACE(how);
            mock_clear_journal();
            const std::string kind = how;
            if (kind == "ptz") {
                bridge_ptz_logout(bridge_ptz_login(c.address, 37777, c.user, c.password));
            } else if (kind == "live") {
                bridge_stop_live(bridge_start_live(c.address, 37777, c.user, c.password, 1, 0));
            } else {
                bridge_stop_playback(bridge_start_playback(c.address, 37777, c.user, c.password, 1, 2024, 1,
                                                           1, 0, 0, 0, 2024, 1, 1, 1, 0, 0));
            }
            EXPECT_THAT(callsTo("CLIENT_LoginEx2"), ElementsAre(c.sent));
        }
    }
}
