/*
 * Encodes I420 pictures to H.264 at a target bitrate, in one of two packet layouts. Without a
 * global header, packets are passed on as the encoder wrote them, and libx264 is asked for Annex-B
 * with repeated parameter sets. With one, the parameter sets are kept as an avcC record in
 * _extradata, and Annex-B packets are rewritten with length prefixes. create() validates the
 * options and settles the layout, encode() copies each picture into one reused frame, and
 * Impl::drain() gathers the packets. flush() ends the stream for good.
 */
#include "h264_encoder.h"

#include "av_error.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include <cstring>
#include <span>

namespace scene {
namespace {

bool fail(std::string* error, std::string message) {
    if (error) {
        *error = std::move(message);
    }
    return false;
}

// The NAL units of an Annex-B byte stream, without their start codes.
std::vector<std::span<const uint8_t>> splitAnnexB(std::span<const uint8_t> data) {
    std::vector<std::span<const uint8_t>> nals;
    const size_t n = data.size();
    // SIZE_MAX means that no start code has been found yet, so bytes before the first one are
    // ignored.
    size_t start = SIZE_MAX;
    size_t i = 0;
    const auto push = [&](size_t end) {
        // Zero bytes before a start code belong to it (4-byte start codes, padding).
        while (end > start && data[end - 1] == 0) {
            --end;
        }
        // Empty units are dropped, so callers can read nal[0] without checking the size.
        if (end > start) {
            nals.push_back(data.subspan(start, end - start));
        }
    };
    // Looks for 00 00 01. In 00 00 00 01 67 42 00 00 01 68 the first match is at index 1, so the
    // unit starts at 4; the match at 6 closes it as 67 42, and the end of the data closes 68.
    // Writing i + 2 < n rather than subtracting from n avoids wrap-around on very short input.
    while (i + 2 < n) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            if (start != SIZE_MAX) {
                push(i);
            }
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    if (start != SIZE_MAX) {
        push(n);
    }
    return nals;
}

// Most significant byte first: 300 in 4 bytes becomes 00 00 01 2c.
void appendBigEndian(std::vector<uint8_t>& out, size_t value, int bytes) {
    for (int b = bytes - 1; b >= 0; --b) {
        out.push_back(static_cast<uint8_t>(value >> (8 * b)));
    }
}

// MP4 sample layout: each NAL prefixed by its 4-byte length.
std::vector<uint8_t> toLengthPrefixed(std::span<const uint8_t> annexB) {
    std::vector<uint8_t> out;
    // A 3-byte start code becomes a 4-byte length, so the output can grow by one byte per unit;
    // the spare 16 bytes cover that for up to 16 units.
    out.reserve(annexB.size() + 16);
    for (const auto nal : splitAnnexB(annexB)) {
        appendBigEndian(out, nal.size(), 4);
        out.insert(out.end(), nal.begin(), nal.end());
    }
    return out;
}

// AVCDecoderConfigurationRecord from Annex-B SPS/PPS; empty when there is no SPS.
std::vector<uint8_t> toAvcC(std::span<const uint8_t> annexB) {
    std::vector<std::span<const uint8_t>> sps, pps;
    for (const auto nal : splitAnnexB(annexB)) {
        // The low five bits hold the unit type: 7 is an SPS, 8 a PPS. An SPS must have at least 4
        // bytes because bytes 1 to 3 (profile, compatibility flags and level) are copied into the
        // record.
        const int type = nal[0] & 0x1f;
        if (type == 7 && nal.size() >= 4) {
            sps.push_back(nal);
        } else if (type == 8) {
            pps.push_back(nal);
        }
    }
    // The record has 5 bits for the SPS count and 8 for the PPS count, hence the limits.
    if (sps.empty() || sps.size() > 31 || pps.size() > 255) {
        return {};
    }
    // Starts with version 1. The last byte combines three reserved one bits with the SPS count, so
    // a single SPS gives 0xe1.
    std::vector<uint8_t> out{1,
                             sps[0][1],
                             sps[0][2],
                             sps[0][3],
                             0xff /* 4-byte lengths */,
                             static_cast<uint8_t>(0xe0 | sps.size())};
    for (const auto s : sps) {
        appendBigEndian(out, s.size(), 2);
        out.insert(out.end(), s.begin(), s.end());
    }
    out.push_back(static_cast<uint8_t>(pps.size()));
    for (const auto p : pps) {
        appendBigEndian(out, p.size(), 2);
        out.insert(out.end(), p.begin(), p.end());
    }
    // For these profiles the record has four more bytes; the final zero says that no SPS
    // extensions follow.
    const int profile = sps[0][1];
    if (profile == 100 || profile == 110 || profile == 122 || profile == 144) {
        // High profiles carry the chroma format and bit depths: always 4:2:0, 8 bits here.
        out.insert(out.end(), {0xfd, 0xf8, 0xf8, 0x00});
    }
    return out;
}

} // namespace

struct H264Encoder::Impl {
    AVCodecContext* ctx = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    bool flushed = false;
    // With a global header the stream goes into MP4, which wants length-prefixed NAL units.
    bool lengthPrefixed = false;

