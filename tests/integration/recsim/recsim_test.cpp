// kalvor-recsim over real TCP on loopback, spoken to in the raw protocol.

#include "recsim_client.h"
#include "sim_process.h"
#include "video_decoder.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <dirent.h>
#include <functional>
#include <map>
#include <sys/socket.h>
#include <thread>

using nlohmann::json;

namespace recsim::test {
namespace {

// Recorder 1 has 16 channels, recorder 2 has 8; both log in as "admin".
const std::string admin = "admin";
// The user name is the same for both recorders, so the password alone decides which one a login
// reaches; signIn() uses this one unless told otherwise.
const std::string q1Password = "nvr-q1-pass";
const std::string tdPassword = "nvr-td-pass";

// Kept small so the suite stays light; the defaults are measured by the benchmark.
constexpr int mainWidth = 640, mainHeight = 360, mainFps = 25;
// The sizes must match --main-size and --sub-size in simArgs(). No frame rate is passed there, so
// 25 and 15 have to equal what the simulator uses by itself; the picture counts and timestamps
// expected below are worked out from them.
constexpr int subWidth = 352, subHeight = 288, subFps = 15;

// Recorder 1's channels as the seed names them (zero-based on the wire).
const char* const gateName = "Cổng chính";         // channel 0, PTZ
// The names are drawn into the pictures, so a name that differs from the seed's makes the picture
// comparisons fail. sceneOf() takes the channel number counted from one: wire channel 1 is passed
// as 2.
const char* const cashierName = "Quầy thu ngân 1"; // channel 1, no PTZ
const char* const parkingName = "Bãi đỗ xe";       // channel 4, PTZ

// Below this the pictures are the same one after lossy coding; a wrong second
// on the clock or a wrong viewport is far above it.
constexpr double samePicture = 12;

// Unscoped on purpose of use: the values convert by themselves to the int32_t command that ptz()
// sends, so they are wire values and must not be renumbered.
enum PtzCode : int32_t { up = 0, down = 1, left = 2, right = 3, zoomIn = 4, zoomOut = 5, presetGoto = 10 };

// The comma expression sets the log level while statics are initialised, before any test runs, and
// yields true. Nothing reads the variable, hence maybe_unused.
[[maybe_unused]] const bool quietFfmpeg = (av_log_set_level(AV_LOG_ERROR), true);

// Port 0 leaves the choice of a free port to the system, so runs side by side do not collide;
// startedPort() reads the chosen one from the first line the simulator prints.
std::vector<std::string> simArgs() {
    // The directory macro is joined to the path as adjacent string literals, so the build must
    // define it as a quoted string.
    return {"--port",     "0",       "--seed",      KALVOR_SOURCE_DIR "/sim/server/seeds/default.json",
            "--sub-size", "352x288", "--main-size", "640x360"};
}

// Gives 0 both when the process does not start and when its first line is no number (atoi), so
// callers need only check for a port above 0.
int startedPort(SimProcess& process) {
    if (!process.start(KALVOR_BIN_DIR "/kalvor-recsim", simArgs()))
        return 0;
    return std::atoi(process.firstLine().c_str());
}

// The reverse of civilMillis(): 1709251195040 becomes 2024-02-29 23:59:55 and 40 ms. Meant for
// playback timestamps, which carry no zone; live ones are epoch times and go through localCivil().
// Expects a time from 1970 on, as division and remainder round toward zero.
scene::CivilTime civilAt(int64_t zonelessMs) {
    const std::time_t seconds = static_cast<std::time_t>(zonelessMs / 1000);
    std::tm tm{};
    // The UTC conversion applies no offset and no daylight saving, so the machine's zone cannot
    // shift the result.
    gmtime_r(&seconds, &tm);
    // tm counts years from 1900 and months from 0: 124 and 1 become 2024 and 2.
    return scene::CivilTime{tm.tm_year + 1900,
                            tm.tm_mon + 1,
                            tm.tm_mday,
                            tm.tm_hour,
                            tm.tm_min,
                            tm.tm_sec,
                            static_cast<int>(zonelessMs % 1000)};
}

// Without a view the scene is that of a camera at its home position, which is right for a channel
// that no PTZ command has moved since the last reset.
scene::SceneParams sceneOf(const char* name, int channelNumber, const char* caption,
                           scene::Viewport view = {}) {
    return scene::SceneParams{name, channelNumber, caption, view};
}

// The clock as per-character bands: a single wrong digit stands out in its
// band where it would drown in the mean over the whole clock.
double worstClockBand(const scene::I420Picture& a, const scene::I420Picture& b) {
    // The rectangle comes from the first picture alone. Should the second be too small to cover
    // it, meanLumaDifference() gives 255, so a wrong size shows up as a large difference and not
    // as a match.
    const scene::Rect clock = scene::clockRect(a.width, a.height);
    // Ten characters of date, one space and eight of time.
    constexpr int bands = 19; // "YYYY-MM-DD HH:MM:SS"
    double worst = 0;
    for (int i = 0; i < bands; ++i) {
        // Both edges are worked out from the full width instead of adding up a rounded band width,
        // so the bands join without gaps and the last ends exactly at the clock's edge. For a
        // clock 100 wide, band 0 covers 0 to 5, band 1 covers 5 to 10 and band 18 covers 94 to
        // 100.
        const int x0 = clock.x + clock.width * i / bands, x1 = clock.x + clock.width * (i + 1) / bands;
        worst = std::max(worst, meanLumaDifference(a, b, {x0, clock.y, x1 - x0, clock.height}));
    }
    return worst;
}

// The NAL unit types of an Annex-B packet, in order.
std::vector<int> nalTypes(const std::vector<uint8_t>& annexB) {
    std::vector<int> types;
    // Looks for the start code 00 00 01, which is also the tail of the four-byte form, so either
    // is found once. The low five bits of the next byte are the type: 0x67 gives 7 (SPS), 0x65
    // gives 5 (IDR slice). Writing i + 3 < size() keeps packets shorter than four bytes from
    // wrapping the unsigned subtraction.
    for (size_t i = 0; i + 3 < annexB.size(); ++i)
        if (annexB[i] == 0 && annexB[i + 1] == 0 && annexB[i + 2] == 1)
            types.push_back(annexB[i + 3] & 0x1f);
    return types;
}

// Measures over the first picture's area, so a second picture smaller than it gives 255.
double wholeDifference(const scene::I420Picture& a, const scene::I420Picture& b) {
    return meanLumaDifference(a, b, {0, 0, a.width, a.height});
}

// What a playback stream delivered up to its END (or until it broke off).
struct Delivery {
    // Runs parallel to `keys`: entry i of both belongs to packet i.
    std::vector<int64_t> timestamps;
    std::vector<bool> keys;
    std::vector<uint32_t> progress; // the delivered seconds, in order
    // The value of the last progress message; 0 when none came.
    uint32_t total = 0;
    // Stays empty when the stream broke off without an END, so comparing it with status 0 catches
    // a lost connection as well as a failed playback.
    std::optional<uint8_t> end;
    // Set only when the read stopped at an event of kind Unexpected; a plain close leaves it
    // false.
    bool unexpected = false;
};

// Reads `stream` to its END; `onPacket` sees every packet as it comes.
Delivery readToEnd(const Socket& stream,
                   const std::function<void(const StreamEvent&, size_t)>& onPacket = {}) {
    // Packets and progress messages are gathered in their order of arrival until something else
    // ends the loop. Payloads are not kept, so a caller that wants pictures has to decode them in
    // `onPacket`.
    Delivery d;
    while (true) {
        StreamEvent e = nextEvent(stream);
        if (e.kind == StreamEvent::Kind::Packet) {
            // Called before the timestamp is stored, so the size at this point is the packet's own
            // index, 0 for the first one read here. Packets the caller took from the stream
            // earlier are not counted.
            if (onPacket)
                onPacket(e, d.timestamps.size());
            d.timestamps.push_back(e.timestampMs);
            d.keys.push_back(e.keyFrame);
        } else if (e.kind == StreamEvent::Kind::Progress) {
            d.total = e.total;
            d.progress.push_back(e.delivered);
        } else if (e.kind == StreamEvent::Kind::End) {
            d.end = e.status;
            return d;
        } else {
            // A close or a new header block in mid-stream ends the read too, with `end` left
            // empty.
            d.unexpected = e.kind == StreamEvent::Kind::Unexpected;
            return d;
        }
    }
}

// One simulator process serves all the tests of this fixture. Its sessions and streams can
// therefore outlast the test that opened them by a moment, which is why tests that compare global
// counts call idleStats() first.
class Recsim : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        process = new SimProcess;
        port = startedPort(*process);
        // A failed assertion here leaves only this function; SetUp() checks the port again so that
        // each test stops before it connects.
        ASSERT_GT(port, 0) << process->error() << " / " << process->firstLine();
    }
    static void TearDownTestSuite() {
        EXPECT_EQ(process->stop(), 0) << "SIGTERM ends the simulator cleanly";
        delete process;
    }

