// Playback by time: the calls of start and stop, a full decoder holding the
// recorder's delivery back, positions, pause, and opening the decoder late.

#include "bridge_test_support.h"

#include <gmock/gmock.h>

#include <thread>

using namespace bridgetest;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

std::string n(long long value) {
    return std::to_string(value);
}

// Hands one block to the playback's data callback as the recorder would and returns the callback's
// answer: 1 when the block was taken, 0 when it has to be offered again. The call lasts as long as
// the callback keeps retrying. The bytes are filler; the tests look only at size and type.
int32_t feed(const StartedStream& s, uint32_t size = 64, uint32_t type = vendor::dataTypeStream) {
    const std::vector<uint8_t> block(size, 0x17);
    return mock_feed_playback(s.handle, type, block.data(), size);
}

} // namespace

class Playback : public BridgeTest {};

TEST_F(Playback, StartAndStopMakeTheseCallsOnSdkThread) {
    // The twelve date and time parts are all different numbers, so two swapped arguments would
    // show in the CLIENT_PlayBackByTimeEx line.
    const int64_t id = track(bridge_start_playback("10.0.0.2", 37778, "op", "secret", 3, 2024, 5, 6, 7, 8, 9,
                                                   2025, 10, 11, 12, 13, 14));
    ASSERT_GE(id, 1);
    // The mock picks the handles and the port, so they are read back after the start to build the
    // expected lines.
    const std::string login = n(mock_get("last_login"));
    const std::string handle = n(mock_get("last_playback"));
    const std::string port = n(mock_get("last_port"));
    // The match fixes the order too: the decoder is open, configured and playing before the
    // recorder is asked to send, so a block that arrives at once finds it ready.
    EXPECT_THAT(journal(),
                ElementsAreArray(exportedOnly({
                    "CLIENT_LoginEx2 10.0.0.2:37778 op/secret mode=0",
                    "CLIENT_SetDeviceMode h=" + login + " mode=6 value=1",
                    "CLIENT_SetDeviceMode h=" + login + " mode=8 value=0",
                    "PLAY_GetFreePort",
                    "PLAY_SetStreamOpenMode port=" + port + " mode=1",
                    "PLAY_OpenStream port=" + port + " header=0 buffer=8388608",
                    "PLAY_SetDecodeThreadNum port=" + port + " n=2",
                    "PLAY_SetDelayTime port=" + port + " delay=800 threshold=1200",
                    "PLAY_SetDecCallBackEx port=" + port + " cb=set",
                    "PLAY_Play port=" + port,
                    "CLIENT_PlayBackByTimeEx h=" + login + " ch=3 2024-05-06 07:08:09 -> 2025-10-11 12:13:14",
                })));
    // Each() also passes on an empty list; the journal check before it is what shows that there
    // were calls.
    EXPECT_THAT(journalThreads(), ::testing::Each(std::string("SdkThread")));

    mock_clear_journal();
    bridge_stop_playback(id);
    // Taking down runs from the source to the decoder: the recorder stops sending first, then the
    // port is stopped, closed and released in that order, and the login goes last because the
    // playback was opened on it.
    EXPECT_THAT(journal(), ElementsAre("CLIENT_StopPlayBack h=" + handle, "PLAY_Stop port=" + port,
                                       "PLAY_CloseStream port=" + port, "PLAY_ReleasePort port=" + port,
                                       "CLIENT_Logout h=" + login));
    EXPECT_THAT(journalThreads(), ::testing::Each(std::string("SdkThread")));
}

// The callback holds a block the decoder refuses for up to 80 retries, then
// answers 0 and the recorder offers the same block again later, as it does
// here: the block is not lost, and its bytes count once, when it is taken.
TEST_F(Playback, RefusedBlocksAreRetriedEightyTimesThenOfferedAgainAndCountedOnce) {
    struct Case {
        int refusals;
        std::vector<int32_t> answers; // one per offer of the block
        size_t inputCalls;
    };
    const StartedStream s = startPlayback();
    uint64_t taken = 0;
    int handedBack = 0;
    // One offer makes at most 81 calls, the first try and 80 retries. With 80 refusals the 81st
    // call succeeds within one offer. With 81 the first offer is used up and the second succeeds
    // on call 82. With 200, two offers use up 162 refusals, the third meets the other 38 and
    // succeeds on its 39th call, 201 in all.
    for (const Case& c : {Case{0, {1}, 1}, Case{5, {1}, 6}, Case{80, {1}, 81}, Case{81, {0, 1}, 82},
                          Case{200, {0, 0, 1}, 201}}) {
        SCOPED_TRACE(std::to_string(c.refusals) + " refusals");
        // This empties the journal as well as the settings, so the PLAY_InputData calls are
        // counted per case. The stream itself stays up, which is why taken and handedBack run on
        // through all cases.
        mock_reset();
        mock_set("input_refusals", c.refusals);
        std::vector<int32_t> answers;
        const auto log = stderrOf([&] {
            // Plays the recorder's part by offering the block again after each 0. The limit of
            // five offers, where the cases need three at most, turns a block that is never taken
            // into a failed comparison instead of an endless loop.
            do
                answers.push_back(feed(s, 64));
            while (answers.back() == 0 && answers.size() < 5);
        });
        EXPECT_EQ(answers, c.answers);
        EXPECT_EQ(callsTo("PLAY_InputData").size(), c.inputCalls);
        // Added once per case and not per offer: the last case offers 64 bytes three times and
        // still adds 64, not 192.
        taken += 64;
        EXPECT_EQ(bridge_get_stream_bytes(static_cast<int32_t>(s.id)), taken)
            << "a block counts once, however often it is offered";
        // The last answer is the 1, so every offer before it was handed back. The number in the
        // log goes on over the life of the stream: the case with 81 refusals logs #1, the one with
        // 200 logs #2 and #3.
        for (size_t offer = 1; offer < answers.size(); ++offer) {
            ++handedBack;
            EXPECT_THAT(log, Contains(StartsWith("[BRIDGE]   PB InputData handed back #" + n(handedBack) +
                                                 " size=64")));
        }
        EXPECT_THAT(log, Not(Contains(::testing::HasSubstr("drop")))) << "no block was lost";
    }
    EXPECT_EQ(feed(s), 1) << "the stream goes on";
}

