#pragma once

// Hands recorded lines across a C interface: joined with '\n' into the
// caller's buffer, cut to fit and NUL-terminated. Answers the full length, so
// a caller whose buffer was too small can ask again with a larger one.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

inline int copyJoinedLines(const std::vector<std::string>& lines, char* buffer, int size) {
    std::string joined;
    for (const std::string& line : lines) {
        if (!joined.empty())
            joined += '\n';
        joined += line;
    }
    if (buffer && size > 0) {
        const size_t n = std::min(joined.size(), static_cast<size_t>(size - 1));
        std::memcpy(buffer, joined.data(), n);
        buffer[n] = '\0';
    }
    return static_cast<int>(joined.size());
}
