// Real-time streams: the calls of start and stop, what a refused start
// undoes, and which data reaches the decoder.

#include "bridge_test_support.h"

#include <gmock/gmock.h>

using namespace bridgetest;
using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {
// Journal lines are text while mock_get answers numbers; this joins the two in the expected lines.
std::string n(long long value) {
    return std::to_string(value);
}
} // namespace

class Live : public BridgeTest {};

TEST_F(Live, StartAndStopMakeTheseCallsOnSdkThread) {
    const int64_t id = track(bridge_start_live("10.0.0.1", 37777, "admin", "pw", 2, 1));
    ASSERT_GE(id, 1);
    // Handles and port are read back from the mock, so the expected lines also prove that each
    // call got the value an earlier call returned: the login goes to CLIENT_RealPlayEx, and its
    // result to the callback registration.
    const std::string login = n(mock_get("last_login"));
    const std::string realPlay = n(mock_get("last_realplay"));
    const std::string port = n(mock_get("last_port"));
    // The order is part of the contract. The port is ready before the recorder is asked for the
    // stream, and the data callback comes last because it needs the handle from CLIENT_RealPlayEx.
    // No decoder is opened yet, as that waits for the first data.
    EXPECT_THAT(journal(), ElementsAre("CLIENT_LoginEx2 10.0.0.1:37777 admin/pw mode=0", "PLAY_GetFreePort",
                                       "PLAY_SetStreamOpenMode port=" + port + " mode=0",
                                       "CLIENT_RealPlayEx h=" + login + " ch=2 type=1",
                                       "CLIENT_SetRealDataCallBackEx h=" + realPlay + " cb=set flags=0x1f"));
    EXPECT_THAT(journalThreads(), Each(std::string("SdkThread")));

    mock_clear_journal();
    bridge_stop_live(id);
    // The callback is removed first, so that no data is delivered into a stream that is being
    // taken down. The port goes only after the stream has stopped, and the logout comes last
    // because the stream belongs to that login.
    EXPECT_THAT(journal(), ElementsAre("CLIENT_SetRealDataCallBackEx h=" + realPlay + " cb=null flags=0x0",
                                       "CLIENT_StopRealPlayEx h=" + realPlay, "PLAY_ReleasePort port=" + port,
                                       "CLIENT_Logout h=" + login));
    EXPECT_THAT(journalThreads(), Each(std::string("SdkThread")));
    EXPECT_EQ(bridge_get_frame(static_cast<int32_t>(id), nullptr, nullptr, nullptr, nullptr), -1);

    mock_clear_journal();
    bridge_stop_live(id);
    // The id of a live stream is also given to the playback stop, which must find nothing either.
    bridge_stop_playback(id);
    EXPECT_THAT(journal(), IsEmpty()) << "a second stop finds nothing to stop";
}

TEST_F(Live, StopAfterDataAlsoClosesTheDecoder) {
    const StartedStream s = startLive();
    openLiveDecoder(s);
    mock_clear_journal();
    bridge_stop_live(s.id);
    // PLAY_Stop and PLAY_CloseStream appear only because data has opened the decoder; the stop of
    // a stream without data goes straight to PLAY_ReleasePort. Both must come before the port is
    // released.
    EXPECT_THAT(journal(),
                ElementsAre("CLIENT_SetRealDataCallBackEx h=" + n(s.handle) + " cb=null flags=0x0",
                            "CLIENT_StopRealPlayEx h=" + n(s.handle), "PLAY_Stop port=" + n(s.port),
                            "PLAY_CloseStream port=" + n(s.port), "PLAY_ReleasePort port=" + n(s.port),
                            "CLIENT_Logout h=" + n(s.login)));
}