    void SetUp() override {
        ASSERT_GT(port, 0);
        // Faults and camera positions live in the shared simulator and would carry over to the
        // next test. The reset drops them, even a restart that still had minutes to run.
        ASSERT_TRUE(control(port, json{{"reset", true}}).ok);
    }

    // The returned Login owns the control connection, and closing that ends the session with its
    // streams. Callers must keep it in a variable for as long as they use the session number. It
    // returns a value, so the check is an EXPECT: ASSERT works only in functions returning void.
    static Login signIn(const std::string& password = q1Password) {
        Login l = login(port, admin, password);
        EXPECT_TRUE(l.ok) << "error " << l.error;
        return l;
    }

    static json stats() { return control(port, json{{"query", "stats"}}).json(); }

    // Sessions and streams end on their own threads a moment after the
    // client hangs up; waits (generously) until the stats say so.
    static json statsWhen(const std::function<bool(const json&)>& condition) {
        json s;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        do {
            s = stats();
            if (condition(s))
                return s;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < deadline);
        ADD_FAILURE() << "stats never met the condition: " << s.dump();
        return s;
    }

    // `sessions` is the number of logins the caller itself still holds: 0 before signing in, 1
    // after its streams were closed but not its login.
    static json idleStats(int sessions = 0) {
        return statsWhen([&](const json& s) {
            return s["encoders"] == 0 && s["streams"] == 0 && s["sessions"] == sessions;
        });
    }

    // Recorders are counted from one, channels from zero, as in the other commands of the control
    // protocol.
    static json viewport(int channel, int recorder = 1) {
        return control(port, json{{"query", "viewport"}, {"recorder", recorder}, {"channel", channel}})
            .json();
    }

    // Gives only the ok flag, so callers assert on it: with a refused command the test would go on
    // without its fault. A test that needs the reason calls control() itself.
    static bool setFault(const json& fault) { return control(port, fault).ok; }

    static int port;
    static SimProcess* process;
};

// Stays 0 until the simulator has started, the value SetUp() takes as a failed start.
int Recsim::port = 0;
SimProcess* Recsim::process = nullptr;

// The first two cases differ only in the password and must reach recorders with 16 and 8 channels,
// so the channel count shows which one answered. A ping then proves that the connection remains
// usable after the login.
TEST_F(Recsim, LoginChoosesTheRecorderByItsCredentials) {
    struct Case {
        std::string user, password;
        bool ok;
        uint32_t channels;
    };
    const Case cases[] = {
        {admin, q1Password, true, 16},    {admin, tdPassword, true, 8},    {admin, "wrong", false, 0},
        {"nobody", q1Password, false, 0}, {"ADMIN", q1Password, false, 0}, {"", "", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user + " / " + c.password);
        Login l = login(port, c.user, c.password);
        EXPECT_EQ(l.ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(l.channels, c.channels);
            ASSERT_TRUE(sendFrame(l.control, wire::Type::Ping));
            const auto pong = readFrame(l.control);
            ASSERT_TRUE(pong);
            EXPECT_EQ(pong->type, wire::Type::Pong);
        } else {
            // The same code for an unknown user, a wrong password and a name in the wrong case.
            EXPECT_EQ(l.error, 100);
        }
    }
    // Both logins are held at once, so the second cannot be given the number of a session that has
    // already ended.
    const Login a = signIn(), b = signIn();
    EXPECT_NE(a.session, b.session) << "every login is a session of its own";
}

TEST_F(Recsim, LiveStreamsStartAtAKeyFrameShowingTheWallClock) {
    struct Case {
        int32_t streamType;
        int width, height, fps;
        const char* caption;
    };
    const Login l = signIn();
    // Even stream types give the main picture and odd ones the sub picture. The caption is part of
    // the drawn scene, so it has to match as well.
    for (const Case& c :
         {Case{0, mainWidth, mainHeight, mainFps, "MAIN"}, Case{1, subWidth, subHeight, subFps, "SUB"},
          Case{2, mainWidth, mainHeight, mainFps, "MAIN"}, Case{3, subWidth, subHeight, subFps, "SUB"}}) {
        SCOPED_TRACE(c.streamType);
        // Channel 1 has no PTZ, so its view is at home and the expected scene needs no viewport.
        const Opened o = openLive(port, l.session, 1, c.streamType);
        ASSERT_TRUE(o.ok) << o.error;
        ASSERT_TRUE(o.header);
        EXPECT_EQ(o.header->width, static_cast<uint32_t>(c.width));
        EXPECT_EQ(o.header->height, static_cast<uint32_t>(c.height));
        EXPECT_EQ(o.header->fps, static_cast<uint32_t>(c.fps));

        // A new decoder for each stream, so the first packet must bring all that decoding needs
        // and nothing is left over from a stream of another size.
        VideoDecoder decoder;
        const StreamEvent first = nextEvent(o.stream);
        ASSERT_EQ(first.kind, StreamEvent::Kind::Packet);
        EXPECT_TRUE(first.keyFrame);
        const std::vector<int> nals = nalTypes(first.payload);
        ASSERT_GE(nals.size(), 3u);
        EXPECT_EQ(std::vector<int>(nals.begin(), nals.begin() + 2), (std::vector<int>{7, 8}))
            << "SPS and PPS travel in-band ahead of the key frame";
        // Searched for and not expected at a fixed place, as other units may stand between the
        // parameter sets and the slice.
        EXPECT_NE(std::find(nals.begin(), nals.end(), 5), nals.end()) << "an IDR slice";
        const auto pictures = decoder.decode(first.payload);
        ASSERT_EQ(pictures.size(), 1u) << "the first packet decodes on its own";
        // Drawn from the packet's own timestamp, not from the time of the check, so delays on the
        // way do not matter.
        const scene::I420Picture expected =
            renderScene(c.width, c.height, sceneOf(cashierName, 2, c.caption), localCivil(first.timestampMs));
        EXPECT_LT(wholeDifference(pictures[0], expected), samePicture);
        EXPECT_LT(worstClockBand(pictures[0], expected), samePicture)
            << "the clock shows the local wall time";

        int64_t previous = first.timestampMs;
        // One more second of pictures, 25 or 15 of them. Each packet has to give exactly one
        // picture at once, so a decoder that held pictures back would fail here.
        for (int i = 0; i < c.fps; ++i) {
            const StreamEvent e = nextEvent(o.stream);
            ASSERT_EQ(e.kind, StreamEvent::Kind::Packet);
            const auto more = decoder.decode(e.payload);
            ASSERT_EQ(more.size(), 1u);
            EXPECT_EQ(more[0].width, c.width);
            EXPECT_EQ(more[0].height, c.height);
            EXPECT_GT(e.timestampMs, previous);
            previous = e.timestampMs;
        }
        EXPECT_EQ(decoder.errors(), 0);
    }
}