    // Null members are accepted, so this also cleans up after a create() that failed midway.
    ~Impl() {
        avcodec_free_context(&ctx);
        av_frame_free(&frame);
        av_packet_free(&packet);
    }

    std::vector<EncodedPacket> drain() {
        std::vector<EncodedPacket> out;
        // A negative result means that more input is needed, the stream has ended or an error
        // occurred; all three simply end the loop.
        while (avcodec_receive_packet(ctx, packet) >= 0) {
            EncodedPacket p;
            const std::span<const uint8_t> bytes(packet->data, static_cast<size_t>(packet->size));
            if (lengthPrefixed) {
                p.data = toLengthPrefixed(bytes);
            } else {
                p.data.assign(bytes.begin(), bytes.end());
            }
            p.pts = packet->pts;
            p.keyFrame = (packet->flags & AV_PKT_FLAG_KEY) != 0;
            out.push_back(std::move(p));
            av_packet_unref(packet);
        }
        return out;
    }
};

std::unique_ptr<H264Encoder> H264Encoder::create(const EncoderOptions& options, std::string* error) {
    if (options.width <= 0 || options.height <= 0) {
        fail(error, "picture size must be positive");
        return nullptr;
    }
    if (options.width % 2 != 0 || options.height % 2 != 0) {
        fail(error, "H.264 4:2:0 needs an even picture size, got " + std::to_string(options.width) + "x" +
                        std::to_string(options.height));
        return nullptr;
    }
    if (options.fps <= 0 || options.gop <= 0 || options.bitrateKbps <= 0) {
        fail(error, "fps, gop and bitrate must be positive");
        return nullptr;
    }

    // libx264 is preferred because the private options set below are written for it; another H.264
    // encoder is the fallback.
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        codec = avcodec_find_encoder(AV_CODEC_ID_H264);
    }
    if (!codec) {
        fail(error, "no H.264 encoder in libavcodec");
        return nullptr;
    }

    std::unique_ptr<H264Encoder> enc(new H264Encoder());
    enc->_options = options;
    enc->_impl = std::make_unique<Impl>();
    Impl& impl = *enc->_impl;
    impl.ctx = avcodec_alloc_context3(codec);
    impl.frame = av_frame_alloc();
    impl.packet = av_packet_alloc();
    if (!impl.ctx || !impl.frame || !impl.packet) {
        fail(error, "out of memory");
        return nullptr;
    }