TEST_F(Live, AsyncStopReleasesEverything) {
    // Taken before the start, so the count returns to this value only when the login of this
    // stream is gone.
    const long long logins = mock_get("open_logins");
    const StartedStream s = startLive();
    openLiveDecoder(s);
    bridge_stop_live_async(s.id);
    // The asynchronous stop may return before its work is done, hence the polling. The logout is
    // the last call of a stop, so once it has happened the stream and the port have been dealt
    // with too.
    EXPECT_TRUE(eventually([&] { return mock_get("open_logins") == logins; }));
    EXPECT_THAT(callsTo("CLIENT_Logout"), ElementsAre("CLIENT_Logout h=" + n(s.login)));
    EXPECT_EQ(bridge_get_frame(static_cast<int32_t>(s.id), nullptr, nullptr, nullptr, nullptr), -1);
}

TEST_F(Live, StopOfAnUnknownIdCallsNothing) {
    bridge_stop_live_async(9999);
    // The synchronous stop returns only when its own work is done. As it is queued behind the
    // asynchronous one, both have been handled when the journal is read; without it an empty
    // journal could just mean "not yet".
    bridge_stop_live(9998); // handled after the asynchronous one
    EXPECT_THAT(journal(), IsEmpty());
}

TEST_F(Live, OnlyStreamDataIsCountedAndReachesTheDecoder) {
    const StartedStream s = startLive();
    const auto stream = static_cast<int32_t>(s.id);
    const std::vector<uint8_t> block(100, 0x42);
    mock_clear_journal();
    // The feeds themselves are accepted with 1; it is the bridge that must drop these blocks
    // without counting them.
    for (uint32_t type : {1u, 2u, 3u, 0xFFu})
        ASSERT_EQ(mock_feed_live(s.handle, type, block.data(), 100), 1);
    EXPECT_EQ(bridge_get_stream_bytes(stream), 0u);
    EXPECT_THAT(journal(), IsEmpty()) << "no PLAY_OpenStream / PLAY_InputData for other data types";

    ASSERT_EQ(mock_feed_live(s.handle, vendor::dataTypeStream, block.data(), 100), 1);
    const std::string port = n(s.port);
    // The decoder is opened by the first stream block, and that block is used twice: as the header
    // of PLAY_OpenStream (header=100) and then as the first input (size=100). exportedOnly leaves
    // out the calls that the library variant under test does not have.
    EXPECT_THAT(journal(), ElementsAreArray(exportedOnly(
                               {"PLAY_OpenStream port=" + port + " header=100 buffer=2097152",
                                "PLAY_SetDecodeThreadNum port=" + port + " n=1",
                                "PLAY_SetDecCallBackEx port=" + port + " cb=set", "PLAY_Play port=" + port,
                                "PLAY_InputData port=" + port + " size=100"})));
    EXPECT_EQ(bridge_get_stream_bytes(stream), 100u);

    mock_clear_journal();
    ASSERT_EQ(mock_feed_live(s.handle, vendor::dataTypeStream, block.data(), 50), 1);
    // Other data types are still dropped once the decoder is open: 100 bytes from before plus
    // these 50 give 150, and the 100 bytes of type 1 add nothing.
    ASSERT_EQ(mock_feed_live(s.handle, 1, block.data(), 100), 1);
    EXPECT_THAT(journal(), ElementsAre("PLAY_InputData port=" + port + " size=50"));
    EXPECT_EQ(bridge_get_stream_bytes(stream), 150u);
    EXPECT_EQ(bridge_get_stream_bytes(9999), 0u);
}

TEST_F(Live, RefusedDecoderOpeningIsTriedAgainWithTheNextBlock) {
    const StartedStream s = startLive();
    const std::vector<uint8_t> block(100, 0x42);
    mock_set("open_refusals", 1);
    mock_clear_journal();
    ASSERT_EQ(mock_feed_live(s.handle, vendor::dataTypeStream, block.data(), 100), 1);
    // After the refusal nothing else is called: no settings, no PLAY_Play and no input for this
    // block.
    EXPECT_THAT(callNames(), ElementsAre("PLAY_OpenStream"));
    openLiveDecoder(s);
    // The journal has not been cleared since the refused block, so a count of one also shows that
    // this block was not kept and played later.
    EXPECT_EQ(callsTo("PLAY_InputData").size(), 1u);
}