TEST_F(Recsim, ViewersOfOneCameraShareOneEncoder) {
    // The encoder and stream counts checked below are for the whole simulator, so leftovers of an
    // earlier test have to be gone first.
    idleStats();
    const Login l = signIn();
    Opened a = openLive(port, l.session, 2, 1);
    ASSERT_TRUE(a.ok);
    // Mid-GOP, so the key frame the joiner gets is one forced for it.
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(nextEvent(a.stream).kind, StreamEvent::Kind::Packet);

    // Type 3 where the first viewer used type 1: both mean the sub stream, so they must end up on
    // the same encoder.
    Opened b = openLive(port, l.session, 2, 3);
    ASSERT_TRUE(b.ok);
    const StreamEvent joined = nextEvent(b.stream);
    ASSERT_EQ(joined.kind, StreamEvent::Kind::Packet);
    EXPECT_TRUE(joined.keyFrame);
    // One encoder means both viewers get the very same packet.
    StreamEvent same;
    // Starts at 5 because the first viewer has already read five packets; it is the index of the
    // next one.
    int index = 5;
    // Reads the first viewer forward to the moment the joiner came in. The bound of 60 packets,
    // four seconds, ends the loop if that packet never comes; the index is then 60 and the checks
    // below fail.
    for (; index < 4 * subFps; ++index) {
        same = nextEvent(a.stream);
        ASSERT_EQ(same.kind, StreamEvent::Kind::Packet);
        if (same.timestampMs >= joined.timestampMs)
            break;
    }
    EXPECT_EQ(same.timestampMs, joined.timestampMs);
    EXPECT_TRUE(same.keyFrame);
    EXPECT_EQ(same.payload, joined.payload);
    EXPECT_LT(index, 2 * subFps) << "the joiner's key frame was forced, not the next one of the GOP";

    json s = stats();
    EXPECT_EQ(s["encoders"], 1) << s.dump();
    EXPECT_EQ(s["streams"], 2);
    EXPECT_EQ(s["sessions"], 1);

    Opened main = openLive(port, l.session, 2, 0);
    ASSERT_TRUE(main.ok);
    ASSERT_EQ(nextEvent(main.stream).kind, StreamEvent::Kind::Packet);
    s = stats();
    EXPECT_EQ(s["encoders"], 2) << "the main stream has an encoder of its own: " << s.dump();
    // Both stream kinds are counted under one channel entry: two sub viewers and one main make
    // three live.
    ASSERT_EQ(s["channels"].size(), 1u);
    EXPECT_EQ(s["channels"][0]["live"], 3);

    a.stream.close();
    b.stream.close();
    // With both sub viewers gone their shared encoder must end as well, leaving the main stream
    // with its own.
    statsWhen([](const json& st) { return st["encoders"] == 1 && st["streams"] == 1; });
    main.stream.close();
    // The login is still held, hence one session.
    idleStats(1);
}

// Decodes a whole recording and compares its first, middle and last picture with scenes drawn for
// the time each should show. The timestamps alone would not reveal a clock drawn wrongly into the
// picture.
TEST_F(Recsim, PlaybackPicturesShowTheirRecordedTime) {
    const Login l = signIn();
    // Over midnight after a leap day: the calendar arithmetic has to carry.
    const scene::CivilTime start{2024, 2, 29, 23, 59, 55, 0}, end{2024, 3, 1, 0, 0, 5, 0};
    const Opened o = openPlayback(port, l.session, 4, start, end);
    ASSERT_TRUE(o.ok) << o.error;
    ASSERT_TRUE(o.header);
    EXPECT_EQ(o.header->width, static_cast<uint32_t>(mainWidth));
    EXPECT_EQ(o.header->height, static_cast<uint32_t>(mainHeight));
    EXPECT_EQ(o.header->fps, static_cast<uint32_t>(mainFps));

    const int64_t startMs = civilMillis(start);
    // Ten seconds at 25 per second are 250 pictures. The end is exclusive: the last one, index
    // 249, lies 9960 ms after the start.
    constexpr int pictures = 10 * mainFps;
    std::map<size_t, scene::I420Picture> kept;
    VideoDecoder decoder;
    // Every packet is decoded, since later pictures build on earlier ones, but only 0, 125 and 249
    // are kept so that 250 decoded pictures need not stay in memory. One that does not decode into
    // exactly one picture is missing from `kept`, which the size check below notices.
    const Delivery d = readToEnd(o.stream, [&](const StreamEvent& e, size_t index) {
        auto decoded = decoder.decode(e.payload);
        if ((index == 0 || index == pictures / 2 || index == pictures - 1) && decoded.size() == 1)
            kept[index] = std::move(decoded[0]);
    });
    ASSERT_EQ(d.end, std::optional<uint8_t>(0));
    EXPECT_EQ(decoder.errors(), 0);
    ASSERT_EQ(d.timestamps.size(), static_cast<size_t>(pictures));
    EXPECT_TRUE(d.keys[0]);
    // Pictures are 40 ms apart with no gap and no repeat, so index 125 is 5000 ms after the start,
    // exactly midnight on 1 March.
    for (size_t i = 0; i < d.timestamps.size(); ++i)
        ASSERT_EQ(d.timestamps[i], startMs + static_cast<int64_t>(i) * 1000 / mainFps) << "picture " << i;
    EXPECT_EQ(d.total, 10u);
    EXPECT_EQ(d.progress, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));

    ASSERT_EQ(kept.size(), 3u);
    for (const auto& [index, picture] : kept) {
        SCOPED_TRACE(index);
        const int64_t at = startMs + static_cast<int64_t>(index) * 1000 / mainFps;
        const auto params = sceneOf(parkingName, 5, "PLAYBACK");
        const auto expected = renderScene(mainWidth, mainHeight, params, civilAt(at));
        const scene::Rect clock = scene::clockRect(mainWidth, mainHeight);
        EXPECT_LT(meanLumaDifference(picture, expected, clock), samePicture);
        EXPECT_LT(worstClockBand(picture, expected), samePicture);
        EXPECT_LT(wholeDifference(picture, expected), samePicture);
        // A counter-check of the threshold: the same scene one second later must differ by more
        // than 24 in its worst band, or the matches above would prove little.
        const auto secondLater = renderScene(mainWidth, mainHeight, params, civilAt(at + 1000));
        EXPECT_GT(worstClockBand(picture, secondLater), 2 * samePicture) << "the comparison sees one second";
    }
}