// A stop waits for a data callback in progress. One that is holding a block
// for a full decoder lets go at the stop, not after all of its retries.
TEST_F(Playback, StopEndsTheRetriesOfARefusedBlock) {
    const StartedStream s = startPlayback();
    mock_set("input_refusals", 1000);
    int32_t answer = -1;
    // feed() does not return while the callback is retrying, so it needs a thread of its own for
    // the stop to come in between.
    std::thread network([&] { answer = feed(s, 64); });
    // Three calls show that the callback is already in its retries. Stopping earlier could miss
    // the situation under test.
    EXPECT_TRUE(eventually([] { return callsTo("PLAY_InputData").size() >= 3; }));
    bridge_stop_playback(s.id);
    // The join has to come before answer is read, since the other thread writes it.
    network.join();
    EXPECT_EQ(answer, 0) << "not taken";
    EXPECT_LT(callsTo("PLAY_InputData").size(), 81u) << "the retries went on after the stop";
    EXPECT_THAT(callNames(), Contains("PLAY_ReleasePort"));
}

TEST_F(Playback, OnlyStreamDataIsCountedAndDecoded) {
    const StartedStream s = startPlayback();
    mock_clear_journal();
    // The answer has to be 1 even though nothing is done with the data, because 0 would ask the
    // recorder to offer the same block again.
    EXPECT_EQ(feed(s, 64, 1), 1) << "other data is taken and ignored";
    EXPECT_EQ(feed(s, 64, 0xFF), 1);
    EXPECT_THAT(journal(), IsEmpty());
    EXPECT_EQ(bridge_get_stream_bytes(static_cast<int32_t>(s.id)), 0u);
    EXPECT_EQ(feed(s, 64), 1);
    EXPECT_THAT(journal(), ElementsAre("PLAY_InputData port=" + n(s.port) + " size=64"));
    EXPECT_EQ(bridge_get_stream_bytes(static_cast<int32_t>(s.id)), 64u);
}

TEST_F(Playback, PositionIsTheLastReportedOne) {
    const StartedStream s = startPlayback();
    const auto id = static_cast<int32_t>(s.id);
    EXPECT_EQ(bridge_get_playback_pos(id), 0) << "nothing reported yet";
    struct Case {
        uint32_t delivered;
        int32_t position;
    };
    // The two vendor markers become -1 and -2, other values pass through unchanged up to the
    // largest int32_t. The plain values after the markers show that neither end nor error sticks:
    // the next report replaces it.
    for (const Case& c : {Case{1234, 1234}, Case{vendor::positionEnd, -1}, Case{vendor::positionError, -2},
                          Case{0x7FFFFFFF, 0x7FFFFFFF}, Case{0, 0}}) {
        ASSERT_EQ(mock_report_position(s.handle, 100000, c.delivered), 1);
        EXPECT_EQ(bridge_get_playback_pos(id), c.position) << "delivered " << c.delivered;
    }
    // An unknown id gets -99, which differs from end, error and the 0 of a stream with nothing
    // reported. A stopped stream's id is treated the same way below.
    EXPECT_EQ(bridge_get_playback_pos(id + 100), -99);
    bridge_stop_playback(s.id);
    EXPECT_EQ(bridge_get_playback_pos(id), -99);
    EXPECT_EQ(mock_report_position(s.handle, 100000, 5), 0) << "the recorder stopped reporting";
}

TEST_F(Playback, PauseAsksTheRecorder) {
    const StartedStream s = startPlayback();
    const auto id = static_cast<int32_t>(s.id);
    struct Case {
        int32_t pause;
        long long recorderAnswer;
        int sent;
        int32_t answer;
    };
    // Both directions are reduced to 0 or 1: a pause of 5 is sent as 1, and a recorder's answer of
    // 3 comes back as 1.
    for (const Case& c :
         {Case{1, 1, 1, 1}, Case{0, 1, 0, 1}, Case{5, 1, 1, 1}, Case{1, 0, 1, 0}, Case{0, 3, 0, 1}}) {
        SCOPED_TRACE("pause " + n(c.pause) + ", recorder answers " + n(c.recorderAnswer));
        mock_reset();
        mock_set("pause_result", c.recorderAnswer);
        EXPECT_EQ(bridge_playback_pause(id, c.pause), c.answer);
        EXPECT_THAT(journal(), ElementsAre("CLIENT_PausePlayBack h=" + n(s.handle) + " pause=" + n(c.sent)));
    }
}

