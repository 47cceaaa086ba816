/*
 * Turns I420 pictures into Annex-B packets through libx264 or libx265, lending libavcodec the
 * caller's planes instead of copying them into a frame. create() checks the options and opens the
 * codec, encode() wraps and sends one picture, and drain() collects whatever packets are ready.
 * One AVFrame and one AVPacket are reused for the encoder's whole life. flush() ends the stream;
 * after it, encode() and flush() return nothing.
 */
#include "stream_encoder.h"

#include "av_error.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

namespace recsim {
namespace {

// The picture's planes are owned by the caller; libavcodec only borrows them.
void keepPlane(void*, uint8_t*) {}

// The cast is needed because av_buffer_create() takes a mutable pointer; the read-only flag marks
// the buffer as not writable. Since keepPlane() frees nothing, dropping the last reference leaves
// the vector intact.
AVBufferRef* borrow(const std::vector<uint8_t>& plane) {
    return av_buffer_create(const_cast<uint8_t*>(plane.data()), plane.size(), keepPlane, nullptr,
                            AV_BUFFER_FLAG_READONLY);
}

} // namespace

struct StreamEncoder::Av {
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    bool flushed = false;

    // These calls accept null pointers, so a half-built encoder is also released when create()
    // leaves early.
    ~Av() {
        avcodec_free_context(&context);
        av_frame_free(&frame);
        av_packet_free(&packet);
    }
};

std::unique_ptr<StreamEncoder> StreamEncoder::create(const StreamEncoderOptions& options,
                                                     std::string* error) {
    const auto fail = [&](const std::string& what) {
        if (error)
            *error = what;
        return nullptr;
    };
    if (options.width <= 0 || options.height <= 0 || options.width % 2 || options.height % 2)
        return fail("4:2:0 video needs a positive, even picture size");
    if (options.fps <= 0 || options.gop <= 0)
        return fail("fps and gop must be positive");
    const bool hevc = options.codec == VideoCodec::H265;
    const char* const library = hevc ? "libx265" : "libx264";
    const AVCodec* codec = avcodec_find_encoder_by_name(library);
    if (!codec)
        return fail(std::string("libavcodec has no ") + library);

    std::unique_ptr<StreamEncoder> encoder(new StreamEncoder());
    encoder->_options = options;
    encoder->_av = std::make_unique<Av>();
    Av& av = *encoder->_av;
    av.context = avcodec_alloc_context3(codec);
    av.frame = av_frame_alloc();
    av.packet = av_packet_alloc();
    if (!av.context || !av.frame || !av.packet)
        return fail("out of memory");

    AVCodecContext* c = av.context;
    c->width = options.width;
    c->height = options.height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    // One pts tick is one picture: at 15 fps, a pts of 30 means two seconds.
    c->time_base = AVRational{1, options.fps};
    c->framerate = AVRational{options.fps, 1};
    c->gop_size = options.gop;
    c->max_b_frames = 0;
    c->thread_count = options.threads;
    av_opt_set(c->priv_data, "preset", options.preset.c_str(), 0);
    av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    // Makes a picture forced with AV_PICTURE_TYPE_I an IDR picture, where a decoder can start.
    av_opt_set(c->priv_data, "forced-idr", "1", 0);
    // A crf of 0 still asks for constant quality; only a negative value, such as the default -1,
    // selects the quantiser.
    if (options.crf >= 0)
        av_opt_set_int(c->priv_data, "crf", options.crf, 0);
    else
        av_opt_set_int(c->priv_data, "qp", options.quantizer, 0);
    if (hevc) {
        // x265 keeps its own thread pool per encoder unless told not to, and
        // opens GOPs with pictures a decoder joining at the key frame cannot use.
        std::string params = "repeat-headers=1:annexb=1:bframes=0:open-gop=0:log-level=error";
        if (options.threads == 1)
            params += ":pools=none:frame-threads=1";
        av_opt_set(c->priv_data, "x265-params", params.c_str(), 0);
    } else {
        av_opt_set(c->priv_data, "x264-params", "repeat-headers=1:annexb=1", 0);
    }
    // The private options are read when the codec opens, so they must all be set before this call.
    if (const int rc = avcodec_open2(c, codec, nullptr); rc < 0)
        return fail(std::string("cannot open ") + library + ": " + scene::avError(rc));
    return encoder;
}

StreamEncoder::~StreamEncoder() = default;

std::vector<scene::EncodedPacket> StreamEncoder::encode(const scene::I420Picture& picture, int64_t pts,
                                                        bool forceKeyFrame) {
    const size_t chroma = static_cast<size_t>(picture.chromaWidth()) * picture.chromaHeight();
    // libavcodec reads the planes through raw pointers, so a vector shorter than the picture size
    // would be read past its end. At 704x576 the luma plane must hold exactly 405504 bytes.
    if (_av->flushed || picture.width != _options.width || picture.height != _options.height ||
        picture.y.size() != static_cast<size_t>(picture.width) * picture.height ||
        picture.u.size() != chroma || picture.v.size() != chroma)
        return {};
    AVFrame* f = _av->frame;
    f->format = AV_PIX_FMT_YUV420P;
    f->width = picture.width;
    f->height = picture.height;
    f->buf[0] = borrow(picture.y);
    f->buf[1] = borrow(picture.u);
    f->buf[2] = borrow(picture.v);
    // Unreferencing the frame releases whichever wrappers were created.
    if (!f->buf[0] || !f->buf[1] || !f->buf[2]) {
        av_frame_unref(f);
        return {};
    }
    for (int i = 0; i < 3; ++i)
        f->data[i] = f->buf[i]->data;
    // The planes hold their rows back to back, so each stride is simply the plane's width.
    f->linesize[0] = picture.width;
    f->linesize[1] = f->linesize[2] = picture.chromaWidth();
    f->pts = pts;
    f->pict_type = forceKeyFrame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    // libx264 copies the planes into its own picture inside this call and
    // libavcodec drops its reference before returning, so borrowing is safe.
    const int sent = avcodec_send_frame(_av->context, f);
    // Done before the result is checked, so the frame keeps no pointer into the caller's picture
    // even after a failure. It also resets the frame, which is why encode() fills in every field
    // each time.
    av_frame_unref(f);
    if (sent < 0)
        return {};
    return drain();
}

std::vector<scene::EncodedPacket> StreamEncoder::flush() {
    if (_av->flushed)
        return {};
    _av->flushed = true;
    if (avcodec_send_frame(_av->context, nullptr) < 0)
        return {};
    return drain();
}

std::vector<scene::EncodedPacket> StreamEncoder::drain() {
    std::vector<scene::EncodedPacket> out;
    AVPacket* p = _av->packet;
    // Ends when the encoder wants another picture, when a flushed stream is exhausted, or on an
    // error; packets gathered so far are returned in each case.
    while (avcodec_receive_packet(_av->context, p) >= 0) {
        scene::EncodedPacket packet;
        packet.data.assign(p->data, p->data + p->size);
        packet.pts = p->pts;
        packet.keyFrame = (p->flags & AV_PKT_FLAG_KEY) != 0;
        out.push_back(std::move(packet));
        av_packet_unref(p);
    }
    return out;
}

} // namespace recsim