TEST_F(Recsim, PlaybackWaitsForAReaderThatStopsAndLosesNothing) {
    const Login l = signIn();
    // Forty seconds at 25 per second are 1000 pictures: ten are read before the break and 990 have
    // to follow it.
    const scene::CivilTime start{2025, 7, 14, 9, 0, 0, 0}, end{2025, 7, 14, 9, 0, 40, 0};
    // A small window makes the server's sends block within a few pictures.
    const Opened o = openPlayback(port, l.session, 5, start, end, 4096);
    ASSERT_TRUE(o.ok);
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(nextEvent(o.stream).kind, StreamEvent::Kind::Packet);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));

    const Delivery d = readToEnd(o.stream);
    ASSERT_EQ(d.end, std::optional<uint8_t>(0));
    const int64_t startMs = civilMillis(start);
    ASSERT_EQ(d.timestamps.size() + 10, static_cast<size_t>(40 * mainFps));
    // The numbering goes on from the ten already read, so picture 10 must be the next one, 400 ms
    // after the start. A dropped or repeated picture moves all later timestamps and fails here.
    for (size_t i = 0; i < d.timestamps.size(); ++i)
        ASSERT_EQ(d.timestamps[i], startMs + static_cast<int64_t>(i + 10) * 1000 / mainFps)
            << "picture " << i + 10;
}

TEST_F(Recsim, PauseHoldsPlaybackUntilResumedAndSpeedIsRecorded) {
    const Login l = signIn();
    const scene::CivilTime start{2025, 1, 2, 3, 0, 0, 0}, end{2025, 1, 2, 3, 1, 0, 0};
    const Opened o = openPlayback(port, l.session, 6, start, end, 4096);
    ASSERT_TRUE(o.ok);
    ASSERT_EQ(nextEvent(o.stream).kind, StreamEvent::Kind::Packet);
    // Playback is steered on the stream's own connection, not on the login's. A 1 pauses and a 0
    // resumes.
    ASSERT_TRUE(sendFrame(o.stream, wire::Type::Pause, wire::Writer().u8(1).take()));
    // Sent while paused: the speed must be taken and recorded without setting the stream going
    // again.
    ASSERT_TRUE(sendFrame(o.stream, wire::Type::Speed, wire::Writer().i32(400).take()));

    // What was in flight still arrives; then nothing until resumed.
    size_t beforeResume = 1;
    // A full second of silence counts as paused. The connection has to stay open meanwhile, as a
    // close would make it readable and fail the check inside.
    while (readable(o.stream, 1000)) {
        const StreamEvent e = nextEvent(o.stream);
        ASSERT_TRUE(e.kind == StreamEvent::Kind::Packet || e.kind == StreamEvent::Kind::Progress)
            << "paused playback must not end";
        // The comparison adds 1 for a packet and 0 for a progress message. The count starts at 1
        // for the picture read before the pause.
        beforeResume += e.kind == StreamEvent::Kind::Packet;
    }
    // Fewer than all 1500 pictures: otherwise the recording simply ran out and the pause was never
    // put to the test.
    EXPECT_LT(beforeResume, static_cast<size_t>(60 * mainFps));
    const json s = stats();
    ASSERT_EQ(s["channels"].size(), 1u) << s.dump();
    EXPECT_EQ(s["channels"][0]["speeds"], json::array({400}));

    ASSERT_TRUE(sendFrame(o.stream, wire::Type::Pause, wire::Writer().u8(0).take()));
    const Delivery d = readToEnd(o.stream);
    ASSERT_EQ(d.end, std::optional<uint8_t>(0));
    // The two parts add up to exactly 1500, so the pause loses and repeats nothing and a speed of
    // 400 does not thin the pictures out.
    EXPECT_EQ(beforeResume + d.timestamps.size(), static_cast<size_t>(60 * mainFps));
}

// Each case holds a command for 400 ms, stops it and looks at one field of the view. The view is
// read twice after the stop, 200 ms apart, to see that the motion has really ended.
TEST_F(Recsim, HeldPtzCommandsMoveTheViewUntilStopped) {
    struct Case {
        const char* what;
        PtzCode command;
        const char* field;
        int direction; // +1 grows, -1 shrinks, 0 stays (clamped)
    };
    const Case cases[] = {
        {"right", right, "centerX", +1}, {"left", left, "centerX", -1},
        {"down", down, "centerY", +1},   {"up", up, "centerY", -1},
        {"zoom in", zoomIn, "zoom", +1}, {"zoom out at the widest", zoomOut, "zoom", 0},
    };
    const Login l = signIn();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the home view. Without this the zoom-out case would follow the
        // zoom-in one and have room to move.
        ASSERT_TRUE(control(port, json{{"reset", true}}).ok);
        const double before = viewport(4)[c.field];
        ASSERT_EQ(ptz(l.control, 4, c.command, 8, false), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        ASSERT_EQ(ptz(l.control, 4, c.command, 8, true), 1);
        const json stopped = viewport(4);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(viewport(4), stopped) << "stop ends the motion";
        const double after = stopped[c.field];
        // At the zoom limit the value must not move at all. Elsewhere the change is multiplied by
        // the direction so that a shrinking value passes too: from 0.5 to 0.4 with -1 gives 0.1,
        // above the 0.02 asked for.
        if (c.direction == 0)
            EXPECT_DOUBLE_EQ(after, before);
        else
            EXPECT_GT((after - before) * c.direction, 0.02) << before << " -> " << after;
    }
}

// Pans and stops before it opens the stream, so the view is fixed when the first picture is drawn.
TEST_F(Recsim, TheLiveStreamShowsThePannedView) {
    const Login l = signIn();
    ASSERT_EQ(ptz(l.control, 0, right, 8, false), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    ASSERT_EQ(ptz(l.control, 0, right, 8, true), 1);
    // How far the camera went depends on the timing of the two commands, so the real position is
    // asked for and not calculated.
    const json v = viewport(0);
    const scene::Viewport panned{v["centerX"].get<double>(), v["centerY"].get<double>(),
                                 v["zoom"].get<double>()};
    // Makes sure the view moved far enough for the two scenes compared below to differ.
    ASSERT_GT(panned.centerX, 0.55);

    const Opened o = openLive(port, l.session, 0, 0);
    ASSERT_TRUE(o.ok);
    const StreamEvent first = nextEvent(o.stream);
    ASSERT_EQ(first.kind, StreamEvent::Kind::Packet);
    VideoDecoder decoder;
    const auto pictures = decoder.decode(first.payload);
    ASSERT_EQ(pictures.size(), 1u);
    const scene::CivilTime when = localCivil(first.timestampMs);
    const auto asPanned = renderScene(mainWidth, mainHeight, sceneOf(gateName, 1, "MAIN", panned), when);
    const auto atHome = renderScene(mainWidth, mainHeight, sceneOf(gateName, 1, "MAIN"), when);
    const double toPanned = wholeDifference(pictures[0], asPanned);
    EXPECT_LT(toPanned, samePicture);
    // The limit grows with the loss from coding: if the panned scene differs by 4, the home scene
    // has to differ by more than 13.
    EXPECT_GT(wholeDifference(pictures[0], atHome), 2 * toPanned + 5) << "the picture moved with the camera";
}

TEST_F(Recsim, PresetsAreDistinctFixedPositions) {
    const Login l = signIn();
    std::vector<json> presets;
    // Each position is read straight after its command, so a preset has to take effect at once,
    // without a stop.
    for (int n = 1; n <= 6; ++n) {
        ASSERT_EQ(ptz(l.control, 4, presetGoto, n, false), 1) << n;
        presets.push_back(viewport(4));
    }
    for (size_t i = 0; i < presets.size(); ++i)
        for (size_t j = i + 1; j < presets.size(); ++j)
            EXPECT_NE(presets[i], presets[j]) << "presets " << i + 1 << " and " << j + 1;
    // Preset 3 was first reached from preset 2 and now from preset 6. Arriving at the same view,
    // index 2 of the list, shows that presets are absolute and not relative moves.
    ASSERT_EQ(ptz(l.control, 4, presetGoto, 3, false), 1);
    EXPECT_EQ(viewport(4), presets[2]);
    // Neither channel has been steered since the reset, so both must still have the same home
    // view.
    EXPECT_EQ(viewport(0), viewport(1)) << "another channel's view did not move";

    struct Refused {
        const char* what;
        uint32_t channel;
        int32_t command, param;
    };
    // Covers both ends of the preset range and, with channel 16, the first number past a recorder
    // whose channels run from 0 to 15.
    for (const Refused& r :
         {Refused{"preset 0", 4, presetGoto, 0}, Refused{"preset 7", 4, presetGoto, 7},
          Refused{"a channel without PTZ", 1, right, 4}, Refused{"no such channel", 16, right, 4},
          Refused{"an unknown command", 4, 42, 1}}) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(ptz(l.control, r.channel, r.command, r.param, false), 0);
    }
    EXPECT_EQ(viewport(4), presets[2]) << "refused commands leave the view alone";
}