TEST_F(Playback, ControlsOfLiveAndUnknownStreamsAnswerZeroWithoutCalls) {
    const StartedStream live = startLive();
    mock_clear_journal();
    for (int32_t id : {static_cast<int32_t>(live.id), 4242}) {
        EXPECT_EQ(bridge_playback_pause(id, 1), 0);
        EXPECT_EQ(bridge_playback_speed(id, 200), 0);
    }
    EXPECT_THAT(journal(), IsEmpty());
    // The live stream is found, so it answers 0 like a playback without a report, not the -99 of
    // an unknown id.
    EXPECT_EQ(bridge_get_playback_pos(static_cast<int32_t>(live.id)), 0);
}

TEST_F(Playback, DecoderThatCouldNotBeOpenedAtStartOpensWithTheFirstBlock) {
    // Only the first PLAY_OpenStream fails. The start still succeeds and keeps its port, but makes
    // no further decoder calls on it.
    mock_set("open_refusals", 1);
    const StartedStream s = startPlayback();
    EXPECT_THAT(callNames(), Not(Contains("PLAY_Play")));
    EXPECT_THAT(callNames(), Not(Contains("PLAY_SetDecCallBackEx")));
    const std::string port = n(s.port);

    mock_clear_journal();
    EXPECT_EQ(feed(s, 64), 1);
    // The late opening passes the block itself as header, hence 64 where the start has 0, and then
    // feeds the same block as data. The speed is set here as well, because it may have been
    // changed while the decoder was closed.
    EXPECT_THAT(journal(), ElementsAreArray(exportedOnly({
                               "PLAY_OpenStream port=" + port + " header=64 buffer=8388608",
                               "PLAY_SetDecodeThreadNum port=" + port + " n=2",
                               "PLAY_SetDelayTime port=" + port + " delay=800 threshold=1200",
                               "PLAY_SetDecCallBackEx port=" + port + " cb=set",
                               "PLAY_Play port=" + port,
                               "PLAY_SetPlaySpeed port=" + port + " factor=1.00",
                               "PLAY_InputData port=" + port + " size=64",
                           })));
    // A decoded picture that comes out as a frame shows that the callback set this late is
    // connected to the stream.
    const std::vector<uint8_t> yuv = picture(64, 48, 128, 128, 128);
    ASSERT_EQ(mock_decode(s.port, 64, 48, yuv.data(), static_cast<int32_t>(yuv.size())), 1);
    EXPECT_EQ(takeFrame(s.id).answer, 1);

    mock_clear_journal();
    bridge_stop_playback(s.id);
    EXPECT_THAT(journal(), Contains("PLAY_CloseStream port=" + port));
}

TEST_F(Playback, DecoderThatWouldNotPlayAtStartIsClosedAndOpensWithTheFirstBlock) {
    mock_set("play_refusals", 1);
    const StartedStream s = startPlayback();
    const std::string port = n(s.port);
    const std::vector<std::string> names = callNames();
    // The close has to be the very next call after the refused PLAY_Play, so that the port is free
    // to be opened again.
    const auto play = std::find(names.begin(), names.end(), "PLAY_Play");
    ASSERT_NE(play, names.end());
    EXPECT_EQ(*(play + 1), "PLAY_CloseStream");

    mock_clear_journal();
    EXPECT_EQ(feed(s, 64), 1);
    EXPECT_THAT(callsTo("PLAY_OpenStream"),
                ElementsAre("PLAY_OpenStream port=" + port + " header=64 buffer=8388608"));
    EXPECT_THAT(callsTo("PLAY_InputData"), ElementsAre("PLAY_InputData port=" + port + " size=64"));
}

// Same as at start: a decoder opened for the first block but refusing to
// play has to be closed, or every later block fails to open it again.
TEST_F(Playback, RefusedPlayOnTheFirstBlockClosesTheStreamSoTheNextBlockStartsOver) {
    mock_set("open_refusals", 1);
    const StartedStream s = startPlayback();
    const std::string port = n(s.port);
    // Set after the start, so the refusal is kept for the PLAY_Play that the first block triggers.
    mock_set("play_refusals", 1);
    mock_clear_journal();
    // The answer to this block is left open; what counts is that the stream gets closed.
    feed(s, 64);
    EXPECT_THAT(journal(), Contains("PLAY_CloseStream port=" + port)) << "after PLAY_Play refused";

    mock_clear_journal();
    EXPECT_EQ(feed(s, 64), 1);
    EXPECT_THAT(callsTo("PLAY_InputData"), ElementsAre("PLAY_InputData port=" + port + " size=64"))
        << "the second block opens the decoder and is played";
    EXPECT_EQ(misuse(), "");
}
