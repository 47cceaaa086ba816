/*
 * Packs an already encoded H.264 stream into an MP4 container, leaving the coded pictures as they
 * are. open() describes one video track from the encoder's options and extradata and writes the
 * header; write() then takes packets in encoding order, and finish() writes the trailer and closes
 * the file. After finish() further packets are refused. The muxer, its track and one reusable
 * packet are shared by these calls through Impl.
 */
#include "mp4_writer.h"

#include "av_error.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <cstring>

namespace scene {

struct Mp4Writer::Impl {
    AVFormatContext* fmt = nullptr;
    AVStream* stream = nullptr;
    AVPacket* packet = nullptr;
    AVRational encoderTimeBase{1, 25};
    bool headerWritten = false;
    bool finished = false;
    bool ok = true;

    // Also cleans up after an open() that stopped halfway, so any pointer may still be null. After
    // finish() pb is null already and the close does nothing.
    ~Impl() {
        if (fmt) {
            avio_closep(&fmt->pb);
            avformat_free_context(fmt);
        }
        av_packet_free(&packet);
    }
};

std::unique_ptr<Mp4Writer> Mp4Writer::open(const std::string& path, const H264Encoder& encoder,
                                           std::string* error) {
    const auto fail = [&](std::string message) -> std::unique_ptr<Mp4Writer> {
        if (error) {
            *error = std::move(message);
        }
        return nullptr;
    };
    const std::vector<uint8_t>& extradata = encoder.extradata();
    if (extradata.empty()) {
        return fail("the encoder was not created with globalHeader, so there is no avcC for MP4");
    }
    const EncoderOptions& options = encoder.options();

    std::unique_ptr<Mp4Writer> writer(new Mp4Writer());
    writer->_impl = std::make_unique<Impl>();
    Impl& impl = *writer->_impl;
    // Packet timestamps count pictures, so one tick lasts 1/fps: at 25 fps, pts 50 is second 2.
    impl.encoderTimeBase = AVRational{1, options.fps};

    // "file:" keeps libavformat from reading a protocol into names like "cam:1.mp4".
    // The muxer reopens the file by this name to move the index to the front.
    const std::string url = "file:" + path;
    if (const int rc = avformat_alloc_output_context2(&impl.fmt, nullptr, "mp4", url.c_str()); rc < 0) {
        return fail("cannot set up the MP4 muxer: " + avError(rc));
    }
    impl.packet = av_packet_alloc();
    impl.stream = avformat_new_stream(impl.fmt, nullptr);
    // One check covers both allocations; returning destroys the writer, and with it whichever of
    // the two was made.
    if (!impl.packet || !impl.stream) {
        return fail("out of memory");
    }
    AVCodecParameters* par = impl.stream->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = AV_CODEC_ID_H264;
    par->format = AV_PIX_FMT_YUV420P;
    par->width = options.width;
    par->height = options.height;
    // libavformat frees this buffer along with the stream, so it must come from av_malloc's
    // family. The zeroed padding is for bit readers that run past the end.
    par->extradata = static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!par->extradata) {
        return fail("out of memory");
    }
    std::memcpy(par->extradata, extradata.data(), extradata.size());
    par->extradata_size = static_cast<int>(extradata.size());
    impl.stream->time_base = impl.encoderTimeBase;
    impl.stream->avg_frame_rate = AVRational{options.fps, 1};

    if (const int rc = avio_open(&impl.fmt->pb, url.c_str(), AVIO_FLAG_WRITE); rc < 0) {
        return fail("cannot create " + path + ": " + avError(rc));
    }
    AVDictionary* muxerOptions = nullptr;
    av_dict_set(&muxerOptions, "movflags", "+faststart", 0);
    const int rc = avformat_write_header(impl.fmt, &muxerOptions);
    // The call leaves unused options in the dictionary, so it is freed before the result is looked
    // at, on success and failure alike.
    av_dict_free(&muxerOptions);
    if (rc < 0) {
        return fail("cannot write the MP4 header of " + path + ": " + avError(rc));
    }
    // Tells finish() that a trailer is due; libavformat allows one only after a successful header.
    impl.headerWritten = true;
    return writer;
}

Mp4Writer::~Mp4Writer() {
    if (_impl) {
        finish();
    }
}

bool Mp4Writer::write(const EncodedPacket& packet) {
    Impl& impl = *_impl;
    if (impl.finished || !impl.ok || packet.data.empty()) {
        return false;
    }
    AVPacket* pkt = impl.packet;
    if (av_new_packet(pkt, static_cast<int>(packet.data.size())) < 0) {
        return false;
    }
    std::memcpy(pkt->data, packet.data.data(), packet.data.size());
    // No B-frames, so decoding order is presentation order.
    pkt->pts = packet.pts;
    pkt->dts = packet.pts;
    // One tick, rescaled together with the timestamps below. If the muxer picks 1/12800 at 25 fps,
    // pts 3 becomes 1536 and the duration 512.
    pkt->duration = 1;
    pkt->flags = packet.keyFrame ? AV_PKT_FLAG_KEY : 0;
    pkt->stream_index = impl.stream->index;
    // The muxer picks its own time base in write_header.
    av_packet_rescale_ts(pkt, impl.encoderTimeBase, impl.stream->time_base);
    const int rc = av_interleaved_write_frame(impl.fmt, pkt);
    // The muxer has taken over the data reference by now; this leaves the shared packet blank for
    // the next call.
    av_packet_unref(pkt);
    return rc >= 0;
}

bool Mp4Writer::finish() {
    Impl& impl = *_impl;
    if (impl.finished) {
        return impl.ok;
    }
    // Set before the work, so a second call, such as the destructor's, returns the stored result
    // instead of writing another trailer.
    impl.finished = true;
    if (!impl.fmt) {
        return impl.ok = false;
    }
    if (impl.headerWritten && av_write_trailer(impl.fmt) < 0) {
        impl.ok = false;
    }
    // The trailer goes out through pb, so closing comes after it, and happens even if the trailer
    // failed.
    if (avio_closep(&impl.fmt->pb) < 0) {
        impl.ok = false;
    }
    return impl.ok;
}

} // namespace scene
