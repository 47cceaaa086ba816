// The conversion against libswscale on real decoded pictures: H.264 pictures
// of the sizes cameras send, encoded and decoded here, and odd sizes cut from
// them. swscale is set up for the same colour model (full-range BT.601, Y
// without an offset) and point-sampled chroma, so what remains between the
// two is rounding.

#include "color_convert.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace bridge::test {
namespace {

[[maybe_unused]] const bool quietFfmpeg = (av_log_set_level(AV_LOG_ERROR), true);

struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// Every value of Y, U and V in ramps across the picture, so saturated colours
// and clamped channels occur, with noise on top, so that a chroma sample taken
// from a neighbouring position shows.
void paint(AVFrame* frame, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(-40, 40);
    const auto value = [&](int ramp) {
        return static_cast<uint8_t>(std::clamp(ramp + noise(random), 0, 255));
    };
    const int width = frame->width, height = frame->height;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            frame->data[0][y * frame->linesize[0] + x] = value(x * 255 / width);
        }
    }
    for (int y = 0; y < (height + 1) / 2; ++y) {
        for (int x = 0; x < (width + 1) / 2; ++x) {
            frame->data[1][y * frame->linesize[1] + x] = value(y * 2 * 255 / height);
            frame->data[2][y * frame->linesize[2] + x] = value(255 - x * 2 * 255 / width);
        }
    }
}

// One picture of that size through libx264 and back through libavcodec's
// H.264 decoder.
FramePtr decodedPicture(int width, int height) {
    FramePtr decoded(av_frame_alloc());
    const AVCodec* encoder = avcodec_find_encoder_by_name("libx264");
    const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!encoder || !decoder) {
        ADD_FAILURE() << "no libx264 or H.264 decoder";
        return nullptr;
    }
    AVCodecContext* enc = avcodec_alloc_context3(encoder);
    enc->width = width;
    enc->height = height;
    enc->time_base = {1, 25};
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    av_opt_set(enc->priv_data, "preset", "ultrafast", 0);
    av_opt_set(enc->priv_data, "crf", "12", 0);
    AVCodecContext* dec = avcodec_alloc_context3(decoder);
    AVFrame* source = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    bool ok = avcodec_open2(enc, encoder, nullptr) >= 0 && avcodec_open2(dec, decoder, nullptr) >= 0;
    if (ok) {
        source->format = AV_PIX_FMT_YUV420P;
        source->width = width;
        source->height = height;
        ok = av_frame_get_buffer(source, 0) >= 0;
    }
    if (ok) {
        paint(source, static_cast<uint32_t>(width * 10000 + height));
        ok = avcodec_send_frame(enc, source) >= 0 && avcodec_send_frame(enc, nullptr) >= 0;
    }
    while (ok && avcodec_receive_packet(enc, packet) >= 0) {
        ok = avcodec_send_packet(dec, packet) >= 0;
        av_packet_unref(packet);
    }
    ok = ok && avcodec_send_packet(dec, nullptr) >= 0 && avcodec_receive_frame(dec, decoded.get()) >= 0;
    av_packet_free(&packet);
    av_frame_free(&source);
    avcodec_free_context(&dec);
    avcodec_free_context(&enc);
    if (!ok || decoded->format != AV_PIX_FMT_YUV420P || decoded->width != width ||
        decoded->height != height) {
        ADD_FAILURE() << "could not encode and decode a " << width << "x" << height << " picture";
        return nullptr;
    }
    return decoded;
}

// Decoding is the slow part: each size once.
const AVFrame* cachedPicture(int width, int height) {
    static std::map<std::pair<int, int>, FramePtr> pictures;
    FramePtr& picture = pictures[{width, height}];
    if (!picture) {
        picture = decodedPicture(width, height);
    }
    return picture.get();
}

// The width x height picture at (left, top) of a decoded one, as the play
// library hands it to the bridge: packed planes, chroma halves rounded down,
// the buffer ending right after the V plane.
std::vector<uint8_t> packedCrop(const AVFrame* frame, int left, int top, int width, int height) {
    std::vector<uint8_t> packed(i420BufferSize(width, height));
    uint8_t* out = packed.data();
    const auto copy = [&](int plane, int x, int y, int w, int h) {
        for (int row = 0; row < h; ++row) {
            out = std::copy_n(frame->data[plane] + (y + row) * frame->linesize[plane] + x, w, out);
        }
    };
    copy(0, left, top, width, height);
    copy(1, left / 2, top / 2, width / 2, height / 2);
    copy(2, left / 2, top / 2, width / 2, height / 2);
    return packed;
}

