#pragma once

// The two codecs a recorder channel sends, as the seed names them and as the
// stream header carries them.

#include <wire.h>

#include <cstdint>
#include <string_view>

namespace recsim {

enum class VideoCodec : uint8_t { H264, H265 };

// The header block's codec field.
constexpr uint32_t wireCodec(VideoCodec codec) {
    return codec == VideoCodec::H265 ? wire::codecH265 : wire::codecH264;
}

constexpr const char* codecName(VideoCodec codec) {
    return codec == VideoCodec::H265 ? "H.265" : "H.264";
}

// The seed's "codec" is the text the server shows ("H.264", "H.265"); the
// recorder only needs to know which of its two encoders a channel uses, so
// anything that is not recognisably H.265 is H.264.
VideoCodec codecFromText(std::string_view text);

} // namespace recsim
