/*
 * Turns Annex-B packets into I420 pictures through libavcodec, and gives the suites a way to
 * compare them with rendered scenes. The constructor opens one decoder context that lives as long
 * as the object, so packets must be fed to decode() in stream order. Failures do not throw: they
 * add to _errors, which callers read after decoding. renderScene supplies a reference picture and
 * meanLumaDifference measures how far a decoded one is from it.
 */
#include "video_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdlib>
#include <cstring>

namespace recsim::test {

struct VideoDecoder::Impl {
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;

    // The free functions take the pointer's address, accept null and set it to null, so a partly
    // built Impl is released correctly too.
    ~Impl() {
        avcodec_free_context(&context);
        av_frame_free(&frame);
        av_packet_free(&packet);
    }
};

VideoDecoder::VideoDecoder(uint32_t codecId)
    : _impl(std::make_unique<Impl>()) {
    const AVCodec* codec = avcodec_find_decoder(codecId == 265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    _impl->context = avcodec_alloc_context3(codec);
    // One thread: pictures come out of the packet that completes them, not later.
    _impl->context->thread_count = 1;
    // Asks the decoder not to hold pictures back for reordering.
    _impl->context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    _impl->frame = av_frame_alloc();
    _impl->packet = av_packet_alloc();
    if (avcodec_open2(_impl->context, codec, nullptr) < 0)
        ++_errors;
}

// Defined here because unique_ptr needs the complete Impl to delete it.
VideoDecoder::~VideoDecoder() = default;

std::vector<scene::I420Picture> VideoDecoder::decode(const std::vector<uint8_t>& annexB) {
    std::vector<scene::I420Picture> pictures;
    AVPacket* packet = _impl->packet;
    if (av_new_packet(packet, static_cast<int>(annexB.size())) < 0) {
        ++_errors;
        return pictures;
    }
    std::memcpy(packet->data, annexB.data(), annexB.size());
    if (avcodec_send_packet(_impl->context, packet) < 0)
        ++_errors;
    av_packet_unref(packet);
    AVFrame* f = _impl->frame;
    // Any nonzero result ends the loop; EAGAIN merely means more input is needed, so it is not
    // counted.
    while (avcodec_receive_frame(_impl->context, f) == 0) {
        if (f->decode_error_flags != 0 || (f->flags & AV_FRAME_FLAG_CORRUPT))
            ++_errors;
        scene::I420Picture pic;
        pic.allocate(f->width, f->height);
        // Rows are copied singly because linesize may exceed the width.
        for (int y = 0; y < pic.height; ++y)
            std::memcpy(&pic.y[static_cast<size_t>(y) * pic.width], f->data[0] + y * f->linesize[0],
                        static_cast<size_t>(pic.width));
        for (int y = 0; y < pic.chromaHeight(); ++y) {
            const size_t at = static_cast<size_t>(y) * pic.chromaWidth();
            std::memcpy(&pic.u[at], f->data[1] + y * f->linesize[1], static_cast<size_t>(pic.chromaWidth()));
            std::memcpy(&pic.v[at], f->data[2] + y * f->linesize[2], static_cast<size_t>(pic.chromaWidth()));
        }
        pictures.push_back(std::move(pic));
        av_frame_unref(f);
    }
    return pictures;
}

double meanLumaDifference(const scene::I420Picture& a, const scene::I420Picture& b, const scene::Rect& rect) {
    const auto covers = [&](const scene::I420Picture& p) {
        return rect.width > 0 && rect.height > 0 && rect.x >= 0 && rect.y >= 0 &&
               rect.x + rect.width <= p.width && rect.y + rect.height <= p.height;
    };
    // 255 is the largest possible difference of 8-bit samples.
    if (!covers(a) || !covers(b))
        return 255;
    int64_t sum = 0;
    for (int y = rect.y; y < rect.y + rect.height; ++y)
        for (int x = rect.x; x < rect.x + rect.width; ++x)
            sum += std::abs(a.y[static_cast<size_t>(y) * a.width + x] -
                            b.y[static_cast<size_t>(y) * b.width + x]);
    // Differences 0, 4, 8 and 4 over a 2x2 rect give 16 / 4 = 4.
    return static_cast<double>(sum) / (static_cast<double>(rect.width) * rect.height);
}

scene::I420Picture renderScene(int width, int height, const scene::SceneParams& params,
                               const scene::CivilTime& time) {
    scene::I420Picture pic;
    pic.allocate(width, height);
    scene::render(pic, params, time);
    return pic;
}

} // namespace recsim::test
