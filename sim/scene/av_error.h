#pragma once

extern "C" {
#include <libavutil/error.h>
}

#include <string>

namespace scene {

// libav's text for an error code.
inline std::string avError(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

} // namespace scene