// The same picture as swscale's input. Even sizes are handed over as the
// decoder's own 4:2:0 planes. An odd width or height has a last column or
// row without chroma samples of its own in the packed planes: swscale gets
// the chroma the conversion reads for every pixel, at (y / 2) * (width / 2)
// + x / 2 of the U and V planes, an offset past the buffer meaning its last
// byte, as 4:4:4 planes.
struct SwscaleInput {
    AVPixelFormat format = AV_PIX_FMT_YUV420P;
    const uint8_t* planes[3] = {};
    int strides[3] = {};
    std::vector<uint8_t> full; // the 4:4:4 chroma planes, U then V
};

SwscaleInput swscaleInput(const AVFrame* frame, const std::vector<uint8_t>& packed, int left, int top,
                          int width, int height) {
    SwscaleInput in;
    in.planes[0] = packed.data();
    in.strides[0] = width;
    if (width % 2 == 0 && height % 2 == 0) {
        for (int plane = 1; plane < 3; ++plane) {
            in.planes[plane] = frame->data[plane] + (top / 2) * frame->linesize[plane] + left / 2;
            in.strides[plane] = frame->linesize[plane];
        }
        return in;
    }
    const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    const size_t uPlane = w * h;
    const size_t vPlane = uPlane + (w / 2) * (h / 2);
    const size_t last = packed.size() - 1;
    in.format = AV_PIX_FMT_YUV444P;
    in.full.resize(2 * w * h);
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
            const size_t chroma = (y / 2) * (w / 2) + x / 2;
            in.full[y * w + x] = packed[std::min(uPlane + chroma, last)];
            in.full[w * h + y * w + x] = packed[std::min(vPlane + chroma, last)];
        }
    }
    in.planes[1] = in.full.data();
    in.planes[2] = in.full.data() + w * h;
    in.strides[1] = in.strides[2] = width;
    return in;
}

std::vector<uint8_t> swscaleConversion(const SwscaleInput& in, int width, int height) {
    std::vector<uint8_t> out(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    // Point sampling: each pixel takes the chroma sample it lies on, as the
    // conversion does, instead of interpolating between neighbours.
    SwsContext* sws =
        sws_getContext(width, height, in.format, width, height, AV_PIX_FMT_BGRA,
                       SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    if (!sws) {
        ADD_FAILURE() << "swscale refused " << width << "x" << height;
        return out;
    }
    const int* bt601 = sws_getCoefficients(SWS_CS_ITU601);
    EXPECT_GE(sws_setColorspaceDetails(sws, bt601, 1, bt601, 1, 0, 1 << 16, 1 << 16), 0);
    uint8_t* outPlanes[1] = {out.data()};
    const int outStrides[1] = {width * 4};
    EXPECT_EQ(sws_scale(sws, in.planes, in.strides, 0, height, outPlanes, outStrides), height);
    sws_freeContext(sws);
    return out;
}

struct DecodedCase {
    int decodedWidth, decodedHeight; // what is encoded and decoded
    int left, top, width, height;    // the part converted
};

TEST(ConvertDecodedPictures, MatchSwscaleWithinTwoLevels) {
    const DecodedCase cases[] = {
        {1920, 1080, 0, 0, 1920, 1080}, // 1080 is no multiple of 16: the decoder crops 1088
        {768, 576, 0, 0, 768, 576},     {352, 240, 0, 0, 352, 240}, {706, 578, 0, 0, 705, 577},
        {352, 240, 0, 0, 351, 239},     {352, 240, 100, 60, 3, 3},  {352, 240, 200, 120, 1, 1},
        {352, 240, 8, 4, 2, 2},
    };
    for (const DecodedCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " from " +
                     std::to_string(c.decodedWidth) + "x" + std::to_string(c.decodedHeight));
        const AVFrame* frame = cachedPicture(c.decodedWidth, c.decodedHeight);
        ASSERT_TRUE(frame);
        const std::vector<uint8_t> packed = packedCrop(frame, c.left, c.top, c.width, c.height);
        std::vector<uint8_t> ours(static_cast<size_t>(c.width) * static_cast<size_t>(c.height) * 4, 0x5A);
        convertI420ToBgra(packed.data(), packed.size(), c.width, c.height, ours.data());
        const std::vector<uint8_t> reference = swscaleConversion(
            swscaleInput(frame, packed, c.left, c.top, c.width, c.height), c.width, c.height);

        int worst = 0;
        size_t worstAt = 0;
        for (size_t i = 0; i < ours.size(); ++i) {
            const int difference = std::abs(int(ours[i]) - int(reference[i]));
            if (difference > worst) {
                worst = difference;
                worstAt = i;
            }
        }
        const size_t pixel = worstAt / 4;
        EXPECT_LE(worst, 2) << "channel " << worstAt % 4 << " of pixel (" << pixel % size_t(c.width) << ", "
                            << pixel / size_t(c.width) << "): " << int(ours[worstAt]) << " against swscale's "
                            << int(reference[worstAt]);
    }
}

} // namespace
} // namespace bridge::test
