/*
 * Records rendered pictures through the H.264 encoder into MP4 files and reads them back with
 * libavformat to see what a player would find: codec, size, duration, packet counts and the stored
 * samples. makeEncoder turns the global header on, because the writer takes its avcC from the
 * encoder it is opened with; a live encoder appears once, to be refused. The normal order is open,
 * write, finish, and only then probe. Every test writes into its own temporary folder.
 */
#include "mp4_writer.h"
#include "scene_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <filesystem>
#include <fstream>

namespace scene::test {
namespace {

const SceneParams kCamera{"Bãi xe", 5, "PLAYBACK", Viewport{0.6, 0.5, 2.0}};

// Encodes `count` pictures and writes them with `writer`; false if any write failed.
bool writeClip(H264Encoder& encoder, Mp4Writer& writer, int count) {
    const EncoderOptions& o = encoder.options();
    bool ok = true;
    const auto put = [&](const std::vector<EncodedPacket>& packets) {
        for (const EncodedPacket& p : packets) {
            // write() stands first so that it still runs after an earlier failure; with the
            // operands swapped, one failed write would skip the remaining packets.
            ok = writer.write(p) && ok;
        }
    };
    for (int i = 0; i < count; ++i) {
        // At 25 fps picture 30 gives 1200 ms, drawn as 09:30:01.200. The pts stays the plain
        // picture index.
        const int ms = i * 1000 / o.fps;
        put(encoder.encode(renderPicture(o.width, o.height, kCamera, at(9, 30, ms / 1000, ms % 1000)), i));
    }
    // Takes out whatever the encoder still holds, so the caller can finish the file next. The
    // encoder is spent afterwards.
    put(encoder.flush());
    return ok;
}

// What probe() finds in a file. opened stays false, and the rest at its defaults, unless the file
// opens and holds exactly one stream.
struct Probe {
    bool opened = false;
    AVCodecID codec = AV_CODEC_ID_NONE;
    int width = 0, height = 0;
    double seconds = 0;
    int64_t streamFrames = 0;
    int packets = 0;
    int keyPackets = 0;
};

Probe probe(const std::filesystem::path& path) {
    Probe p;
    AVFormatContext* fmt = nullptr;
    // The "file:" prefix keeps libavformat from taking the text before a colon in the path as a
    // protocol. On failure it frees the context itself, so returning without closing leaks
    // nothing.
    if (avformat_open_input(&fmt, ("file:" + path.string()).c_str(), nullptr, nullptr) < 0) {
        return p;
    }
    // Packets read while probing for stream parameters are buffered and handed out again by
    // av_read_frame, so the count below still starts at the first one.
    if (avformat_find_stream_info(fmt, nullptr) >= 0 && fmt->nb_streams == 1) {
        p.opened = true;
        const AVStream* s = fmt->streams[0];
        p.codec = s->codecpar->codec_id;
        p.width = s->codecpar->width;
        p.height = s->codecpar->height;
        // The container duration is an integer in AV_TIME_BASE units, microseconds; the cast keeps
        // the fraction of a second.
        p.seconds = double(fmt->duration) / AV_TIME_BASE;
        // The frame count recorded for the stream, compared separately from the packets counted by
        // actually reading them.
        p.streamFrames = s->nb_frames;
        AVPacket* pkt = av_packet_alloc();
        while (av_read_frame(fmt, pkt) >= 0) {
            ++p.packets;
            p.keyPackets += (pkt->flags & AV_PKT_FLAG_KEY) != 0;
            // Each successful read hands over a reference that must be released before the packet
            // is reused, or its payload leaks.
            av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
    }
    avformat_close_input(&fmt);
    return p;
}

std::unique_ptr<H264Encoder> makeEncoder(int width, int height, int fps) {
    std::string error;
    // A key frame every two seconds of pictures, with the global header on so that the encoder has
    // an avcC.
    auto encoder = H264Encoder::create(EncoderOptions{width, height, fps, 2 * fps, 600, true}, &error);
    EXPECT_NE(encoder, nullptr) << error;
    return encoder;
}

TEST(Mp4Writer, FileHoldsEveryPictureForItsDuration) {
    struct Case {
        int count, fps;
    };
    for (const Case c : {Case{50, 25}, Case{30, 15}, Case{45, 30}}) {
        SCOPED_TRACE(std::to_string(c.count) + " pictures at " + std::to_string(c.fps) + " fps");
        TempDir dir;
        // A blank, Vietnamese letters and a colon, as recordings named after cameras get.
        const auto path = dir.path() / "Bãi xe cam:5 ghi hình.mp4";
        auto encoder = makeEncoder(352, 288, c.fps);
        ASSERT_NE(encoder, nullptr);
        std::string error;
        auto writer = Mp4Writer::open(path.string(), *encoder, &error);
        ASSERT_NE(writer, nullptr) << error;
        EXPECT_TRUE(writeClip(*encoder, *writer, c.count));
        EXPECT_TRUE(writer->finish());

        const Probe p = probe(path);
        ASSERT_TRUE(p.opened);
        EXPECT_EQ(p.codec, AV_CODEC_ID_H264);
        EXPECT_EQ(p.width, 352);
        EXPECT_EQ(p.height, 288);
        // One picture of tolerance: 45 pictures at 30 fps must last 1.5 s, give or take 1/30 s.
        EXPECT_NEAR(p.seconds, double(c.count) / c.fps, 1.0 / c.fps);
        EXPECT_EQ(p.streamFrames, c.count);
        EXPECT_EQ(p.packets, c.count);
        // Rounds up, since a started interval already has its key frame: 45 pictures at 30 fps
        // give (45 + 59) / 60 = 1.
        EXPECT_EQ(p.keyPackets, (c.count + 2 * c.fps - 1) / (2 * c.fps));
    }
}

TEST(Mp4Writer, PicturesDecodeBackFromTheFile) {
    TempDir dir;
    const auto path = dir.path() / "clip.mp4";
    auto encoder = makeEncoder(704, 576, 25);
    ASSERT_NE(encoder, nullptr);
    auto writer = Mp4Writer::open(path.string(), *encoder);
    ASSERT_NE(writer, nullptr);
    std::vector<I420Picture> rendered;
    for (int i = 0; i < 10; ++i) {
        rendered.push_back(renderPicture(704, 576, kCamera, at(9, 30, 0, i * 40)));
        // There is no flush in this test; the size check at the end relies on encode() returning
        // the packet of each picture at once.
        for (const auto& p : encoder->encode(rendered.back(), i)) {
            ASSERT_TRUE(writer->write(p));
        }
    }
    ASSERT_TRUE(writer->finish());

    // Read the samples back as the file stores them and decode with the file's avcC.
    AVFormatContext* fmt = nullptr;
    ASSERT_GE(avformat_open_input(&fmt, ("file:" + path.string()).c_str(), nullptr, nullptr), 0);
    const AVCodecParameters* par = fmt->streams[0]->codecpar;
    // Copied because avformat_close_input frees the codec parameters, while the decoder needs
    // these bytes later.
    const std::vector<uint8_t> extradata(par->extradata, par->extradata + par->extradata_size);
    std::vector<EncodedPacket> samples;
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
        samples.push_back(EncodedPacket{std::vector<uint8_t>(pkt->data, pkt->data + pkt->size), pkt->pts,
                                        (pkt->flags & AV_PKT_FLAG_KEY) != 0});
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&fmt);

    EXPECT_EQ(extradata, encoder->extradata());
    const auto decoded = decodeH264(samples, extradata);
    ASSERT_EQ(decoded.size(), rendered.size());
    EXPECT_LT(meanAbsLumaDiff(decoded.back(), rendered.back(), clockRect(704, 576)), 12);
}

TEST(Mp4Writer, RelativeNameWithAColonIsStillAFile) {
    // "cam:1.mp4" must not be read as a URL with a "cam" protocol.
    TempDir dir;
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    auto encoder = makeEncoder(352, 288, 25);
    ASSERT_NE(encoder, nullptr);
    std::string error;
    auto writer = Mp4Writer::open("cam:1.mp4", *encoder, &error);
    // Remembers the result instead of asserting here: a failed ASSERT leaves the test at once, and
    // the process-wide working directory would still be the folder that dir removes.
    const bool opened = writer != nullptr;
    if (writer) {
        EXPECT_TRUE(writeClip(*encoder, *writer, 5));
        EXPECT_TRUE(writer->finish());
    }
    std::filesystem::current_path(previous);
    ASSERT_TRUE(opened) << error;
    // The working directory is back to the previous one, so the full path proves that the file was
    // created in the temporary folder under its literal name.
    EXPECT_EQ(probe(dir.path() / "cam:1.mp4").packets, 5);
}

TEST(Mp4Writer, DroppingTheWriterStillLeavesAPlayableFile) {
    TempDir dir;
    const auto path = dir.path() / "unfinished.mp4";
    auto encoder = makeEncoder(352, 288, 25);
    ASSERT_NE(encoder, nullptr);
    {
        // The inner scope destroys the writer without finish(), so its destructor has to complete
        // the file before probe() opens it.
        auto writer = Mp4Writer::open(path.string(), *encoder);
        ASSERT_NE(writer, nullptr);
        EXPECT_TRUE(writeClip(*encoder, *writer, 20));
    }
    const Probe p = probe(path);
    ASSERT_TRUE(p.opened);
    EXPECT_EQ(p.packets, 20);
}

TEST(Mp4Writer, RefusesWhatItCannotWrite) {
    TempDir dir;
    std::string error;

    // An Annex-B live encoder has no avcC to put in the file.
    auto live = H264Encoder::create(EncoderOptions{352, 288, 25, 50, 400, false});
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(Mp4Writer::open((dir.path() / "live.mp4").string(), *live, &error), nullptr);
    EXPECT_FALSE(error.empty());

    // Cleared so that the message from the refused live encoder cannot pass for the next one.
    error.clear();
    auto encoder = makeEncoder(352, 288, 25);
    ASSERT_NE(encoder, nullptr);
    EXPECT_EQ(Mp4Writer::open((dir.path() / "missing folder" / "x.mp4").string(), *encoder, &error), nullptr);
    EXPECT_THAT(error, ::testing::HasSubstr("missing folder"));

    // A second finish() changes nothing, and writing after it is refused.
    auto writer = Mp4Writer::open((dir.path() / "done.mp4").string(), *encoder);
    // Opens with the encoder from the failed attempt above, so a refused open must leave the
    // encoder usable.
    ASSERT_NE(writer, nullptr);
    const auto packets = encoder->encode(renderPicture(352, 288, kCamera, at(9, 0, 0)), 0);
    ASSERT_FALSE(packets.empty());
    EXPECT_TRUE(writer->write(packets[0]));
    EXPECT_TRUE(writer->finish());
    EXPECT_TRUE(writer->finish());
    EXPECT_FALSE(writer->write(packets[0]));
}

} // namespace
} // namespace scene::test