// A decoder that opened but would not play must be closed again; otherwise
// the next block opens an open stream, which the play library refuses, and
// the stream stays dark for good.
TEST_F(Live, RefusedPlayClosesTheOpenedStreamSoTheNextBlockStartsOver) {
    const StartedStream s = startLive();
    const std::vector<uint8_t> block(100, 0x42);
    const std::string port = n(s.port);
    // One refusal only: the first block meets it, and the second finds a play library that accepts
    // again.
    mock_set("play_refusals", 1);
    mock_clear_journal();
    ASSERT_EQ(mock_feed_live(s.handle, vendor::dataTypeStream, block.data(), 100), 1);
    const std::vector<std::string> calls = journal();
    ASSERT_FALSE(calls.empty());
    EXPECT_THAT(calls, Contains("PLAY_CloseStream port=" + port)) << "after PLAY_Play refused";

    // Cleared so that the input checked below can only come from the second block.
    mock_clear_journal();
    ASSERT_EQ(mock_feed_live(s.handle, vendor::dataTypeStream, block.data(), 100), 1);
    EXPECT_THAT(callsTo("PLAY_InputData"), ElementsAre("PLAY_InputData port=" + port + " size=100"))
        << "the second block opens the decoder and is played";
    EXPECT_EQ(misuse(), "");
}

TEST_F(Live, TextArgumentsAreCutToTheRequestFieldsOnlyForStreams) {
    const std::string address(200, 'a'), user(100, 'u'), password(100, 'p');
    // The stream exports shorten 200 characters of address to 127, and 100 characters of user and
    // password to 63 each. The PTZ login passes the same texts on unshortened.
    const std::string cut = "CLIENT_LoginEx2 " + std::string(127, 'a') + ":37777 " + std::string(63, 'u') +
                            "/" + std::string(63, 'p') + " mode=0";
    const std::string whole = "CLIENT_LoginEx2 " + address + ":37777 " + user + "/" + password + " mode=0";

    track(bridge_start_live(address.c_str(), 37777, user.c_str(), password.c_str(), 1, 0));
    EXPECT_THAT(callsTo("CLIENT_LoginEx2"), ElementsAre(cut)) << "bridge_start_live";

    // Without this the login of the live stream would still be in the journal and the
    // single-element match would fail.
    mock_clear_journal();
    track(bridge_start_playback(address.c_str(), 37777, user.c_str(), password.c_str(), 1, 2024, 1, 1, 0, 0,
                                0, 2024, 1, 1, 1, 0, 0));
    EXPECT_THAT(callsTo("CLIENT_LoginEx2"), ElementsAre(cut)) << "bridge_start_playback";

    mock_clear_journal();
    const int64_t ptz = bridge_ptz_login(address.c_str(), 37777, user.c_str(), password.c_str());
    EXPECT_THAT(callsTo("CLIENT_LoginEx2"), ElementsAre(whole)) << "bridge_ptz_login";
    bridge_ptz_logout(ptz);
}