TEST_F(Recsim, OpenRefusesWhatTheRecorderCannotServe) {
    const Login q1 = signIn(), td = signIn(tdPassword);
    const scene::CivilTime t0{2025, 3, 1, 10, 0, 0, 0};
    struct Case {
        const char* what;
        // Wrapped in a function so that the request is made in its own turn of the loop, under its
        // trace, and not while the table is built.
        std::function<Opened()> open;
        int32_t error;
    };
    const Case cases[] = {
        {"unknown session", [&] { return openLive(port, q1.session ^ 1, 0, 1); }, 103},
        {"channel past the recorder's last", [&] { return openLive(port, q1.session, 16, 1); }, 106},
        {"recorder 2 has 8 channels", [&] { return openLive(port, td.session, 8, 1); }, 106},
        {"stream type 4", [&] { return openLive(port, q1.session, 0, 4); }, 106},
        {"stream type -1", [&] { return openLive(port, q1.session, 0, -1); }, 106},
        {"start after end",
         [&] {
             return openPlayback(port, q1.session, 0, t0, {2025, 3, 1, 9, 59, 59, 0});
         },
         106},
        {"over a day",
         [&] {
             // 86401 seconds, one more than the longest range allowed; the full 86400 are accepted
             // at the end of the test.
             return openPlayback(port, q1.session, 0, t0, {2025, 3, 2, 10, 0, 1, 0});
         },
         106},
        {"no 30 February",
         [&] {
             // The impossible date is the start and would lie before the end, so the order of the
             // two times gives no reason to refuse it; the calendar check has to.
             return openPlayback(port, q1.session, 0, {2025, 2, 30, 0, 0, 0, 0}, t0);
         },
         106},
        {"unknown session for playback",
         [&] {
             // The range is valid here, so the session number is the only ground for refusal.
             return openPlayback(port, 0, 0, t0, {2025, 3, 1, 10, 0, 1, 0});
         },
         103},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Opened o = c.open();
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.error, c.error);
    }
    const Opened day = openPlayback(port, q1.session, 0, t0, {2025, 3, 2, 10, 0, 0, 0});
    EXPECT_TRUE(day.ok) << "exactly a day is allowed";
}

// Checks the reach of the fault from three sides: a new login at this recorder, a login at the
// other one, and a session that was open before.
TEST_F(Recsim, RefuseLoginTurnsAwayOnlyThatRecorder) {
    const Login before = signIn();
    ASSERT_TRUE(setFault({{"fault", "refuse_login"}, {"recorder", 1}, {"on", true}}));
    const Login refused = login(port, admin, q1Password);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, 100);
    EXPECT_TRUE(login(port, admin, tdPassword).ok);
    EXPECT_TRUE(openLive(port, before.session, 0, 1).ok) << "a session from before keeps working";
    ASSERT_TRUE(setFault({{"fault", "refuse_login"}, {"recorder", 1}, {"on", false}}));
    EXPECT_TRUE(login(port, admin, q1Password).ok);
}

// Numbers of a command are whole and fit 32 bits: anything else is refused,
// never truncated into another value.
TEST_F(Recsim, ControlNumbersThatAreNotWholeAreRefused) {
    // The values would turn into valid ones if cut down: 1.5 to 1, 0.5 to 0, and 4294967297, which
    // is 2^32 + 1, to 1 in 32 bits. 1e10 is whole but too large, and "3" is text.
    for (const json& bad :
         {json{{"fault", "refuse_login"}, {"recorder", 1.5}, {"on", true}},
          json{{"fault", "refuse_stream"}, {"recorder", 1}, {"channel", 0.5}, {"on", true}},
          json{{"fault", "close_after"}, {"recorder", 1}, {"channel", 0}, {"seconds", 1e10}},
          json{{"fault", "restart"}, {"recorder", 1}, {"seconds", 4294967297LL}},
          json{{"fault", "flap"}, {"recorder", 1}, {"channel", 0}, {"seconds", 2}, {"times", "3"}}}) {
        const ControlAnswer answer = control(port, bad);
        EXPECT_FALSE(answer.ok) << bad.dump();
        // The answer has to name the number as the reason, so a refusal on some other ground does
        // not pass.
        EXPECT_NE(answer.text.find("whole number"), std::string::npos) << bad.dump() << ": " << answer.text;
    }
    // Had 1.5 been taken as recorder 1, this login would now be turned away.
    EXPECT_TRUE(login(port, admin, q1Password).ok) << "nothing was switched on";
}

// Live and recorded streams of the channel must both be refused with 104, while the channel next
// to it opens as usual. The streams are temporaries and close at the end of their statement.
TEST_F(Recsim, RefuseStreamRefusesOnlyThatChannel) {
    const Login l = signIn();
    const scene::CivilTime from{2025, 3, 1, 10, 0, 0, 0}, to{2025, 3, 1, 10, 0, 1, 0};
    ASSERT_TRUE(setFault({{"fault", "refuse_stream"}, {"recorder", 1}, {"channel", 3}, {"on", true}}));
    EXPECT_EQ(openLive(port, l.session, 3, 0).error, 104);
    EXPECT_EQ(openPlayback(port, l.session, 3, from, to).error, 104);
    EXPECT_TRUE(openLive(port, l.session, 2, 0).ok);
    ASSERT_TRUE(setFault({{"fault", "refuse_stream"}, {"recorder", 1}, {"channel", 3}, {"on", false}}));
    EXPECT_TRUE(openLive(port, l.session, 3, 0).ok);
}

TEST_F(Recsim, CloseAfterDropsStreamsOfThatChannel) {
    const Login l = signIn();
    ASSERT_TRUE(setFault({{"fault", "close_after"}, {"recorder", 1}, {"channel", 7}, {"seconds", 1}}));
    const Opened doomed = openLive(port, l.session, 7, 1);
    // Opened alongside the doomed stream and read only after that one was dropped, so it shows
    // that the drop did not spread.
    const Opened other = openLive(port, l.session, 8, 1);
    ASSERT_TRUE(doomed.ok);
    ASSERT_TRUE(other.ok);
    ASSERT_EQ(nextEvent(doomed.stream).kind, StreamEvent::Kind::Packet) << "it streams until its time is up";
    EXPECT_TRUE(closedWithin(doomed.stream, 10000));
    EXPECT_EQ(nextEvent(other.stream).kind, StreamEvent::Kind::Packet) << "other channels keep streaming";
    EXPECT_EQ(stats()["sessions"], 1) << "the session survives its stream";

    // Zero seconds switches the fault off instead of closing streams at once.
    ASSERT_TRUE(setFault({{"fault", "close_after"}, {"recorder", 1}, {"channel", 7}, {"seconds", 0}}));
    const Opened spared = openLive(port, l.session, 7, 1);
    ASSERT_TRUE(spared.ok);
    // Two seconds of pictures, well past the old limit.
    for (int i = 0; i < 2 * subFps; ++i)
        ASSERT_EQ(nextEvent(spared.stream).kind, StreamEvent::Kind::Packet) << i;
}

