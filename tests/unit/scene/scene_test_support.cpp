/*
 * Helpers that let tests of the scene renderer compare pictures and check encoded H.264. A picture
 * is rendered for a given time, or decoded back from packets, and both paths yield an I420Picture
 * that the region and difference functions can measure. Two parsers list NAL types from the two
 * common H.264 framings without decoding. Several helpers report bad input as a GoogleTest failure
 * and still return a value, so the calling test carries on. The temporary directory type ties a
 * folder on disk to an object's lifetime.
 */
#include "scene_test_support.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace scene::test {
namespace {

// libx264 reports its statistics at info level; the suites only want errors.
[[maybe_unused]] const bool quietFfmpeg = (av_log_set_level(AV_LOG_ERROR), true);

} // namespace

// The date is fixed, so two times made here differ only in their time of day.
CivilTime at(int hour, int minute, int second, int millisecond) {
    return CivilTime{2024, 5, 17, hour, minute, second, millisecond};
}

I420Picture renderPicture(int width, int height, const SceneParams& params, const CivilTime& time) {
    I420Picture pic;
    pic.allocate(width, height);
    render(pic, params, time);
    return pic;
}

// Copies row by row into one tightly packed buffer. The rectangle is not clipped, so it must lie
// inside the picture.
std::vector<uint8_t> lumaOf(const I420Picture& pic, const Rect& rect) {
    std::vector<uint8_t> out;
    for (int y = rect.y; y < rect.y + rect.height; ++y) {
        const auto* row = &pic.y[static_cast<size_t>(y) * pic.width];
        out.insert(out.end(), row + rect.x, row + rect.x + rect.width);
    }
    return out;
}

std::vector<uint8_t> chromaOf(const I420Picture& pic, const Rect& rect) {
    std::vector<uint8_t> out;
    // Without this return, the rounding below would give an empty rectangle at an odd position a
    // sample: x = 3, width = 0 yields columns 1 to 2.
    if (rect.width <= 0 || rect.height <= 0) {
        return out;
    }
    // Chroma is halved in both directions, so the start rounds down and the end rounds up to
    // include samples only partly covered. For x = 3, width = 4 this gives columns 1 up to but not
    // including 4, which cover luma 2 to 7.
    const int cx0 = rect.x / 2, cx1 = (rect.x + rect.width + 1) / 2;
    const int cy0 = rect.y / 2, cy1 = (rect.y + rect.height + 1) / 2;
    for (const auto* plane : {&pic.u, &pic.v}) {
        for (int cy = cy0; cy < cy1; ++cy) {
            const auto* row = &(*plane)[static_cast<size_t>(cy) * pic.chromaWidth()];
            out.insert(out.end(), row + cx0, row + cx1);
        }
    }
    return out;
}

double meanAbsLumaDiff(const I420Picture& a, const I420Picture& b, const Rect& rect) {
    const auto la = lumaOf(a, rect);
    const auto lb = lumaOf(b, rect);
    if (la.empty() || la.size() != lb.size()) {
        ADD_FAILURE() << "regions of different size";
        // Sample differences cannot exceed 255, so this value also fails a caller's upper bound
        // check.
        return 1e9;
    }
    int64_t sum = 0;
    for (size_t i = 0; i < la.size(); ++i) {
        sum += std::abs(int(la[i]) - int(lb[i]));
    }
    return double(sum) / double(la.size());
}

double meanAbsChromaDiff(const I420Picture& a, const I420Picture& b) {
    if (a.u.empty() || a.u.size() != b.u.size() || a.v.size() != b.v.size()) {
        ADD_FAILURE() << "pictures of different size";
        return 1e9;
    }
    int64_t sum = 0;
    for (size_t i = 0; i < a.u.size(); ++i) {
        sum += std::abs(int(a.u[i]) - int(b.u[i])) + std::abs(int(a.v[i]) - int(b.v[i]));
    }
    // The sum covers both planes, hence the factor 2. If every U sample is off by 4 and V matches,
    // the result is 2.0.
    return double(sum) / double(2 * a.u.size());
}

// Both pictures must have the same dimensions, since one index computed from a's width addresses
// both.
int64_t differingLumaOutside(const I420Picture& a, const I420Picture& b, const Rect& excluded) {
    int64_t n = 0;
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            const bool inside = x >= excluded.x && x < excluded.x + excluded.width && y >= excluded.y &&
                                y < excluded.y + excluded.height;
            const size_t i = static_cast<size_t>(y) * a.width + x;
            if (!inside && a.y[i] != b.y[i]) {
                ++n;
            }
        }
    }
    return n;
}

// Finds three-byte start codes; a four-byte one matches from its second zero. In 00 00 00 01 65
// the match is at i = 1 and the type is 0x65 & 0x1f = 5.
std::vector<int> annexBNalTypes(std::span<const uint8_t> data) {
    std::vector<int> types;
    for (size_t i = 0; i + 3 < data.size(); ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            types.push_back(data[i + 3] & 0x1f);
            // Together with the loop's own increment this moves on to the NAL header byte.
            i += 2;
        }
    }
    return types;
}

