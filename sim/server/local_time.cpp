/*
 * Turns a request's local date-time text into a CivilTime, or into nothing when the text is not
 * valid.
 */
#include "local_time.h"

#include "calendar.h"

#include <cstdio>
#include <regex>

namespace vodsim {

std::optional<scene::CivilTime> parseLocalIso(const std::string& text) {
    // Compiled once, on first use. The fixed digit counts mean the conversions below cannot throw.
    static const std::regex pattern(R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})\.(\d{3})$)");
    std::smatch m;
    if (!std::regex_match(text, m, pattern))
        return std::nullopt;
    scene::CivilTime t;
    t.year = std::stoi(m[1]);
    t.month = std::stoi(m[2]);
    t.day = std::stoi(m[3]);
    t.hour = std::stoi(m[4]);
    t.minute = std::stoi(m[5]);
    t.second = std::stoi(m[6]);
    t.millisecond = std::stoi(m[7]);
    // The pattern checks only the shape, so month 13 would pass it.
    if (!scene::isValidCivil(t))
        return std::nullopt;
    return t;
}

} // namespace vodsim
