// Loading the vendor libraries, starting SdkThread, and what every export
// answers while the bridge is not running.

#include "bridge_test_support.h"

#include <gmock/gmock.h>

using namespace bridgetest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

// Matches the whole line, not a part of it. "[BRIDGE] FAIL load dhnetsdk" is therefore not found
// in a log that holds only "[BRIDGE] FAIL load dhnetsdk (functions missing)", which keeps the two
// failures apart although both answer -1.
bool logged(const std::vector<std::string>& log, const std::string& line) {
    return std::find(log.begin(), log.end(), line) != log.end();
}

} // namespace

TEST(BeforeInit, EveryExportAnswersNotInitialisedAndNothingIsLoaded) {
    // Libraries loaded by an earlier test would make the loadedFromHere checks below fail, so the
    // test runs only in a fresh process.
    if (bridgeInitialisedBefore())
        GTEST_SKIP() << "needs a process in which bridge_init has not run yet";
    mock_reset();
    expectNotInitialisedAnswers();
    EXPECT_EQ(bridge_get_last_error(), -1) << "no network library yet";
    // Cleanup without a preceding init must do nothing, so the checks on files and threads come
    // after it.
    bridge_cleanup();
    EXPECT_FALSE(loadedFromHere(netsdkFile));
    EXPECT_FALSE(loadedFromHere(playFile));
    EXPECT_FALSE(loadedFromHere(dhplayFile));
    EXPECT_EQ(threadsNamed("SdkThread"), 0);
}

TEST(FullInit, StartsSdkThreadWhichInitialisesTheNetworkLibrary) {
    mock_reset();
    ASSERT_EQ(initBridge(), 1);
    EXPECT_TRUE(loadedFromHere(netsdkFile));
    EXPECT_TRUE(loadedFromHere(playFile));
    // Checked outside the condition below: one worker must exist whether this test or an earlier
    // one started it.
    EXPECT_EQ(threadsNamed("SdkThread"), 1);
    if (!journal().empty()) { // empty when an earlier test of this process initialised it
        EXPECT_THAT(journal(), ElementsAre("CLIENT_Init", "CLIENT_SetConnectTime wait=5000 tries=1"));
        // One thread name per journal entry: both calls ran on the worker, not on the thread that
        // called bridge_init.
        EXPECT_THAT(journalThreads(), ElementsAre("SdkThread", "SdkThread"));
    }
}

TEST(FullInit, SecondInitAnswersAtOnceWithoutTouchingTheLibraries) {
    mock_reset();
    ASSERT_EQ(initBridge(), 1);
    // The init above may have been the first of the process, so its calls are dropped and only the
    // second init is judged.
    mock_clear_journal();
    int32_t answer = 0;
    const auto log = stderrOf([&] { answer = bridge_init(); });
    EXPECT_EQ(answer, 1);
    EXPECT_THAT(journal(), IsEmpty());
    EXPECT_THAT(log, IsEmpty());
    EXPECT_EQ(threadsNamed("SdkThread"), 1) << "no second worker";
}

TEST(FullInit, RefusedClientInitLeavesTheBridgeStoppedUntilAnInitSucceeds) {
    // A running bridge answers 1 without calling CLIENT_Init, so the refusal set below would never
    // be reached.
    if (bridgeInitialisedBefore())
        bridge_cleanup();
    mock_reset();
    mock_set("init_result", 0);
    EXPECT_EQ(bridge_init(), -6);
    EXPECT_THAT(journal(), ElementsAre("CLIENT_Init")) << "no SetConnectTime after a failed CLIENT_Init";
    EXPECT_EQ(journalThreads(), std::vector<std::string>{"SdkThread"});
    expectNotInitialisedAnswers();

    // Only the journal is cleared here. A mock_reset would also take back init_result = 0, and the
    // second attempt has to be refused as well.
    mock_clear_journal();
    EXPECT_EQ(bridge_init(), -6) << "a failure is not remembered as success";
    EXPECT_THAT(journal(), ElementsAre("CLIENT_Init"));

    mock_reset();
    const long long logins = mock_get("open_logins");
    ASSERT_EQ(initBridge(), 1);
    // Needs no check for an empty journal: the bridge is known to be stopped here, so this init
    // must make both calls.
    EXPECT_THAT(journal(), ElementsAre("CLIENT_Init", "CLIENT_SetConnectTime wait=5000 tries=1"));
    EXPECT_TRUE(eventually([] { return threadsNamed("SdkThread") == 1; })) << "only the new worker runs";
    // A complete start and stop shows that the new worker really serves requests after two refused
    // inits.
    const int64_t id = bridge_start_live("10.0.0.1", 37777, "admin", "pw", 1, 0);
    EXPECT_GE(id, 1);
    bridge_stop_live(id);
    EXPECT_EQ(mock_get("open_logins"), logins);
}

