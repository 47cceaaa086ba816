#pragma once

// Writes H.264 packets from an H264Encoder (created with globalHeader = true)
// into an MP4 file with libavformat.

#include "h264_encoder.h"

#include <memory>
#include <string>

namespace scene {

class Mp4Writer {
public:
    // Opens `path` for writing. Returns nullptr and fills `error` on failure.
    static std::unique_ptr<Mp4Writer> open(const std::string& path, const H264Encoder& encoder,
                                           std::string* error = nullptr);
    ~Mp4Writer(); // finishes the file if finish() was not called

    bool write(const EncodedPacket& packet);
    // Writes the trailer and closes the file; true on success.
    bool finish();

private:
    Mp4Writer() = default;
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

} // namespace scene
