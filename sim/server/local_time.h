#pragma once

#include "scene.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vodsim {

// Parses "YYYY-MM-DDTHH:MM:SS.mmm" (local time, no zone), checking the calendar.
std::optional<scene::CivilTime> parseLocalIso(const std::string& text);

// Civil-time arithmetic without time zones: milliseconds on a uniform line.
int64_t toMillis(const scene::CivilTime& t);
scene::CivilTime fromMillis(int64_t ms);

} // namespace vodsim
