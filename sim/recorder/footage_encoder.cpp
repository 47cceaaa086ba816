// Preparing a video file as a channel's footage: decode it whole, shape each
// picture to the stream's size and rate, encode the loop once.

#include "footage_clip.h"
#include "stream_encoder.h"

#include "av_error.h"
#include "scene.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <memory>
#include <optional>

namespace recsim {
namespace {

// Owns the libav objects of one encodeFootage() call, so that each of its early returns releases
// whatever was opened by then.
struct Input {
    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwsContext* scaler = nullptr;

    // The free functions accept null, so members that were never set need no checks.
    ~Input() {
        sws_freeContext(scaler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
        avformat_close_input(&format);
    }
};

// Crops the frame to the target's shape around its centre, so people keep
// their proportions whatever the file's shape.
void cropToShape(AVFrame* frame, int width, int height) {
    // Compares the two shapes by cross-multiplying, in 64 bits and without rounding. For 1920x1080
    // into 704x576, 1920 * 576 is more than 1080 * 704, so the width is cut: keep is 1080 * 704 /
    // 576 = 1320, and 300 columns go on each side.
    const int64_t sourceW = frame->width, sourceH = frame->height;
    if (sourceW * height > sourceH * width) {
        const int64_t keep = sourceH * width / height;
        const auto cut = static_cast<size_t>((sourceW - keep) / 2);
        frame->crop_left = cut;
        // An odd surplus puts its extra column on the right: of 5, 2 go left and 3 right.
        frame->crop_right = static_cast<size_t>(sourceW - keep) - cut;
    } else if (sourceW * height < sourceH * width) {
        const int64_t keep = sourceW * height / width;
        const auto cut = static_cast<size_t>((sourceH - keep) / 2);
        frame->crop_top = cut;
        frame->crop_bottom = static_cast<size_t>(sourceH - keep) - cut;
    }
    // Changes the frame's plane pointers and size and copies no pixels; the flag keeps the left
    // edge exact instead of rounding it for alignment.
    av_frame_apply_cropping(frame, AV_FRAME_CROP_UNALIGNED);
}

} // namespace

// Packets read from the file go through the decoder to receive(), which passes each picture to
// take(). That one first lets emitUntil() encode the previous picture for its time on screen, then
// scales the new one into `held`. Encoded packets end up in the clip through keep().
FootageClipPtr encodeFootage(const std::string& path, const FootageFormat& format, std::string* error) {
    const auto fail = [&](const std::string& what) -> FootageClipPtr {
        if (error)
            *error = what;
        return nullptr;
    };
    Input in;
    if (const int rc = avformat_open_input(&in.format, path.c_str(), nullptr, nullptr); rc < 0)
        return fail(scene::avError(rc));
    if (const int rc = avformat_find_stream_info(in.format, nullptr); rc < 0)
        return fail("cannot read the streams: " + scene::avError(rc));
    const AVCodec* codec = nullptr;
    const int streamIndex = av_find_best_stream(in.format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (streamIndex < 0 || !codec)
        return fail(streamIndex == AVERROR_DECODER_NOT_FOUND ? "no decoder for its video"
                                                             : "no video stream in it");
    const AVStream* stream = in.format->streams[streamIndex];
    in.decoder = avcodec_alloc_context3(codec);
    in.packet = av_packet_alloc();
    in.frame = av_frame_alloc();
    if (!in.decoder || !in.packet || !in.frame)
        return fail("out of memory");
    if (avcodec_parameters_to_context(in.decoder, stream->codecpar) < 0)
        return fail("bad codec parameters");
    // Zero lets libavcodec choose the thread count. The pictures that threading holds back come
    // out at the drain after the read loop.
    in.decoder->thread_count = 0;
    if (const int rc = avcodec_open2(in.decoder, codec, nullptr); rc < 0)
        return fail("cannot open its decoder: " + scene::avError(rc));

    StreamEncoderOptions options;
    options.width = format.width;
    options.height = format.height;
    options.fps = format.fps;
    options.gop = format.gop();
    options.codec = format.codec;
    // Close to what cameras send: CABAC, deblocking and a few reference
    // pictures, at a quality where noise survives.
    options.preset = format.codec == VideoCodec::H265 ? "superfast" : "veryfast";
    // CRF scales differ between the two codecs, so equal numbers would not mean equal quality.
    options.crf = format.codec == VideoCodec::H265 ? 28 : 23;
    options.threads = 0;
    std::string encoderError;
    const std::unique_ptr<StreamEncoder> encoder = StreamEncoder::create(options, &encoderError);
    if (!encoder)
        return fail(encoderError);

    auto clip = std::make_shared<FootageClip>();
    clip->format = format;
    const auto keep = [&](const std::vector<scene::EncodedPacket>& packets) {
        for (const scene::EncodedPacket& p : packets) {
            // The offset is data's size before the append, so this has to come before the insert.
            clip->pictures.push_back({clip->data.size(), static_cast<uint32_t>(p.data.size()), p.keyFrame});
            clip->data.insert(clip->data.end(), p.data.begin(), p.data.end());
        }
    };

    // Picture j of the loop shows the file at j / fps seconds: the source
    // picture on screen at that moment, held or skipped as the rates differ.
    const double timeBase = av_q2d(stream->time_base);
    const AVRational rate = av_guess_frame_rate(in.format, const_cast<AVStream*>(stream), nullptr);
    // Stands in for missing timestamps and gives the last picture its duration; 25 fps makes it
    // 0.04 s.
    const double sourceInterval = rate.num > 0 && rate.den > 0 ? av_q2d(av_inv_q(rate)) : 1.0 / format.fps;
    const int64_t maxPictures = static_cast<int64_t>(format.maxSeconds) * format.fps;
    scene::I420Picture held;
    double heldUntil = 0; // the end of the held picture's time on screen
    bool haveHeld = false;
    int64_t decoded = 0, next = 0;
    std::string scaleError;

    // Encodes `held` for each loop picture due before `seconds`. From 25 to 15 fps, loop pictures
    // fall at 0, 0.067 and 0.133 s: the source picture at 0.04 serves the second, the one at 0.08
    // is skipped and the one at 0.12 serves the third. A slower source has its pictures repeated
    // instead.
    const auto emitUntil = [&](double seconds) {
        // A hair under the limit, so that rounding in the file's time base
        // cannot add a picture.
        while (next < maxPictures && static_cast<double>(next) / format.fps < seconds - 1e-6) {
            keep(encoder->encode(held, next, false));
            ++next;
        }
    };
    std::optional<double> origin; // the first picture's time: the loop starts with it
    const auto take = [&](AVFrame* frame) {
        double shown = frame->best_effort_timestamp != AV_NOPTS_VALUE
                           ? static_cast<double>(frame->best_effort_timestamp) * timeBase
                           : static_cast<double>(decoded) * sourceInterval;
        if (!origin)
            origin = shown;
        shown -= *origin;
        ++decoded;
        // Has to run before the scaling below overwrites `held`, as the old picture is on screen
        // until this one's time.
        if (haveHeld)
            emitUntil(shown);
        // Comes before the scaler is set up because it changes the frame's width and height.
        cropToShape(frame, format.width, format.height);
        in.scaler = sws_getCachedContext(
            in.scaler, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), format.width,
            format.height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!in.scaler) {
            scaleError = "cannot scale its pictures";
            return false;
        }
        held.allocate(format.width, format.height);
        uint8_t* planes[4] = {held.y.data(), held.u.data(), held.v.data(), nullptr};
        const int strides[4] = {held.width, held.chromaWidth(), held.chromaWidth(), 0};
        sws_scale(in.scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
        haveHeld = true;
        heldUntil = std::max(shown, heldUntil) + sourceInterval;
        // False once the loop is full, which ends the reading of a long file early.
        return next < maxPictures;
    };
    // True means the decoder has nothing more to give for now; false means that take() wants no
    // more pictures, because the loop is full or scaling failed.
    const auto receive = [&] {
        while (avcodec_receive_frame(in.decoder, in.frame) >= 0) {
            const bool more = take(in.frame);
            av_frame_unref(in.frame);
            if (!more)
                return false;
        }
        return true;
    };

    bool more = true;
    while (more && av_read_frame(in.format, in.packet) >= 0) {
        // A packet the decoder refuses leaves `more` true, so damage in the file costs some
        // pictures and not the whole clip.
        if (in.packet->stream_index == streamIndex && avcodec_send_packet(in.decoder, in.packet) >= 0)
            more = receive();
        av_packet_unref(in.packet);
    }
    // The null packet marks the end of the stream and releases the pictures the decoder still
    // holds.
    if (more && avcodec_send_packet(in.decoder, nullptr) >= 0)
        receive();
    // Checked before haveHeld, or a scaler failure on the first picture would be reported as a
    // decoding failure.
    if (!scaleError.empty())
        return fail(scaleError);
    if (!haveHeld)
        return fail("no picture could be decoded from it");
    // No later picture ends the last one's time, so heldUntil does. A file with a single picture
    // at 25 fps gives one loop picture, as the next would be due at 0.067 s, after 0.04.
    emitUntil(heldUntil);
    // The encoder may hold pictures back until now, so the clip can only be judged after this.
    keep(encoder->flush());
    if (clip->pictures.empty() || !clip->pictures.front().key)
        return fail("the encoder gave no usable pictures");
    return clip;
}

} // namespace recsim