TEST_F(Recsim, PlaybackErrorEndsRecordedStreamsAfterTheirFirstSecond) {
    const Login l = signIn();
    ASSERT_TRUE(setFault({{"fault", "playback_error"}, {"recorder", 1}, {"channel", 9}, {"on", true}}));
    const scene::CivilTime from{2025, 6, 1, 12, 0, 0, 0}, to{2025, 6, 1, 12, 0, 10, 0};
    const Opened broken = openPlayback(port, l.session, 9, from, to);
    ASSERT_TRUE(broken.ok);
    // The stream breaks in an orderly way: one second of pictures, its progress message, then an
    // END with status 1. The total still tells the ten seconds asked for, so it must not be taken
    // for what was delivered.
    const Delivery d = readToEnd(broken.stream);
    EXPECT_EQ(d.end, std::optional<uint8_t>(1));
    EXPECT_EQ(d.timestamps.size(), static_cast<size_t>(mainFps));
    EXPECT_EQ(d.progress, std::vector<uint32_t>{1});
    EXPECT_EQ(d.total, 10u);

    // The neighbouring channel plays to its end, two seconds or 50 pictures, with status 0.
    const Opened fine = openPlayback(port, l.session, 10, from, {2025, 6, 1, 12, 0, 2, 0});
    ASSERT_TRUE(fine.ok);
    const Delivery whole = readToEnd(fine.stream);
    EXPECT_EQ(whole.end, std::optional<uint8_t>(0));
    EXPECT_EQ(whole.timestamps.size(), static_cast<size_t>(2 * mainFps));
}

TEST_F(Recsim, StallKeepsStreamsOpenButSilentAndLiveResumesAtAKeyFrame) {
    const Login l = signIn();
    const Opened watching = openLive(port, l.session, 10, 1);
    ASSERT_TRUE(watching.ok);
    VideoDecoder decoder;
    StreamEvent e = nextEvent(watching.stream);
    ASSERT_EQ(e.kind, StreamEvent::Kind::Packet);
    decoder.decode(e.payload);

    ASSERT_TRUE(setFault({{"fault", "stall"}, {"recorder", 1}, {"channel", 10}, {"on", true}}));
    // A stream opened now is not even confirmed.
    const Socket late = connectTo(port);
    // Sent by hand because openLive() waits for the answer, which does not come while the channel
    // is stalled.
    ASSERT_TRUE(sendFrame(late, wire::Type::OpenLive, wire::Writer().u64(l.session).u32(10).i32(1).take()));
    // Take what was already on its way, then hear nothing.
    int64_t lastBefore = e.timestampMs;
    // Ends after a second without data. The packets are still decoded, so that the decoder has
    // seen everything sent before the gap.
    while (readable(watching.stream, 1000)) {
        e = nextEvent(watching.stream);
        ASSERT_EQ(e.kind, StreamEvent::Kind::Packet) << "a stalled stream stays open";
        decoder.decode(e.payload);
        lastBefore = e.timestampMs;
    }
    // Longer than the two seconds a viewer may fall behind, so the backlog is dropped.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    // A closed connection would count as readable, so this shows both streams to be silent and
    // still open.
    EXPECT_FALSE(readable(late, 0));
    EXPECT_FALSE(readable(watching.stream, 0));

    ASSERT_TRUE(setFault({{"fault", "stall"}, {"recorder", 1}, {"channel", 10}, {"on", false}}));
    // The request made during the stall was kept and is answered now, without being sent again.
    const auto ok = readFrame(late);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->type, wire::Type::OpenOk);
    e = nextEvent(watching.stream);
    ASSERT_EQ(e.kind, StreamEvent::Kind::Packet);
    EXPECT_TRUE(e.keyFrame) << "after losing its backlog a viewer restarts at a key frame";
    // The jump in time shows that the pictures of the stall were dropped and not delivered late.
    EXPECT_GT(e.timestampMs - lastBefore, 1000);
    decoder.decode(e.payload);
    for (int i = 0; i < subFps; ++i) {
        e = nextEvent(watching.stream);
        ASSERT_EQ(e.kind, StreamEvent::Kind::Packet);
        decoder.decode(e.payload);
    }
    // The decoder ran across the gap. Without a key frame first, the pictures after it would refer
    // to ones it never got.
    EXPECT_EQ(decoder.errors(), 0);
}

// Unlike a stall, a mute still confirms new streams and sends their header. Three streams are
// tried: one opened before it, and a live and a recorded one opened during it.
TEST_F(Recsim, MuteAcceptsStreamsAndSendsTheirHeaderThenNothingUntilLifted) {
    const Login l = signIn();
    const Opened before = openLive(port, l.session, 6, 1);
    ASSERT_TRUE(before.ok);
    ASSERT_EQ(nextEvent(before.stream).kind, StreamEvent::Kind::Packet);

    ASSERT_TRUE(setFault({{"fault", "mute"}, {"recorder", 1}, {"channel", 6}, {"on", true}}));
    // What was already on its way still arrives (bounded, so an unmuted stream fails below).
    const auto drained = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (readable(before.stream, 1000) && std::chrono::steady_clock::now() < drained)
        ASSERT_EQ(nextEvent(before.stream).kind, StreamEvent::Kind::Packet) << "a muted stream stays open";
    const scene::CivilTime from{2025, 4, 2, 9, 0, 0, 0}, to{2025, 4, 2, 9, 1, 0, 0};
    const Opened live = openLive(port, l.session, 6, 1);
    const Opened playback = openPlayback(port, l.session, 6, from, to);
    ASSERT_TRUE(live.ok);
    ASSERT_TRUE(playback.ok);
    EXPECT_TRUE(live.header) << "a stream opened while muted is accepted with its header";
    EXPECT_TRUE(playback.header);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // Held by pointer, as sockets can be moved but not copied.
    for (const Socket* s : {&before.stream, &live.stream, &playback.stream})
        EXPECT_FALSE(readable(*s, 0)) << "no picture while muted";
    const json s = stats();
    // Looked up by recorder and channel, so the order of the entries does not matter.
    const auto muted = std::find_if(s["channels"].begin(), s["channels"].end(),
                                    [](const json& c) { return c["recorder"] == 1 && c["channel"] == 6; });
    ASSERT_NE(muted, s["channels"].end()) << s.dump();
    // The stream from before the mute and the one opened during it.
    EXPECT_EQ((*muted)["live"], 2) << "the streams are open";
    EXPECT_EQ((*muted)["playback"], 1);

    ASSERT_TRUE(setFault({{"fault", "mute"}, {"recorder", 1}, {"channel", 6}, {"on", false}}));
    EXPECT_EQ(nextEvent(before.stream).kind, StreamEvent::Kind::Packet);
    const StreamEvent first = nextEvent(live.stream);
    ASSERT_EQ(first.kind, StreamEvent::Kind::Packet);
    EXPECT_TRUE(first.keyFrame);
    const StreamEvent recorded = nextEvent(playback.stream);
    ASSERT_EQ(recorded.kind, StreamEvent::Kind::Packet);
    // A muted recording waits: its first picture is still the very first one, not one further
    // along by the time the mute lasted.
    EXPECT_EQ(recorded.timestampMs, civilMillis(from)) << "the recording starts where it was asked to";
}