// Each refused start undoes what it did, answers its code and leaves the id
// counter where it was: the next stream gets the id right after the last one.
struct RefusedStart {
    // Also becomes the last part of the test name, so it must be unique within its list and hold
    // only letters, digits or underscores.
    const char* what;
    // Name of the mock setting that is put to 0 to make one step of the start fail.
    const char* setting;
    int64_t answer;
    std::vector<std::string> calls; // by name; those the variant lacks are left out
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RefusedStart. Without it a failing case would be printed as raw bytes.
void PrintTo(const RefusedStart& c, std::ostream* out) {
    *out << c.what << " (" << c.setting << " = 0)";
}

class LiveFailures : public BridgeTest, public ::testing::WithParamInterface<RefusedStart> {};

TEST_P(LiveFailures, UndoWhatTheyDidAndTakeNoId) {
    const RefusedStart& c = GetParam();
    // A successful start gives the id to compare with. The counts on the next line are taken after
    // it, so they include this stream and must be the same again after the refused start.
    const int64_t before = startLive().id;
    const long long logins = mock_get("open_logins"), ports = mock_get("open_ports");
    mock_set(c.setting, 0);
    mock_clear_journal();
    EXPECT_EQ(bridge_start_live("10.0.0.1", 37777, "admin", "pw", 1, 0), c.answer);
    EXPECT_THAT(callNames(), ElementsAreArray(exportedOnly(c.calls)));
    EXPECT_EQ(mock_get("open_logins"), logins);
    EXPECT_EQ(mock_get("open_ports"), ports);

    // Takes back the refusal so that the next start succeeds. If the first stream got id 7, this
    // one must get 8; a 9 would mean that the refused start had used up an id.
    mock_reset();
    EXPECT_EQ(startLive().id, before + 1);
}

// Each case fails one step later and so has more to undo: a refused login nothing, a missing port
// the login, a refused stream the port and then the login. CLIENT_GetLastError comes straight
// after the refused call, before the undo calls can change the error.
INSTANTIATE_TEST_SUITE_P(
    Live, LiveFailures,
    ::testing::Values(
        RefusedStart{"login", "login_result", -2, {"CLIENT_LoginEx2"}},
        RefusedStart{"port", "free_port", -3, {"CLIENT_LoginEx2", "PLAY_GetFreePort", "CLIENT_Logout"}},
        RefusedStart{"stream",
                     "realplay_result",
                     -6,
                     {"CLIENT_LoginEx2", "PLAY_GetFreePort", "PLAY_SetStreamOpenMode", "CLIENT_RealPlayEx",
                      "CLIENT_GetLastError", "PLAY_ReleasePort", "CLIENT_Logout"}}),
    [](const auto& info) { return std::string(info.param.what); });

class PlaybackFailures : public BridgeTest, public ::testing::WithParamInterface<RefusedStart> {};

TEST_P(PlaybackFailures, UndoWhatTheyDidAndTakeNoId) {
    const RefusedStart& c = GetParam();
    const int64_t before = startPlayback().id;
    const long long logins = mock_get("open_logins"), ports = mock_get("open_ports");
    // Playback opens its decoder before it asks the recorder for data, so a refused start can also
    // leave an open stream behind. A live start has none at that point.
    const long long streams = mock_get("open_streams");
    mock_set(c.setting, 0);
    mock_clear_journal();
    EXPECT_EQ(
        bridge_start_playback("10.0.0.1", 37777, "admin", "pw", 1, 2024, 1, 1, 0, 0, 0, 2024, 1, 1, 1, 0, 0),
        c.answer);
    EXPECT_THAT(callNames(), ElementsAreArray(exportedOnly(c.calls)));
    EXPECT_EQ(mock_get("open_logins"), logins);
    EXPECT_EQ(mock_get("open_ports"), ports);
    EXPECT_EQ(mock_get("open_streams"), streams);

    mock_reset();
    EXPECT_EQ(startPlayback().id, before + 1);
}

// In the last case PLAY_OpenStream to PLAY_Play precede CLIENT_PlayBackByTimeEx, so the undo needs
// PLAY_Stop and PLAY_CloseStream before the port is released. The two CLIENT_SetDeviceMode calls
// have no counterpart; they end with the login.
INSTANTIATE_TEST_SUITE_P(
    Playback, PlaybackFailures,
    ::testing::Values(RefusedStart{"login", "login_result", -2, {"CLIENT_LoginEx2"}},
                      RefusedStart{"port",
                                   "free_port",
                                   -3,
                                   {"CLIENT_LoginEx2", "CLIENT_SetDeviceMode", "CLIENT_SetDeviceMode",
                                    "PLAY_GetFreePort", "CLIENT_Logout"}},
                      RefusedStart{"stream",
                                   "playback_result",
                                   -6,
                                   {"CLIENT_LoginEx2", "CLIENT_SetDeviceMode", "CLIENT_SetDeviceMode",
                                    "PLAY_GetFreePort", "PLAY_SetStreamOpenMode", "PLAY_OpenStream",
                                    "PLAY_SetDecodeThreadNum", "PLAY_SetDelayTime", "PLAY_SetDecCallBackEx",
                                    "PLAY_Play", "CLIENT_PlayBackByTimeEx", "CLIENT_GetLastError",
                                    "PLAY_Stop", "PLAY_CloseStream", "PLAY_ReleasePort", "CLIENT_Logout"}}),
    [](const auto& info) { return std::string(info.param.what); });

class LastError : public BridgeTest {};

TEST_F(LastError, IsTheRecordersErrorOfTheRefusedStart) {
    mock_set("login_result", 0);
    mock_set("login_error", vendor::errBadCredentials);
    EXPECT_EQ(bridge_start_live("10.0.0.1", 37777, "admin", "bad", 1, 0), -2);
    EXPECT_EQ(bridge_get_last_error(), vendor::errBadCredentials);

    // Clears the login error, so the second answer cannot be a leftover of the first.
    mock_reset();
    mock_set("realplay_result", 0);
    mock_set("stream_error", vendor::errStreamRefused);
    EXPECT_EQ(bridge_start_live("10.0.0.1", 37777, "admin", "pw", 1, 0), -6);
    // The refused start has already released its port and logged out, and the recorder's error
    // must still be readable after that.
    EXPECT_EQ(bridge_get_last_error(), vendor::errStreamRefused);
}

class NoLastError : public BridgeTest {};

TEST_F(NoLastError, RefusedStartsStillAnswerAndTheErrorIsMinusOne) {
    // Both starts run inside one capture, and the two log lines differ by "PB", so each can be
    // told to come from its own start.
    std::vector<std::string> log = stderrOf([] {
        mock_set("realplay_result", 0);
        EXPECT_EQ(bridge_start_live("10.0.0.1", 37777, "admin", "pw", 1, 0), -6);
        mock_set("playback_result", 0);
        EXPECT_EQ(bridge_start_playback("10.0.0.1", 37777, "admin", "pw", 1, 2024, 1, 1, 0, 0, 0, 2024, 1, 1,
                                        1, 0, 0),
                  -6);
    });
    EXPECT_THAT(log, Contains("[BRIDGE]   FAIL lastErr=-1"));
    EXPECT_THAT(log, Contains("[BRIDGE]   PB FAIL lastErr=-1"));
    EXPECT_EQ(bridge_get_last_error(), -1);
}

class NoPlayback : public BridgeTest {};

TEST_F(NoPlayback, PlaybackIsRefusedBeforeAnythingIsAskedOfTheRecorder) {
    int64_t answer = 0;
    const auto log = stderrOf([&] {
        answer = bridge_start_playback("10.0.0.1", 37777, "admin", "pw", 1, 2024, 1, 1, 0, 0, 0, 2024, 1, 1,
                                       1, 0, 0);
    });
    EXPECT_EQ(answer, -10);
    // Not even a login is made: the missing function is noticed before the recorder is contacted,
    // so there is nothing to undo.
    EXPECT_THAT(journal(), IsEmpty());
    EXPECT_THAT(log, Contains("[BRIDGE] PlayBackByTimeEx not found"));
    EXPECT_THAT(log, Not(Contains(::testing::StartsWith("[BRIDGE] start_playback"))));
    EXPECT_GE(startLive().id, 1) << "live streams do not need the playback functions";
}
