#pragma once

// H.264 encoding of I420 pictures with libx264 through libavcodec, tuned for
// low latency (ultrafast, zerolatency, no B-frames).

#include "scene.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace scene {

struct EncodedPacket {
    std::vector<uint8_t> data; // Annex-B NAL units unless globalHeader was asked for
    int64_t pts = 0;           // in the encoder's time base (1/fps)
    bool keyFrame = false;
};

struct EncoderOptions {
    int width = 704;
    int height = 576;
    int fps = 25;
    int gop = 50; // pictures between key frames
    int bitrateKbps = 800;
    // Off: SPS/PPS travel in-band before every key frame, so a client may join
    // a live stream at any key frame. On: they go to extradata() (MP4 muxing).
    bool globalHeader = false;
};

class H264Encoder {
public:
    // Returns nullptr and fills `error` when the codec cannot be opened.
    static std::unique_ptr<H264Encoder> create(const EncoderOptions& options, std::string* error = nullptr);
    ~H264Encoder();

    H264Encoder(const H264Encoder&) = delete;
    H264Encoder& operator=(const H264Encoder&) = delete;

    // Encodes one picture (its size must match the options). Returns the
    // packets that came out (zero or more; with zerolatency usually one).
    std::vector<EncodedPacket> encode(const I420Picture& picture, int64_t pts, bool forceKeyFrame = false);
    // Drains what the encoder still holds.
    std::vector<EncodedPacket> flush();

    // avcC extradata (only with globalHeader).
    const std::vector<uint8_t>& extradata() const { return _extradata; }
    const EncoderOptions& options() const { return _options; }

private:
    H264Encoder() = default;
    struct Impl;
    std::unique_ptr<Impl> _impl;
    EncoderOptions _options;
    std::vector<uint8_t> _extradata;
};

} // namespace scene