    AVCodecContext* ctx = impl.ctx;
    ctx->width = options.width;
    ctx->height = options.height;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = AVRational{1, options.fps};
    ctx->framerate = AVRational{options.fps, 1};
    ctx->gop_size = options.gop;
    ctx->max_b_frames = 0;
    // Widened before multiplying, so a large kilobit value cannot overflow int.
    ctx->bit_rate = static_cast<int64_t>(options.bitrateKbps) * 1000;
    // The recorder simulator runs dozens of encoders side by side.
    ctx->thread_count = 1;
    // Must be set before the codec opens, since that is when the encoder puts SPS and PPS into
    // extradata.
    if (options.globalHeader) {
        ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    // Other encoders may not know these options; that is fine.
    av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
    av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
    av_opt_set(ctx->priv_data, "forced-idr", "1", 0);
    // Repeated headers let a decoder that joins at a key frame find the parameter sets in the
    // stream itself.
    if (!options.globalHeader) {
        av_opt_set(ctx->priv_data, "x264-params", "repeat-headers=1:annexb=1", 0);
    }

    if (const int rc = avcodec_open2(ctx, codec, nullptr); rc < 0) {
        fail(error, std::string("cannot open encoder ") + codec->name + ": " + avError(rc));
        return nullptr;
    }

    impl.frame->format = AV_PIX_FMT_YUV420P;
    impl.frame->width = options.width;
    impl.frame->height = options.height;
    // The frame gets its own planes, sized once for the configured picture. Alignment 0 lets
    // libavutil choose, so a row may be longer than the picture's width.
    if (const int rc = av_frame_get_buffer(impl.frame, 0); rc < 0) {
        fail(error, "cannot allocate a frame: " + avError(rc));
        return nullptr;
    }

    if (options.globalHeader) {
        const std::span<const uint8_t> extra(ctx->extradata,
                                             static_cast<size_t>(std::max(ctx->extradata_size, 0)));
        // An avcC record starts with version 1, an Annex-B start code with 0, so the first byte
        // tells them apart. In the avcC case lengthPrefixed stays false and drain() passes packets
        // through unchanged.
        if (!extra.empty() && extra[0] == 1) {
            enc->_extradata.assign(extra.begin(), extra.end()); // already avcC
        } else {
            enc->_extradata = toAvcC(extra);
            impl.lengthPrefixed = true;
        }
        if (enc->_extradata.empty()) {
            fail(error, std::string("encoder ") + codec->name + " gave no SPS/PPS for the global header");
            return nullptr;
        }
    }
    return enc;
}

H264Encoder::~H264Encoder() = default;

std::vector<EncodedPacket> H264Encoder::encode(const I420Picture& picture, int64_t pts, bool forceKeyFrame) {
    // The size must match because the frame's planes were allocated for the configured size.
    if (_impl->flushed || picture.width != _options.width || picture.height != _options.height) {
        return {};
    }
    const size_t chroma = static_cast<size_t>(picture.chromaWidth()) * picture.chromaHeight();
    if (picture.y.size() != static_cast<size_t>(picture.width) * picture.height ||
        picture.u.size() != chroma || picture.v.size() != chroma) {
        return {};
    }
    AVFrame* f = _impl->frame;
    // The encoder may still hold a reference to the previous picture's buffers.
    if (av_frame_make_writable(f) < 0) {
        return {};
    }
    // Copied with separate strides, because the frame's rows may be padded while the picture's are
    // packed.
    av_image_copy_plane(f->data[0], f->linesize[0], picture.y.data(), picture.width, picture.width,
                        picture.height);
    av_image_copy_plane(f->data[1], f->linesize[1], picture.u.data(), picture.chromaWidth(),
                        picture.chromaWidth(), picture.chromaHeight());
    av_image_copy_plane(f->data[2], f->linesize[2], picture.v.data(), picture.chromaWidth(),
                        picture.chromaWidth(), picture.chromaHeight());
    f->pts = pts;
    f->pict_type = forceKeyFrame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (avcodec_send_frame(_impl->ctx, f) < 0) {
        return {};
    }
    return _impl->drain();
}

std::vector<EncodedPacket> H264Encoder::flush() {
    if (_impl->flushed) {
        return {};
    }
    // Set before sending, so a failed flush is not repeated and no picture is sent after the null
    // frame that starts draining.
    _impl->flushed = true;
    if (avcodec_send_frame(_impl->ctx, nullptr) < 0) {
        return {};
    }
    return _impl->drain();
}

} // namespace scene
