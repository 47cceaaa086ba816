#include "video_decoder.h"

#include "wire.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <vector>

namespace playsdk {

struct VideoDecoder::Impl {
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwsContext* scaler = nullptr;   // only for decoder formats other than 4:2:0 8-bit
    std::vector<uint8_t> picture;   // reused: sized to each picture, its capacity never shrinks
    std::vector<uint8_t> converted; // reused; what the scaler writes, chroma rounded up
    bool fed = false;               // a packet went in since the last drain
    int64_t lastStampMs = 0;        // of the latest packet; for pictures that come out without one

    ~Impl() {
        sws_freeContext(scaler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
    }

    // Packs `frame` into `picture`; false for a picture that cannot be packed.
    bool pack(Picture& out);
    // Hands every picture the decoder has ready to `sink` until it answers
    // false; answers what avcodec_receive_frame last said.
    int receive(int64_t fallbackStampMs, bool (*sink)(void*, const Picture&), void* sinkContext);
};

namespace {

void copyPlane(uint8_t* dst, int width, int height, const uint8_t* src, int srcStride) {
    if (width == 0 || height == 0) {
        return;
    }
    if (srcStride == width) {
        std::memcpy(dst, src, size_t(width) * size_t(height));
        return;
    }
    for (int row = 0; row < height; ++row) {
        std::memcpy(dst + size_t(row) * size_t(width), src + ptrdiff_t(row) * srcStride, size_t(width));
    }
}

} // namespace

bool VideoDecoder::Impl::pack(Picture& out) {
    const int width = frame->width;
    const int height = frame->height;
    if (width <= 0 || height <= 0 || frame->format < 0) {
        return false;
    }
    const int chromaWidth = width / 2;
    const int chromaHeight = height / 2;
    const size_t lumaSize = size_t(width) * size_t(height);
    const size_t chromaSize = size_t(chromaWidth) * size_t(chromaHeight);
    picture.resize(lumaSize + 2 * chromaSize);
    uint8_t* y = picture.data();
    uint8_t* u = y + lumaSize;
    uint8_t* v = u + chromaSize;

    const uint8_t* const* planes = frame->data;
    const int* strides = frame->linesize;
    uint8_t* convertedPlanes[4] = {};
    int convertedStrides[4] = {};
    const auto format = static_cast<AVPixelFormat>(frame->format);
    if (format != AV_PIX_FMT_YUV420P && format != AV_PIX_FMT_YUVJ420P) {
        // High-profile streams may come out as 4:2:2, 4:4:4 or more than 8
        // bits; the cached context is only rebuilt when the format changes.
        // swscale writes chroma rounded up, so it gets a scratch picture of
        // its own and the planes are packed from there like a decoded one.
        scaler = sws_getCachedContext(scaler, width, height, format, width, height, AV_PIX_FMT_YUV420P,
                                      SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!scaler) {
            return false;
        }
        const int fullChromaWidth = (width + 1) / 2;
        const size_t fullChromaSize = size_t(fullChromaWidth) * size_t((height + 1) / 2);
        converted.resize(lumaSize + 2 * fullChromaSize);
        convertedPlanes[0] = converted.data();
        convertedPlanes[1] = converted.data() + lumaSize;
        convertedPlanes[2] = converted.data() + lumaSize + fullChromaSize;
        convertedStrides[0] = width;
        convertedStrides[1] = fullChromaWidth;
        convertedStrides[2] = fullChromaWidth;
        if (sws_scale(scaler, frame->data, frame->linesize, 0, height, convertedPlanes, convertedStrides) <=
            0) {
            return false;
        }
        planes = convertedPlanes;
        strides = convertedStrides;
    }
    copyPlane(y, width, height, planes[0], strides[0]);
    copyPlane(u, chromaWidth, chromaHeight, planes[1], strides[1]);
    copyPlane(v, chromaWidth, chromaHeight, planes[2], strides[2]);
    out.data = picture.data();
    out.size = picture.size();
    out.width = width;
    out.height = height;
    return true;
}

int VideoDecoder::Impl::receive(int64_t fallbackStampMs, bool (*sink)(void*, const Picture&),
                                void* sinkContext) {
    bool more = true;
    int received = 0;
    while (more && (received = avcodec_receive_frame(context, frame)) >= 0) {
        Picture picture;
        if (pack(picture)) {
            picture.stampMs = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp
                              : frame->pts != AV_NOPTS_VALUE                 ? frame->pts
                                                                             : fallbackStampMs;
            more = sink(sinkContext, picture);
        }
        av_frame_unref(frame);
    }
    return received;
}

Codec codecFromHeader(uint32_t value) {
    return value == wire::codecH265 ? Codec::Hevc : Codec::H264;
}

const char* codecName(Codec codec) {
    return codec == Codec::Hevc ? "H.265" : "H.264";
}

VideoDecoder::VideoDecoder(Codec codec, int threads)
    : _codec(codec)
    , _impl(std::make_unique<Impl>()) {
    const AVCodec* decoder = avcodec_find_decoder(codec == Codec::Hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    if (!decoder) {
        return;
    }
    _impl->context = avcodec_alloc_context3(decoder);
    _impl->packet = av_packet_alloc();
    _impl->frame = av_frame_alloc();
    if (!_impl->context || !_impl->packet || !_impl->frame) {
        return;
    }
    _impl->context->thread_count = threads < 1 ? 1 : threads;
    // Slice threads only: frame threads hold each picture back by one packet
    // per extra thread, which a live view cannot afford and which leaves the
    // last pictures of a paused or finished stream inside the decoder.
    _impl->context->thread_type = FF_THREAD_SLICE;
    // Corrupt input makes the decoder complain on every slice; keep that at
    // verbose level so garbage on one port does not flood the host's log.
    _impl->context->log_level_offset = AV_LOG_VERBOSE - AV_LOG_ERROR;
    if (avcodec_open2(_impl->context, decoder, nullptr) < 0) {
        avcodec_free_context(&_impl->context);
    }
}

VideoDecoder::~VideoDecoder() = default;

bool VideoDecoder::ready() const {
    return _impl->context != nullptr;
}

bool VideoDecoder::decode(std::span<const uint8_t> data, int64_t stampMs, bool (*sink)(void*, const Picture&),
                          void* context) {
    AVCodecContext* ctx = _impl->context;
    // An empty packet would tell libavcodec the stream has ended.
    if (!ctx || data.empty()) {
        return ctx != nullptr;
    }
    AVPacket* packet = _impl->packet;
    // Not reference counted: libavcodec copies it (with its padding) before
    // avcodec_send_packet returns, so the caller's bytes need no padding.
    packet->data = const_cast<uint8_t*>(data.data());
    packet->size = static_cast<int>(data.size());
    // A block carries its picture's presentation time. With B-pictures that
    // is not the decoding order, so no decoding time is made up from it.
    packet->pts = stampMs;
    packet->dts = AV_NOPTS_VALUE;
    const int sent = avcodec_send_packet(ctx, packet);
    packet->data = nullptr;
    packet->size = 0;
    _impl->fed = true;
    _impl->lastStampMs = stampMs;

    const int received = _impl->receive(stampMs, sink, context);
    const bool refused = (sent < 0 && sent != AVERROR(EAGAIN)) ||
                         (received < 0 && received != AVERROR(EAGAIN) && received != AVERROR_EOF);
    return !refused;
}

void VideoDecoder::drain(bool (*sink)(void*, const Picture&), void* context) {
    AVCodecContext* ctx = _impl->context;
    if (!ctx || !_impl->fed) {
        return;
    }
    // The end-of-stream packet releases what the decoder holds for
    // reordering; flushing afterwards makes it take packets again.
    if (avcodec_send_packet(ctx, nullptr) >= 0) {
        _impl->receive(_impl->lastStampMs, sink, context);
    }
    avcodec_flush_buffers(ctx);
    _impl->fed = false;
}

} // namespace playsdk