std::vector<int> lengthPrefixedNalTypes(std::span<const uint8_t> data) {
    std::vector<int> types;
    size_t i = 0;
    while (i < data.size()) {
        // Four length bytes and at least one header byte are needed. This also keeps the
        // subtraction in the next check from wrapping around.
        if (data.size() - i < 5) {
            ADD_FAILURE() << "truncated NAL length at offset " << i;
            return types;
        }
        // The length is big-endian and excludes its own four bytes: 00 00 00 02 65 88 gives len =
        // 2, type 5, and i ends at 6.
        const size_t len = (size_t(data[i]) << 24) | (size_t(data[i + 1]) << 16) |
                           (size_t(data[i + 2]) << 8) | size_t(data[i + 3]);
        if (len == 0 || len > data.size() - i - 4) {
            ADD_FAILURE() << "NAL length " << len << " does not fit at offset " << i;
            return types;
        }
        types.push_back(data[i + 4] & 0x1f);
        i += 4 + len;
    }
    return types;
}

// Packets must come in decoding order. With avcC extradata FFmpeg expects length-prefixed NAL
// units, with none it expects Annex B.
std::vector<I420Picture> decodeH264(const std::vector<EncodedPacket>& packets,
                                    const std::vector<uint8_t>& extradata) {
    std::vector<I420Picture> out;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) {
        ADD_FAILURE() << "no H.264 decoder";
        return out;
    }
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->thread_count = 1;
    if (!extradata.empty()) {
        // The codec context owns this buffer and frees it, so it must come from FFmpeg's
        // allocator. The zeroed padding is required because the bitstream reader may read past the
        // end. It has to be set before the decoder is opened.
        ctx->extradata = static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(ctx->extradata, extradata.data(), extradata.size());
        ctx->extradata_size = static_cast<int>(extradata.size());
    }
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        ADD_FAILURE() << "cannot open the H.264 decoder";
    } else {
        const auto receive = [&] {
            // One packet may yield no frame or several, so this reads until the decoder wants more
            // input or has ended.
            while (avcodec_receive_frame(ctx, frame) >= 0) {
                I420Picture pic;
                pic.allocate(frame->width, frame->height);
                if (frame->format == AV_PIX_FMT_YUV420P || frame->format == AV_PIX_FMT_YUVJ420P) {
                    for (int y = 0; y < pic.height; ++y) {
                        // Rows are copied singly because linesize can exceed the visible width
                        // through alignment padding.
                        std::memcpy(&pic.y[size_t(y) * pic.width], frame->data[0] + y * frame->linesize[0],
                                    size_t(pic.width));
                    }
                    for (int y = 0; y < pic.chromaHeight(); ++y) {
                        std::memcpy(&pic.u[size_t(y) * pic.chromaWidth()],
                                    frame->data[1] + y * frame->linesize[1], size_t(pic.chromaWidth()));
                        std::memcpy(&pic.v[size_t(y) * pic.chromaWidth()],
                                    frame->data[2] + y * frame->linesize[2], size_t(pic.chromaWidth()));
                    }
                } else {
                    ADD_FAILURE() << "unexpected decoded pixel format " << frame->format;
                }
                out.push_back(std::move(pic));
                av_frame_unref(frame);
            }
        };
        for (const EncodedPacket& p : packets) {
            if (av_new_packet(pkt, static_cast<int>(p.data.size())) < 0) {
                ADD_FAILURE() << "out of memory";
                break;
            }
            std::memcpy(pkt->data, p.data.data(), p.data.size());
            pkt->pts = p.pts;
            const int rc = avcodec_send_packet(ctx, pkt);
            // The decoder holds its own reference to what it accepted, so the packet can be reused
            // at once.
            av_packet_unref(pkt);
            EXPECT_GE(rc, 0) << "decoder refused the packet with pts " << p.pts;
            receive();
        }
        // A null packet starts draining; without it, frames still held back for reordering would
        // be lost.
        avcodec_send_packet(ctx, nullptr);
        receive();
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return out;
}

// The process id separates test binaries running in parallel, and the counter separates objects
// within one process.
TempDir::TempDir() {
    static std::atomic<int> counter{0};
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "kalvor_scene_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    // GoogleTest returns null here when no test is running.
    if (info) {
        name += std::string("_") + info->name();
    }
    for (char& c : name) {
        // Parameterized test names contain slashes, which would create nested folders whose
        // parents the destructor leaves behind.
        if (c == '/') {
            c = '_';
        }
    }
    _path = std::filesystem::temp_directory_path() / name;
    std::filesystem::create_directories(_path);
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload reports filesystem errors without throwing, which matters because an
    // exception leaving a destructor ends the program.
    std::filesystem::remove_all(_path, ec);
}

} // namespace scene::test
