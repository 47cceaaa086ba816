// kalvor-recsim channels backed by a video file, channels in H.265, and
// channels that change size mid-stream, spoken to in the raw protocol.

#include "footage_clip.h"
#include "mp4_writer.h"
#include "recsim_client.h"
#include "sim_process.h"
#include "video_decoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sys/stat.h>
#include <thread>

using nlohmann::json;

namespace recsim::test {
namespace {

// The same pair goes into the seed and into signIn, so the two cannot drift apart.
const std::string admin = "admin";
const std::string password = "footage-pass";

// Small, so preparing the footage costs the suite a second or two.
constexpr int mainWidth = 320, mainHeight = 240, mainFps = 10;
// args() spells the main and sub sizes out again as text ("320x240", "192x144"), so a change here
// must be made there too. The frame rates are passed on from these constants.
constexpr int subWidth = 192, subHeight = 144, subFps = 10;
// Has to stay shorter than the six second recorded range below, or that test would no longer cross
// the end of the loop.
constexpr int clipSeconds = 4;

// Zero-based channels of the suite's recorder.
enum Channel : uint32_t {
    // These values go over the wire and into control commands. The seed counts channels from 1, so
    // sceneH264, 0 here, is camera 1 there, and the order must match the camera list in
    // SetUpTestSuite.
    sceneH264,
    footageH264,
    footageH265,
    missingFile,
    unreadableFile,
    sceneH265,
    count
};

// A camera clip of our own: the scene, so it moves and has detail, in a 4:3
// MP4 as a camera's recording would be stored.
void writeClip(const std::string& path) {
    // The clip's 400x300 is neither of the stream sizes, so serving it means scaling it first.
    scene::EncoderOptions options;
    options.width = 400;
    options.height = 300;
    options.fps = 10;
    options.gop = 10;
    options.globalHeader = true;
    auto encoder = scene::H264Encoder::create(options);
    ASSERT_TRUE(encoder);
    auto writer = scene::Mp4Writer::open(path, *encoder);
    ASSERT_TRUE(writer);
    scene::I420Picture picture;
    picture.allocate(options.width, options.height);
    // Forty pictures, with the drawn clock advancing 100 ms per picture: i = 37 shows second 3 and
    // millisecond 700.
    for (int i = 0; i < clipSeconds * options.fps; ++i) {
        scene::render(picture, scene::SceneParams{"Clip", 1, "FILE", {}},
                      scene::CivilTime{2025, 1, 1, 12, 0, i / options.fps, (i % options.fps) * 100});
        for (const scene::EncodedPacket& p : encoder->encode(picture, i))
            ASSERT_TRUE(writer->write(p));
    }
    // The encoder may still hold pictures back, and they have to be written before finish()
    // completes the file.
    for (const scene::EncodedPacket& p : encoder->flush())
        ASSERT_TRUE(writer->write(p));
    ASSERT_TRUE(writer->finish());
}

// A file that cannot be opened reads as an empty string, so a search for missing text in it would
// pass.
std::string readText(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int64_t modifiedNs(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return -1;
    // Nanoseconds matter because a file rewritten within the same second would otherwise look
    // untouched.
    return static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

// The tests share one recorder process, started once because preparing the footage is slow. State
// that a test changes is undone by the reset in SetUp, while the clip, the seed and the cache in
// `dir` stay for the whole suite.
class RecsimFootage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = makeTempDir("recsim-footage");
        clipPath = dir + "/street.mp4";
        writeClip(clipPath);
        // This file exists but holds no video, while missing.mp4 is never written; the two give
        // different reasons in the log.
        std::ofstream(dir + "/garbage.mp4", std::ios::binary) << std::string(64 * 1024, '\x5a');
        const auto camera = [](int channel, const char* name, const char* codec, const std::string& footage) {
            json c = {
                {"id", channel}, {"name", name}, {"recorder", 1}, {"channel", channel}, {"codec", codec}};
            // A camera without the "footage" key shows the drawn scene, so the key is left out
            // instead of being sent empty.
            if (!footage.empty())
                c["footage"] = footage;
            return c;
        };
        const json seed = {
            {"recorders",
             {{{"id", 1},
               {"name", "NVR"},
               {"username", admin},
               {"password", password},
               {"channels", count}}}},
            {"cameras",
             {camera(1, "Scene", "H.264", ""), camera(2, "Street", "H.264", clipPath),
              camera(3, "Street HEVC", "H.265", clipPath),
              camera(4, "Missing", "H.264", dir + "/missing.mp4"),
              camera(5, "Unreadable", "H.264", dir + "/garbage.mp4"), camera(6, "Scene HEVC", "H.265", "")}}};
        // Clip, garbage file and seed must be on disk before the process starts, as it reads them
        // while starting.
        std::ofstream(dir + "/seed.json") << seed.dump();
        process = new SimProcess;
        port = start(*process, dir + "/first.log");
        // A failure here leaves port at 0, and SetUp then fails each test on that instead of
        // letting it try to connect.
        ASSERT_GT(port, 0) << process->error();
    }
    static void TearDownTestSuite() {
        delete process;
        process = nullptr;
    }

    void SetUp() override {
        ASSERT_GT(port, 0);
        // Undoes what an earlier test set through control commands, such as the resized streams,
        // so the tests can run in any order.
        ASSERT_TRUE(control(port, json{{"reset", true}}).ok);
    }

    static std::vector<std::string> args(const std::string& subSize = "192x144") {
        // Port 0 lets the system pick a free port, so several simulators can run side by side.
        // They share one cache directory, which the reuse test depends on.
        return {"--port",       "0",           "--seed",    dir + "/seed.json",    "--cache",
                dir + "/cache", "--main-size", "320x240",   "--main-fps",          std::to_string(mainFps),
                "--sub-size",   subSize,       "--sub-fps", std::to_string(subFps)};
    }

    static int start(SimProcess& sim, const std::string& log, const std::string& subSize = "192x144") {
        // Set before the start so that the messages about preparing footage are in the log.
        sim.setStderrFile(log);
        // The first start prepares the footage before it listens.
        if (!sim.start(KALVOR_BIN_DIR "/kalvor-recsim", args(subSize), 120000))
            return 0;
        // The simulator prints its port as the first line. atoi gives 0 for anything that is not a
        // number, which callers treat as a failed start.
        return std::atoi(sim.firstLine().c_str());
    }

    static FootageFormat formatOf(int width, int height, int fps, VideoCodec codec) {
        return FootageFormat{width, height, fps, codec};
    }

    // Looks up the file the simulator prepared, through the same library and cache directory, so
    // served bytes can be compared with the cached ones. The path depends on both the clip and the
    // format.
    static FootageClipPtr cached(const FootageFormat& format) {
        FootageLibrary library(dir + "/cache");
        std::string error;
        const std::string path = library.cachePath(clipPath, format, &error);
        EXPECT_FALSE(path.empty()) << error;
        return readClipFile(path, format);
    }

    // The returned Login owns the control connection, which stays open for as long as the caller
    // keeps the value. EXPECT is used because ASSERT needs a function that returns void.
    static Login signIn() {
        Login l = login(port, admin, password);
        EXPECT_TRUE(l.ok) << "error " << l.error;
        return l;
    }

    static inline std::string dir;
    static inline std::string clipPath;
    static inline SimProcess* process = nullptr;
    static inline int port = 0;
};

TEST_F(RecsimFootage, AFileThatCannotBeUsedIsNamedWithTheReasonAndItsChannelShowsTheScene) {
    const std::string log = readText(dir + "/first.log");
    struct Case {
        Channel channel;
        std::string file, reason;
    };
    for (const Case& c : {Case{missingFile, dir + "/missing.mp4", "No such file or directory"},
                          Case{unreadableFile, dir + "/garbage.mp4", "Invalid data found"}}) {
        SCOPED_TRACE(c.file);
        // The log counts channels from 1, hence the + 1: missingFile is 3 here and channel 4 in
        // the message.
        const size_t line = log.find(c.file + " for recorder 1 channel " + std::to_string(c.channel + 1));
        ASSERT_NE(line, std::string::npos) << log;
        // Cutting at the end of the line makes sure that the reason belongs to this file and not
        // to a later message.
        const std::string said = log.substr(line, log.find('\n', line) - line);
        EXPECT_NE(said.find(c.reason), std::string::npos) << said;
        EXPECT_NE(said.find("shows the scene"), std::string::npos) << said;

        const Login l = signIn();
        const Opened o = openLive(port, l.session, c.channel, 1);
        ASSERT_TRUE(o.ok);
        ASSERT_TRUE(o.header);
        EXPECT_EQ(o.header->width, static_cast<uint32_t>(subWidth)) << "the scene's own size";
        const StreamEvent first = nextEvent(o.stream);
        ASSERT_EQ(first.kind, StreamEvent::Kind::Packet);
        VideoDecoder decoder;
        const auto pictures = decoder.decode(first.payload);
        ASSERT_EQ(pictures.size(), 1u);
        const char* const name = c.channel == missingFile ? "Missing" : "Unreadable";
        // The scene shows a clock, so the expected picture is drawn for the packet's own
        // timestamp, in local time as live streams use it. Name and number must match the seed.
        // The comparison allows a mean difference below 12 because encoding is lossy.
        const scene::I420Picture expected =
            renderScene(subWidth, subHeight, scene::SceneParams{name, int(c.channel) + 1, "SUB", {}},
                        localCivil(first.timestampMs));
        EXPECT_LT(meanLumaDifference(pictures[0], expected, {0, 0, subWidth, subHeight}), 12.0);
    }
}

TEST_F(RecsimFootage, FootageIsServedFromItsPreparedLoopInTheChannelsCodec) {
    struct Case {
        Channel channel;
        VideoCodec codec;
    };
    for (const Case& c : {Case{footageH264, VideoCodec::H264}, Case{footageH265, VideoCodec::H265}}) {
        SCOPED_TRACE(codecName(c.codec));
        // The cached clips are the reference: served payloads are compared with them byte for
        // byte, not just by appearance.
        const FootageClipPtr sub = cached(formatOf(subWidth, subHeight, subFps, c.codec));
        const FootageClipPtr main = cached(formatOf(mainWidth, mainHeight, mainFps, c.codec));
        ASSERT_TRUE(sub && main) << "both streams are prepared into the cache";
        // Four seconds at 10 pictures per second make 40 pictures.
        EXPECT_EQ(sub->pictures.size(), size_t(clipSeconds * subFps))
            << "the file's length at the stream's rate";
        const auto clipPayload = [](const FootageClip& clip, size_t i) {
            // The index wraps around: with 40 pictures, 41 means picture 1.
            const auto bytes = clip.payload(i % clip.pictures.size());
            return std::vector<uint8_t>(bytes.begin(), bytes.end());
        };

        const Login l = signIn();
        const Opened live = openLive(port, l.session, c.channel, 1);
        ASSERT_TRUE(live.ok);
        ASSERT_TRUE(live.header);
        EXPECT_EQ(live.header->codec, wireCodec(c.codec));
        EXPECT_EQ(live.header->width, static_cast<uint32_t>(subWidth));
        EXPECT_EQ(live.header->height, static_cast<uint32_t>(subHeight));
        // Live: the loop's pictures in order from a key picture, wrapping around.
        VideoDecoder decoder(wireCodec(c.codec));
        StreamEvent e = nextEvent(live.stream);
        ASSERT_EQ(e.kind, StreamEvent::Kind::Packet);
        EXPECT_TRUE(e.keyFrame);
        // The loop may be at any point when the viewer joins, so the place is found by comparing
        // payloads. If nothing matches, `at` ends up equal to the size and the assertion below
        // fails.
        size_t at = 0;
        while (at < sub->pictures.size() && clipPayload(*sub, at) != e.payload)
            ++at;
        ASSERT_LT(at, sub->pictures.size()) << "the first live picture is one of the loop's";
        EXPECT_TRUE(sub->pictures[at].key);
        // Three pictures more than the loop holds, so the run is sure to cross its end wherever it
        // began. Picture 0 was already read above and is just decoded here.
        for (size_t n = 0; n < sub->pictures.size() + 3; ++n) {
            if (n > 0) {
                e = nextEvent(live.stream);
                ASSERT_EQ(e.kind, StreamEvent::Kind::Packet);
                ASSERT_EQ(e.payload, clipPayload(*sub, at + n)) << "picture " << n;
                EXPECT_EQ(e.keyFrame, sub->pictures[(at + n) % sub->pictures.size()].key);
            }
            const auto pictures = decoder.decode(e.payload);
            ASSERT_EQ(pictures.size(), 1u);
            EXPECT_EQ(pictures[0].width, subWidth);
        }
        // Decoding goes through the wrap with one decoder, so this also shows that the jump from
        // the last picture to the first leaves nothing broken.
        EXPECT_EQ(decoder.errors(), 0);

        // A joiner mid-GOP is handed the GOP so far at once instead of waiting for the next key.
        const Opened joiner = openLive(port, l.session, c.channel, 3);
        ASSERT_TRUE(joiner.ok);
        // The clock starts after openLive has returned, so connecting and the header are not
        // counted.
        const auto asked = std::chrono::steady_clock::now();
        const StreamEvent joined = nextEvent(joiner.stream);
        ASSERT_EQ(joined.kind, StreamEvent::Kind::Packet);
        EXPECT_TRUE(joined.keyFrame);
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(500));

        // Recorded: picture i of the range is picture i of the loop.
        const scene::CivilTime from{2025, 6, 1, 8, 0, 0, 0}, to{2025, 6, 1, 8, 0, 6, 0};
        const Opened recorded = openPlayback(port, l.session, c.channel, from, to);
        ASSERT_TRUE(recorded.ok);
        ASSERT_TRUE(recorded.header);
        EXPECT_EQ(recorded.header->codec, wireCodec(c.codec));
        EXPECT_EQ(recorded.header->width, static_cast<uint32_t>(mainWidth));
        size_t i = 0;
        // Progress events are skipped. Closed must end the test, because nextEvent would go on
        // returning it and End would never come.
        for (StreamEvent r = nextEvent(recorded.stream); r.kind != StreamEvent::Kind::End;
             r = nextEvent(recorded.stream)) {
            ASSERT_NE(r.kind, StreamEvent::Kind::Closed);
            if (r.kind != StreamEvent::Kind::Packet)
                continue;
            ASSERT_EQ(r.payload, clipPayload(*main, i)) << "picture " << i;
            // Recorded timestamps are zone-less, so they are checked with civilMillis and not
            // localCivil. Picture 13 is expected 1300 ms after `from`.
            EXPECT_EQ(r.timestampMs, civilMillis(from) + int64_t(i) * 1000 / mainFps);
            ++i;
        }
        // Sixty pictures from a loop of 40: picture 40 of the range is picture 0 of the loop
        // again.
        EXPECT_EQ(i, size_t(6 * mainFps)) << "the range, longer than the loop, is told to its end";
    }
}

TEST_F(RecsimFootage, ALaterStartReusesThePreparedFootageWhileNothingChanged) {
    const FootageFormat subFormat = formatOf(subWidth, subHeight, subFps, VideoCodec::H264);
    FootageLibrary library(dir + "/cache");
    const std::string cachedSub = library.cachePath(clipPath, subFormat, nullptr);
    // Taken from the file that the suite's own process prepared; a missing file would give -1 and
    // fail the next check.
    const int64_t before = modifiedNs(cachedSub);
    ASSERT_GT(before, 0);

    // Runs beside the suite's process with the same seed and cache but its own port.
    SimProcess again;
    ASSERT_GT(start(again, dir + "/again.log"), 0) << again.error();
    EXPECT_EQ(readText(dir + "/again.log").find("prepared footage"), std::string::npos)
        << readText(dir + "/again.log");
    // The log alone could miss a silent rewrite, so the modification time is compared as well.
    EXPECT_EQ(modifiedNs(cachedSub), before);

    SimProcess resized;
    // The new sub size needs a format that is not in the cache yet, which makes the footage be
    // prepared again. It also shows that the message searched for above really is printed when
    // work is done.
    ASSERT_GT(start(resized, dir + "/resized.log", "160x120"), 0) << resized.error();
    EXPECT_NE(readText(dir + "/resized.log").find("prepared footage"), std::string::npos)
        << "another size is prepared anew";
}

TEST_F(RecsimFootage, SceneChannelsInH265AreEncodedLive) {
    const Login l = signIn();
    const Opened o = openLive(port, l.session, sceneH265, 1);
    ASSERT_TRUE(o.ok);
    ASSERT_TRUE(o.header);
    EXPECT_EQ(o.header->codec, 265u);
    VideoDecoder decoder(265);
    const StreamEvent first = nextEvent(o.stream);
    ASSERT_EQ(first.kind, StreamEvent::Kind::Packet);
    EXPECT_TRUE(first.keyFrame);
    const auto pictures = decoder.decode(first.payload);
    ASSERT_EQ(pictures.size(), 1u);
    // Name and number are those of the sixth camera in the seed; the clock drawn into the picture
    // comes from the packet's timestamp.
    const scene::I420Picture expected = renderScene(
        subWidth, subHeight, scene::SceneParams{"Scene HEVC", 6, "SUB", {}}, localCivil(first.timestampMs));
    EXPECT_LT(meanLumaDifference(pictures[0], expected, {0, 0, subWidth, subHeight}), 12.0);
}

TEST_F(RecsimFootage, ResizeSwitchesLiveAndRecordedStreamsToTheNewSizeWithAHeaderAndAKeyPicture) {
    const Login l = signIn();
    const Opened sub = openLive(port, l.session, sceneH264, 1);
    const Opened main = openLive(port, l.session, sceneH264, 0);
    const scene::CivilTime from{2025, 6, 1, 8, 0, 0, 0}, to{2025, 6, 1, 9, 0, 0, 0};
    // The range lasts an hour so that playback is still under way when the resize arrives.
    const Opened recorded = openPlayback(port, l.session, sceneH264, from, to);
    ASSERT_TRUE(sub.ok && main.ok && recorded.ok);
    // Reading one packet from each stream shows that it was running at its old size before the
    // change.
    for (const Opened* o : {&sub, &main, &recorded})
        ASSERT_EQ(nextEvent(o->stream).kind, StreamEvent::Kind::Packet);

    // Control commands count channels from 0, unlike the seed. Resizing "main" is also what
    // changes the recorded stream, which is why both expect 256x144 below.
    ASSERT_TRUE(control(port, json{{"fault", "resize"},
                                   {"recorder", 1},
                                   {"channel", sceneH264},
                                   {"stream", "main"},
                                   {"width", 256},
                                   {"height", 144}})
                    .ok);
    ASSERT_TRUE(control(port, json{{"fault", "resize"},
                                   {"recorder", 1},
                                   {"channel", sceneH264},
                                   {"stream", "sub"},
                                   {"width", 160},
                                   {"height", 120}})
                    .ok);
    struct Case {
        const char* what;
        const Opened* stream;
        int width, height;
    };
    for (const Case& c : {Case{"sub", &sub, 160, 120}, Case{"main", &main, 256, 144},
                          Case{"recorded", &recorded, 256, 144}}) {
        SCOPED_TRACE(c.what);
        // A fresh decoder sees nothing from before the header, so it can work only if the first
        // new picture is complete in itself.
        VideoDecoder decoder;
        bool switched = false;
        // Packets of the old size may still be queued ahead of the header. The limit of 2000
        // events bounds the search, so a stream that never switches fails the count of 5 instead
        // of looping forever.
        int newPictures = 0;
        // Recorded streams run ahead of the client by the socket buffers.
        for (int n = 0; n < 2000 && newPictures < 5; ++n) {
            const StreamEvent e = nextEvent(c.stream->stream);
            ASSERT_NE(e.kind, StreamEvent::Kind::Closed);
            if (e.kind == StreamEvent::Kind::Header) {
                EXPECT_EQ(e.header.width, static_cast<uint32_t>(c.width));
                EXPECT_EQ(e.header.height, static_cast<uint32_t>(c.height));
                switched = true;
                continue;
            }
            // Packets before the header still have the old size and say nothing about the change.
            if (e.kind != StreamEvent::Kind::Packet || !switched)
                continue;
            if (newPictures == 0) {
                EXPECT_TRUE(e.keyFrame) << "the first picture after the header is a key picture";
            }
            const auto pictures = decoder.decode(e.payload);
            ASSERT_EQ(pictures.size(), 1u);
            EXPECT_EQ(pictures[0].width, c.width);
            EXPECT_EQ(pictures[0].height, c.height);
            ++newPictures;
        }
        EXPECT_EQ(newPictures, 5);
        EXPECT_EQ(decoder.errors(), 0);
    }

    const Opened later = openLive(port, l.session, sceneH264, 1);
    ASSERT_TRUE(later.ok && later.header);
    EXPECT_EQ(later.header->width, 160u) << "a new viewer gets the new size from the start";

    const ControlAnswer footage = control(
        port,
        json{
            {"fault", "resize"}, {"recorder", 1}, {"channel", footageH264}, {"width", 160}, {"height", 120}});
    // A channel backed by a file plays prepared pictures, so a resize is refused, and the answer
    // has to mention footage as the reason.
    EXPECT_FALSE(footage.ok);
    EXPECT_NE(footage.text.find("footage"), std::string::npos) << footage.text;
    // An odd width, a zero width and an unknown stream name. The rest of the command is valid and
    // names a channel that was resized successfully above, so the refusal must come from the bad
    // value.
    for (const json& bad : {json{{"width", 161}, {"height", 120}}, json{{"width", 0}, {"height", 120}},
                            json{{"width", 160}, {"height", 120}, {"stream", "third"}}}) {
        json command = bad;
        // update() adds keys and would overwrite equal ones; these three do not occur in `bad`, so
        // the faulty values survive.
        command.update(json{{"fault", "resize"}, {"recorder", 1}, {"channel", sceneH264}});
        EXPECT_FALSE(control(port, command).ok) << command.dump();
    }

    ASSERT_TRUE(control(port, json{{"reset", true}}).ok);
    // Uses the session from before the reset, so this also checks that a reset leaves logins
    // valid.
    const Opened restored = openLive(port, l.session, sceneH264, 1);
    ASSERT_TRUE(restored.ok && restored.header);
    EXPECT_EQ(restored.header->width, static_cast<uint32_t>(subWidth))
        << "reset brings the configured size back";
}

} // namespace
} // namespace recsim::test