TEST(FullInit, CleanupEndsSdkThreadAndInitStartsANewOne) {
    mock_reset();
    ASSERT_EQ(initBridge(), 1);
    mock_clear_journal();
    bridge_cleanup();
    EXPECT_THAT(journal(), ElementsAre("CLIENT_Cleanup"));
    // Polled, so the thread need not be gone at the moment bridge_cleanup returns.
    EXPECT_TRUE(eventually([] { return threadsNamed("SdkThread") == 0; }));
    expectNotInitialisedAnswers();

    ASSERT_EQ(initBridge(), 1);
    EXPECT_THAT(journal(), ElementsAre("CLIENT_Init", "CLIENT_SetConnectTime wait=5000 tries=1"));
    const long long logins = mock_get("open_logins");
    const int64_t id = bridge_start_live("10.0.0.1", 37777, "admin", "pw", 1, 0);
    EXPECT_GE(id, 1);
    bridge_stop_live(id);
    EXPECT_EQ(mock_get("open_logins"), logins);
}

TEST(DhplayInit, FallsBackToDhplayWhenLibplayIsMissing) {
    mock_reset();
    ASSERT_EQ(initBridge(), 1);
    EXPECT_TRUE(loadedFromHere(dhplayFile));
    // Together with the line above this shows which of the two play libraries was taken, since
    // init answers 1 with either.
    EXPECT_FALSE(loadedFromHere(playFile));
}

TEST(BothPlayInit, PrefersLibplay) {
    mock_reset();
    ASSERT_EQ(initBridge(), 1);
    EXPECT_TRUE(loadedFromHere(playFile));
    EXPECT_FALSE(loadedFromHere(dhplayFile));
}

// Variants whose libraries cannot carry the bridge: init fails the same way
// every time, starts no worker, and the exports keep their stopped answers.
struct LoadFailure {
    int32_t answer;
    const char* logLine;
};

void expectLoadFailure(const LoadFailure& expected) {
    mock_reset();
    // The second attempt shows that a failed load leaves nothing behind that changes the next
    // answer or its log line.
    for (int attempt = 0; attempt < 2; ++attempt) {
        int32_t answer = 0;
        const auto log = stderrOf([&] { answer = bridge_init(); });
        EXPECT_EQ(answer, expected.answer) << "attempt " << attempt;
        EXPECT_TRUE(logged(log, expected.logLine)) << "attempt " << attempt;
    }
    // This matters most when only the play library fails: the network library must not be
    // initialised before both are usable.
    EXPECT_THAT(callNames(), Not(::testing::Contains("CLIENT_Init")));
    // Checked at once, without polling, because no worker may have been started at all.
    EXPECT_EQ(threadsNamed("SdkThread"), 0);
    expectNotInitialisedAnswers();
}

TEST(NoNetsdkInit, AnswersMinusOne) {
    expectLoadFailure({-1, "[BRIDGE] FAIL load dhnetsdk"});
    EXPECT_FALSE(loadedFromHere(playFile)) << "the play library is not needed once the network one failed";
    EXPECT_EQ(bridge_get_last_error(), -1);
}

TEST(NoPlayInit, AnswersMinusTwo) {
    expectLoadFailure({-2, "[BRIDGE] FAIL load play.dll"});
}

TEST(IncompleteNetsdkInit, MissingRealPlayIsALoadFailure) {
    // The answer is the same -1 as for an absent library; only the suffix of the log line tells
    // the two apart.
    expectLoadFailure({-1, "[BRIDGE] FAIL load dhnetsdk (functions missing)"});
}

TEST(IncompletePlayInit, MissingInputDataIsALoadFailure) {
    expectLoadFailure({-2, "[BRIDGE] FAIL load play.dll (functions missing)"});
}

TEST(MinimalInit, RunsWithoutAnyOptionalFunction) {
    mock_reset();
    ASSERT_EQ(initBridge(), 1);
    if (!journal().empty()) { // empty when an earlier test of this process initialised it
        EXPECT_THAT(journal(), ElementsAre("CLIENT_Init")) << "SetConnectTime is absent";
    }
    // The bridge is running here, yet the answer is the same -1 as without a network library.
    EXPECT_EQ(bridge_get_last_error(), -1);
    bridge_cleanup(); // without CLIENT_Cleanup
    // The worker has to end even though there is no vendor cleanup call to make.
    EXPECT_TRUE(eventually([] { return threadsNamed("SdkThread") == 0; }));
    EXPECT_EQ(initBridge(), 1);
}