// With two seconds and two times, drops are due two and four seconds after the command. The test
// opens a new live stream for each round and a single playback for the first.
TEST_F(Recsim, FlapDropsTheChannelsStreamsEveryNSecondsKTimesThenStops) {
    const Login l = signIn();
    const Opened neighbour = openLive(port, l.session, 9, 1);
    ASSERT_TRUE(neighbour.ok);
    constexpr int every = 2;
    ASSERT_TRUE(
        setFault({{"fault", "flap"}, {"recorder", 1}, {"channel", 8}, {"seconds", every}, {"times", 2}}));
    const auto set = std::chrono::steady_clock::now();
    const Opened playback =
        openPlayback(port, l.session, 8, {2025, 1, 1, 0, 0, 0, 0}, {2025, 1, 1, 1, 0, 0, 0}, 4096);
    ASSERT_TRUE(playback.ok);
    // An hour of recording, paused behind a small receive buffer, cannot reach its end here; when
    // it closes, the drop was the cause.
    ASSERT_TRUE(sendFrame(playback.stream, wire::Type::Pause, wire::Writer().u8(1).take()));
    for (int drop = 1; drop <= 2; ++drop) {
        SCOPED_TRACE("drop " + std::to_string(drop));
        const Opened live = openLive(port, l.session, 8, 1);
        ASSERT_TRUE(live.ok);
        ASSERT_EQ(nextEvent(live.stream).kind, StreamEvent::Kind::Packet);
        EXPECT_TRUE(closedWithin(live.stream, 10000));
        EXPECT_GE(std::chrono::steady_clock::now() - set, std::chrono::seconds(drop * every))
            << "not before its time";
        // The playback is not opened again, so only the first drop can close it.
        if (drop == 1) {
            EXPECT_TRUE(closedWithin(playback.stream, 1000)) << "recorded streams are dropped too";
        }
    }
    EXPECT_EQ(stats()["sessions"], 1) << "the session survives its streams";
    EXPECT_EQ(nextEvent(neighbour.stream).kind, StreamEvent::Kind::Packet) << "other channels keep streaming";

    const Opened after = openLive(port, l.session, 8, 1);
    ASSERT_TRUE(after.ok);
    // Three seconds of pictures: past where a third drop would have come.
    for (int i = 0; i < 3 * subFps; ++i)
        ASSERT_EQ(nextEvent(after.stream).kind, StreamEvent::Kind::Packet) << i;
}

TEST_F(Recsim, RestartDropsEveryConnectionOfTheRecorderAndHangsUpOnLoginsForAWhile) {
    Login viewer = signIn();
    Login steering = signIn();
    const Opened live = openLive(port, viewer.session, 5, 1);
    const Opened playback =
        openPlayback(port, viewer.session, 5, {2025, 1, 1, 0, 0, 0, 0}, {2025, 1, 1, 1, 0, 0, 0}, 4096);
    Login other = signIn(tdPassword);
    const Opened otherLive = openLive(port, other.session, 5, 1);
    ASSERT_TRUE(live.ok && playback.ok && otherLive.ok);
    ASSERT_TRUE(sendFrame(playback.stream, wire::Type::Pause, wire::Writer().u8(1).take()));
    // A stop for a camera that stands still: it proves that the second login is live without
    // moving the view.
    ASSERT_EQ(ptz(steering.control, 0, right, 3, true), 1);

    constexpr int down = 3;
    ASSERT_TRUE(setFault({{"fault", "restart"}, {"recorder", 1}, {"seconds", down}}));
    const auto restarted = std::chrono::steady_clock::now();
    const std::pair<const char*, const Socket*> dropped[] = {{"login", &viewer.control},
                                                             {"PTZ login", &steering.control},
                                                             {"live", &live.stream},
                                                             {"playback", &playback.stream}};
    for (const auto& [what, socket] : dropped)
        EXPECT_TRUE(closedWithin(*socket, 10000)) << what;
    Login refused = login(port, admin, q1Password);
    EXPECT_FALSE(refused.ok);
    // 0 is the starting value of Login::error, so it was never filled in from an answer.
    EXPECT_EQ(refused.error, 0) << "no LOGIN_FAIL: nobody is there to answer";
    EXPECT_TRUE(closedWithin(refused.control, 1000));
    EXPECT_EQ(openLive(port, viewer.session, 5, 1).error, 103) << "the recorder forgot its sessions";
    // The refusals above mean something only while the recorder is still down. If the checks took
    // longer than the three seconds, this says so.
    EXPECT_LT(std::chrono::steady_clock::now() - restarted, std::chrono::seconds(down))
        << "the checks above ran while the recorder was down";

    EXPECT_EQ(nextEvent(otherLive.stream).kind, StreamEvent::Kind::Packet) << "the other recorder carries on";
    ASSERT_TRUE(sendFrame(other.control, wire::Type::Ping));
    const auto pong = readFrame(other.control);
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->type, wire::Type::Pong);

    // Waits for a fixed moment counted from the restart, so the time spent on the checks is not
    // added. The 100 ms are a margin past the end.
    std::this_thread::sleep_until(restarted + std::chrono::seconds(down) + std::chrono::milliseconds(100));
    const Login back = signIn();
    ASSERT_TRUE(back.ok);
    EXPECT_TRUE(openLive(port, back.session, 5, 1).ok);

    // Ten minutes, far longer than the test runs, so the login below can only succeed because of
    // the reset.
    ASSERT_TRUE(setFault({{"fault", "restart"}, {"recorder", 1}, {"seconds", 600}}));
    EXPECT_FALSE(login(port, admin, q1Password).ok);
    ASSERT_TRUE(control(port, json{{"reset", true}}).ok);
    EXPECT_TRUE(login(port, admin, q1Password).ok) << "reset ends the restart";
}

TEST_F(Recsim, ControlAnswersQueriesAndRejectsWhatItCannotDo) {
    const json s = stats();
    for (const char* key : {"encoders", "sessions", "streams"})
        EXPECT_TRUE(s[key].is_number_integer()) << key << " in " << s.dump();
    const json v = viewport(0, 2);
    EXPECT_EQ(v, (json{{"centerX", 0.5}, {"centerY", 0.5}, {"zoom", 1.0}}));

    // Sent as raw text, since some of it is no JSON or no object. The others name a recorder or
    // channel that does not exist, leave a field out, or give it the wrong type or a negative
    // value.
    const std::string bad[] = {
        "not json",
        "[1, 2]",
        "{}",
        R"({"fault": "refuse_login", "recorder": 9, "on": true})",
        R"({"fault": "stall", "recorder": 1, "channel": 16, "on": true})",
        R"({"fault": "stall", "recorder": 1, "channel": 0})",
        R"({"fault": "stall", "recorder": "one", "channel": 0, "on": true})",
        R"({"fault": "melt", "recorder": 1, "channel": 0, "on": true})",
        R"({"fault": "close_after", "recorder": 1, "channel": 0, "seconds": -1})",
        R"({"fault": "mute", "recorder": 1, "channel": 0})",
        R"({"fault": "flap", "recorder": 1, "channel": 0, "seconds": 1})",
        R"({"fault": "flap", "recorder": 1, "channel": 0, "seconds": 1, "times": -2})",
        R"({"fault": "restart", "recorder": 1})",
        R"({"fault": "restart", "recorder": 1, "seconds": -1})",
        R"({"fault": "restart", "recorder": 3, "seconds": 1})",
        R"({"query": "weather"})",
        R"({"query": "viewport", "recorder": 3, "channel": 0})",
    };
    for (const std::string& text : bad) {
        SCOPED_TRACE(text);
        const ControlAnswer a = control(port, text);
        EXPECT_FALSE(a.ok);
        EXPECT_FALSE(a.text.empty()) << "a failure says why";
    }
}

