#pragma once

#include "calendar.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vodsim {

// Parses "YYYY-MM-DDTHH:MM:SS.mmm" (local time, no zone), checking the calendar.
std::optional<scene::CivilTime> parseLocalIso(const std::string& text);

} // namespace vodsim
