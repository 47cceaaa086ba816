/*
 * Renders synthetic camera pictures at known times, encodes them, then inspects the packets as NAL
 * units and decodes them again with libavcodec to compare against what was rendered. The clip
 * helper keeps pictures beside packets, so decoded picture i can be held against rendered picture
 * i. The last field of EncoderOptions selects the packaging: Annex-B with in-band parameter sets
 * when false, length-prefixed units plus an avcC record when true. Flushing ends an encoder's use,
 * so each test creates its own.
 */
#include "h264_encoder.h"
#include "scene_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace scene::test {
namespace {

using ::testing::Contains;
using ::testing::Not;

// nal_unit_type values from the H.264 standard: sequence parameter set, picture parameter set and
// IDR slice.
constexpr int kSps = 7, kPps = 8, kIdr = 5;

const SceneParams kCamera{"Cổng chính", 2, "MAIN", Viewport{0.4, 0.5, 1.0}};

// Picture i of a clip at `fps`, starting at 08:00:04.
CivilTime timeOf(int i, int fps) {
    // Integer milliseconds since the start: picture 30 at 25 fps gives 1200, so 08:00:05.200.
    // Seconds are not carried into the minute, so a clip has to stay shorter than 56 seconds.
    const int ms = i * 1000 / fps;
    return at(8, 0, 4 + ms / 1000, ms % 1000);
}

struct Clip {
    std::vector<I420Picture> pictures;
    std::vector<EncodedPacket> packets;
    std::vector<size_t> packetsPerPicture;
};

// Uses the picture index as pts and leaves the encoder flushed, so it can run once per encoder.
// The default of -1 matches no index and forces nothing.
Clip encodeClip(H264Encoder& encoder, int count, int forceKeyAt = -1) {
    Clip clip;
    const EncoderOptions& o = encoder.options();
    for (int i = 0; i < count; ++i) {
        clip.pictures.push_back(renderPicture(o.width, o.height, kCamera, timeOf(i, o.fps)));
        auto out = encoder.encode(clip.pictures.back(), i, i == forceKeyAt);
        // Counted before the flush, so a packet the encoder held back shows as a 0 here although
        // it still ends up in clip.packets.
        clip.packetsPerPicture.push_back(out.size());
        clip.packets.insert(clip.packets.end(), out.begin(), out.end());
    }
    for (auto& p : encoder.flush()) {
        clip.packets.push_back(std::move(p));
    }
    return clip;
}

std::unique_ptr<H264Encoder> makeEncoder(const EncoderOptions& options) {
    std::string error;
    auto encoder = H264Encoder::create(options, &error);
    // A function that returns a value cannot use ASSERT, so this only records the failure; callers
    // have to check for null before using the result.
    EXPECT_NE(encoder, nullptr) << error;
    return encoder;
}

TEST(H264Encoder, RefusesOptionsItCannotEncode) {
    struct Case {
        const char* what;
        EncoderOptions options;
        const char* mentions;
    };
    // Each row spoils one field: width, height, frame rate or key frame interval. 4:2:0 chroma
    // halves both dimensions, which is why odd sizes are refused. The odd height row also covers
    // the global header packaging.
    const Case cases[] = {
        {"odd width", {703, 576, 25, 50, 800, false}, "even"},
        {"odd height", {704, 575, 25, 50, 800, true}, "even"},
        {"no width", {0, 576, 25, 50, 800, false}, ""},
        {"no frame rate", {704, 576, 0, 50, 800, false}, ""},
        {"no key frames", {704, 576, 25, 0, 800, false}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh string per case, so a message left by the previous refusal cannot satisfy the
        // checks.
        std::string error;
        EXPECT_EQ(H264Encoder::create(c.options, &error), nullptr);
        EXPECT_THAT(error, ::testing::HasSubstr(c.mentions));
        EXPECT_FALSE(error.empty());
        // The error is optional.
        EXPECT_EQ(H264Encoder::create(c.options), nullptr);
    }
}

TEST(H264Encoder, LiveStreamCarriesParameterSetsInBandAtEveryKeyFrame) {
    auto encoder = makeEncoder(EncoderOptions{704, 576, 25, 25, 800, false});
    ASSERT_NE(encoder, nullptr);
    EXPECT_TRUE(encoder->extradata().empty());

    const Clip clip = encodeClip(*encoder, 50);

    // Zero latency: every picture comes straight back as one packet.
    EXPECT_THAT(clip.packetsPerPicture, ::testing::Each(1u));
    // With one packet already returned per picture, a total of 50 also means flush() had nothing
    // left to deliver.
    ASSERT_EQ(clip.packets.size(), 50u);
    for (size_t i = 0; i < clip.packets.size(); ++i) {
        SCOPED_TRACE("packet " + std::to_string(i));
        const EncodedPacket& p = clip.packets[i];
        const auto types = annexBNalTypes(p.data);
        EXPECT_EQ(p.pts, int64_t(i));
        // The key frame interval is 25, so packets 0 and 25 are the key frames of this clip.
        EXPECT_EQ(p.keyFrame, i % 25 == 0);
        if (p.keyFrame) {
            // A client joining here needs SPS and PPS before the IDR slice.
            const auto sps = std::find(types.begin(), types.end(), kSps);
            const auto idr = std::find(types.begin(), types.end(), kIdr);
            ASSERT_NE(sps, types.end());
            ASSERT_NE(idr, types.end());
            EXPECT_LT(sps, idr);
            EXPECT_THAT(types, Contains(kPps));
        } else {
            EXPECT_THAT(types, Not(Contains(kSps)));
            EXPECT_THAT(types, Not(Contains(kIdr)));
        }
    }
    // Once flushed the encoder takes no more pictures.
    EXPECT_TRUE(encoder->encode(clip.pictures[0], 50).empty());
}

TEST(H264Encoder, ForcedKeyFrameIsAnIdrAClientCanJoinAt) {
    // The interval of 250 is far longer than the 12 pictures, so the regular key frame rhythm
    // cannot account for a key frame at picture 7.
    auto encoder = makeEncoder(EncoderOptions{352, 288, 25, 250, 400, false});
    ASSERT_NE(encoder, nullptr);
    const Clip clip = encodeClip(*encoder, 12, 7);
    ASSERT_EQ(clip.packets.size(), 12u);
    EXPECT_TRUE(clip.packets[7].keyFrame);
    EXPECT_THAT(annexBNalTypes(clip.packets[7].data), Contains(kIdr));
    EXPECT_THAT(annexBNalTypes(clip.packets[7].data), Contains(kSps));

    // Decoding from the forced key frame alone works.
    const std::vector<EncodedPacket> joined(clip.packets.begin() + 7, clip.packets.end());
    // No extradata is passed, so the decoder has to find SPS and PPS inside packet 7 itself.
    // Packets 7 to 11 give five pictures, and decoded[0] corresponds to pictures[7].
    const auto decoded = decodeH264(joined);
    ASSERT_EQ(decoded.size(), 5u);
    EXPECT_LT(meanAbsLumaDiff(decoded[0], clip.pictures[7], clockRect(352, 288)), 12);
}

TEST(H264Encoder, DecodedClockMatchesTheRenderedClock) {
    auto encoder = makeEncoder(EncoderOptions{704, 576, 25, 50, 800, false});
    ASSERT_NE(encoder, nullptr);
    const Clip clip = encodeClip(*encoder, 50);
    ASSERT_EQ(clip.packets.size(), 50u);
    EXPECT_TRUE(clip.packets.front().keyFrame);
    EXPECT_EQ(annexBNalTypes(clip.packets.front().data).front(), kSps);

    const auto decoded = decodeH264(clip.packets);
    ASSERT_EQ(decoded.size(), 50u);
    const Rect clock = clockRect(704, 576);
    for (size_t i = 0; i < decoded.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        ASSERT_EQ(decoded[i].width, 704);
        ASSERT_EQ(decoded[i].height, 576);
        // Hard glyph edges suffer more from lossy coding than smooth areas do, so the small clock
        // box gets a looser bound than the average over the whole picture.
        EXPECT_LT(meanAbsLumaDiff(decoded[i], clip.pictures[i], clock), 12);
        // The rest of the picture survives too, colour included.
        EXPECT_LT(meanAbsLumaDiff(decoded[i], clip.pictures[i], Rect{0, 0, 704, 576}), 4);
        EXPECT_LT(meanAbsChromaDiff(decoded[i], clip.pictures[i]), 4);
    }
    // And it reads as its own second, not as the one before (picture 10 is 08:00:04, 30 is 08:00:05).
    EXPECT_LT(meanAbsLumaDiff(decoded[30], clip.pictures[30], clock),
              meanAbsLumaDiff(decoded[30], clip.pictures[10], clock));
}

TEST(H264Encoder, GlobalHeaderGivesAvcCAndLengthPrefixedPackets) {
    auto encoder = makeEncoder(EncoderOptions{704, 576, 25, 25, 800, true});
    ASSERT_NE(encoder, nullptr);
    const std::vector<uint8_t>& avcc = encoder->extradata();
    ASSERT_GE(avcc.size(), 8u);
    EXPECT_EQ(avcc[0], 1);           // configurationVersion
    EXPECT_EQ(avcc[4] & 0x03, 3);    // 4-byte NAL lengths
    ASSERT_GE(avcc[5] & 0x1f, 1);    // at least one SPS
    EXPECT_EQ(avcc[8] & 0x1f, kSps); // first NAL after its 2-byte length
    EXPECT_EQ(avcc[1], avcc[9]);     // profile copied from that SPS

    const Clip clip = encodeClip(*encoder, 50);
    ASSERT_EQ(clip.packets.size(), 50u);
    for (size_t i = 0; i < clip.packets.size(); ++i) {
        SCOPED_TRACE("packet " + std::to_string(i));
        const auto types = lengthPrefixedNalTypes(clip.packets[i].data);
        // The parameter sets belong in the avcC record here, the reverse of the live stream, where
        // key frames repeat them.
        EXPECT_THAT(types, Not(Contains(kSps)));
        EXPECT_EQ(std::count(types.begin(), types.end(), kIdr) > 0, i % 25 == 0);
        EXPECT_EQ(clip.packets[i].keyFrame, i % 25 == 0);
    }

    // The decoder needs the avcC both for SPS and PPS and to know that the packets use length
    // prefixes instead of start codes.
    const auto decoded = decodeH264(clip.packets, avcc);
    ASSERT_EQ(decoded.size(), 50u);
    EXPECT_LT(meanAbsLumaDiff(decoded[49], clip.pictures[49], clockRect(704, 576)), 12);
}

TEST(H264Encoder, PictureOfTheWrongSizeIsSkipped) {
    auto encoder = makeEncoder(EncoderOptions{352, 288, 25, 50, 400, false});
    ASSERT_NE(encoder, nullptr);
    const I420Picture wrong = renderPicture(704, 576, kCamera, at(8, 0, 0));
    EXPECT_TRUE(encoder->encode(wrong, 0).empty());
    // The size is right but the planes were never allocated, so checking width and height alone
    // would let the encoder read from empty buffers.
    I420Picture unallocated;
    unallocated.width = 352;
    unallocated.height = 288;
    EXPECT_TRUE(encoder->encode(unallocated, 0).empty());

    // The encoder is still fine for pictures that fit.
    const auto out = encoder->encode(renderPicture(352, 288, kCamera, at(8, 0, 0)), 0);
    // Reusing pts 0 and still getting a key frame shows that the two refused pictures did not
    // advance the encoder's state.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].keyFrame);
}

} // namespace
} // namespace scene::test