// Ends the session in two ways, with a logout message and by just closing the connection; both
// must close its live and recorded streams.
TEST_F(Recsim, EndingTheSessionClosesItsStreams) {
    for (const bool logout : {true, false}) {
        SCOPED_TRACE(logout ? "LOGOUT" : "control connection closed");
        Login l = signIn();
        const Opened live = openLive(port, l.session, 11, 1);
        const Opened playback =
            openPlayback(port, l.session, 11, {2025, 1, 1, 0, 0, 0, 0}, {2025, 1, 1, 1, 0, 0, 0}, 4096);
        ASSERT_TRUE(live.ok);
        ASSERT_TRUE(playback.ok);
        // Paused, so that the hour-long recording cannot end by itself and be mistaken for a
        // closed one.
        ASSERT_TRUE(sendFrame(playback.stream, wire::Type::Pause, wire::Writer().u8(1).take()));
        if (logout) {
            // After a logout the server closes the control connection too; in the other case the
            // client has already done so.
            ASSERT_TRUE(sendFrame(l.control, wire::Type::Logout));
            EXPECT_TRUE(closedWithin(l.control, 10000));
        } else {
            l.control.close();
        }
        EXPECT_TRUE(closedWithin(live.stream, 10000));
        EXPECT_TRUE(closedWithin(playback.stream, 10000));
        EXPECT_EQ(openLive(port, l.session, 11, 1).error, 103) << "the session is gone";
    }
}

// Linux lists one directory per thread under /proc/<pid>/task; names starting with a dot are the
// directory's own entries and are left out. Gives 0 when the process is gone, which is why the
// caller checks that its baseline is above 0.
int threadsOf(int pid) {
    int count = 0;
    if (DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
        while (const dirent* entry = readdir(dir))
            count += entry->d_name[0] != '.';
        closedir(dir);
    }
    return count;
}

// Takes the thread count of the idle simulator, puts it through broken frames, hasty connections
// and vanishing viewers, and then expects the count to come back down.
TEST_F(Recsim, SurvivesMalformedInputAndChurnWithoutLeakingThreads) {
    idleStats();
    // Lets the thread that answered the last query finish before counting.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int baseline = threadsOf(process->pid());
    ASSERT_GT(baseline, 0);

    // The bytes of a frame are a four-byte length, lowest byte first, then the type and the
    // payload. The length counts the type byte: 5, 0, 0, 0, 0x99 and four more bytes make a
    // complete frame of unknown type.
    const auto frameBytes = [](std::initializer_list<uint8_t> bytes) { return std::vector<uint8_t>(bytes); };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // Its first four bytes, "GET ", read as a length of 0x20544547, far more than the request
    // holds.
    const std::string http = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    const Case cases[] = {
        {"an HTTP request", std::vector<uint8_t>(http.begin(), http.end())},
        {"a length past the limit", frameBytes({0xff, 0xff, 0xff, 0xff, 0x01})},
        {"a zero length", frameBytes({0, 0, 0, 0, 0x01})},
        {"an unknown type", frameBytes({5, 0, 0, 0, 0x99, 1, 2, 3, 4})},
        {"a server-only type", frameBytes({1, 0, 0, 0, 0x15})},
        {"a LOGIN cut short", frameBytes({4, 0, 0, 0, 0x01, 5, 0, 'a'})},
        {"an OPEN_LIVE cut short", frameBytes({5, 0, 0, 0, 0x10, 1, 2, 3, 4})},
        {"an OPEN_PLAYBACK cut short", frameBytes({13, 0, 0, 0, 0x11, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Socket s = connectTo(port);
        // Written straight to the socket, as sendFrame() would add a proper header. MSG_NOSIGNAL
        // keeps a connection the server has already closed from ending the test process with
        // SIGPIPE.
        ASSERT_EQ(::send(s.fd(), c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(c.bytes.size()));
        EXPECT_TRUE(closedWithin(s, 10000)) << "the server hangs up on what it cannot parse";
    }
    {
        // A frame that promises more than it brings, then the client goes.
        const Socket s = connectTo(port);
        // Announces 100 bytes and brings four, type included. The socket closes at the end of the
        // block, while the server still waits for the rest.
        const auto bytes = frameBytes({100, 0, 0, 0, 0x01, 1, 2, 3});
        ::send(s.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    // The same strictness after a login: an unknown type, and a frame of type 0x04 with only two
    // bytes of payload.
    for (const auto& bad : {frameBytes({1, 0, 0, 0, 0x55}), frameBytes({3, 0, 0, 0, 0x04, 0, 0})}) {
        SCOPED_TRACE("on a control connection");
        const Login l = signIn();
        ASSERT_EQ(::send(l.control.fd(), bad.data(), bad.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bad.size()));
        EXPECT_TRUE(closedWithin(l.control, 10000));
    }

    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(connectTo(port).valid()) << "cycle " << i;
    for (int i = 0; i < 30; ++i) {
        // Viewers that vanish mid-stream, some before reading anything.
        const Login l = signIn();
        // Goes round channels 12 to 15 together with stream types 0 to 3: round 5 opens channel 13
        // with type 1. Stream and login are both dropped at the end of each round.
        const Opened o = openLive(port, l.session, static_cast<uint32_t>(12 + i % 4), i % 4);
        ASSERT_TRUE(o.ok);
        if (i % 2)
            nextEvent(o.stream);
    }

    const Login after = signIn();
    ASSERT_TRUE(sendFrame(after.control, wire::Type::Ping));
    const auto pong = readFrame(after.control);
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->type, wire::Type::Pong);
    idleStats(1);
    // The connection of this test's own login is the one thread above the baseline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // A thread may outlast its session in the stats by a moment, so the count is given time to
    // fall before it is judged.
    while (threadsOf(process->pid()) > baseline + 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_LE(threadsOf(process->pid()), baseline + 1);
}

// Runs a simulator of its own, since stopping the shared one would take it away from the fixture's
// other tests.
TEST(RecsimProcess, StopsCleanlyWhileStreaming) {
    SimProcess sim;
    const int port = startedPort(sim);
    ASSERT_GT(port, 0) << sim.error();
    const Login l = login(port, admin, q1Password);
    ASSERT_TRUE(l.ok);
    const Opened live = openLive(port, l.session, 0, 0);
    const Opened sub = openLive(port, l.session, 1, 1);
    // Two hours of recording behind a small receive buffer, so there is still plenty to send when
    // the stop comes.
    const Opened playback =
        openPlayback(port, l.session, 2, {2025, 1, 1, 0, 0, 0, 0}, {2025, 1, 1, 2, 0, 0, 0}, 4096);
    ASSERT_TRUE(live.ok && sub.ok && playback.ok);
    // A client that never reads keeps the playback sender blocked in send().
    ASSERT_EQ(nextEvent(live.stream).kind, StreamEvent::Kind::Packet);
    // The stop has to end all three streams, including the blocked one, and still give 0.
    EXPECT_EQ(sim.stop(), 0);
    // The client must see its stream closed, not left hanging, once the simulator is gone.
    EXPECT_TRUE(closedWithin(live.stream, 5000));
}

} // namespace
} // namespace recsim::test
