/*
 * Folds codec text to lower-case letters and digits before comparing, so "H.265" and "hevc" both
 * select H265; empty text gives H264.
 */
#include "video_codec.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace recsim {

VideoCodec codecFromText(std::string_view text) {
    std::string folded;
    for (const char c : text)
        if (std::isalnum(static_cast<unsigned char>(c)))
            folded += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return folded == "h265" || folded == "hevc" ? VideoCodec::H265 : VideoCodec::H264;
}

} // namespace recsim
