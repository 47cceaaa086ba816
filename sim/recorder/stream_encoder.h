#pragma once

// H.264 or H.265 for the recorder's streams, encoded straight from the
// rendered picture. Unlike scene::H264Encoder it neither copies each picture
// into a frame of its own nor runs bitrate control by default: at a constant
// quantiser x264 skips the complexity analysis that ABR needs, which with 17
// live streams on one recorder is about a quarter of the simulator's CPU (see
// bench_recsim_load). Footage is prepared ahead of time and can afford a
// slower preset and constant quality, closer to what a camera sends.

#include "h264_encoder.h"
#include "scene.h"
#include "video_codec.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace recsim {

struct StreamEncoderOptions {
    int width = 704;
    int height = 576;
    int fps = 15;
    int gop = 30;       // pictures between key frames
    int quantizer = 26; // synthetic pictures stay crisp at this level, and small
    VideoCodec codec = VideoCodec::H264;
    // Constant quality instead of the constant quantiser when at least 0.
    int crf = -1;
    std::string preset = "ultrafast";
    // 1 for the many live encoders side by side; 0 lets the encoder use the machine.
    int threads = 1;
};

// A picture size the recorder encodes: 4:2:0 wants even sides, and the bounds
// keep a typo from eating the machine.
constexpr bool isEncodableSize(int width, int height) {
    return width >= 16 && height >= 16 && width <= 3840 && height <= 2160 && width % 2 == 0 &&
           height % 2 == 0;
}

class StreamEncoder {
public:
    // Null, with `error` filled, when libx264 cannot be opened with these options.
    static std::unique_ptr<StreamEncoder> create(const StreamEncoderOptions& options, std::string* error);
    ~StreamEncoder();

    StreamEncoder(const StreamEncoder&) = delete;
    StreamEncoder& operator=(const StreamEncoder&) = delete;

    // Annex-B packets in picture order (no B-pictures), parameter sets in-band
    // before every key frame. The encoder
    // reads `picture` during the call only; it may change right after.
    std::vector<scene::EncodedPacket> encode(const scene::I420Picture& picture, int64_t pts,
                                             bool forceKeyFrame);
    // What the encoder still holds (nothing, with these settings, but a
    // stream's end drains it all the same).
    std::vector<scene::EncodedPacket> flush();

private:
    StreamEncoder() = default;
    std::vector<scene::EncodedPacket> drain();

    struct Av;
    std::unique_ptr<Av> _av;
    StreamEncoderOptions _options;
};

} // namespace recsim
