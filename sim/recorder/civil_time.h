#pragma once

// Recorded date-times travel as civil fields with no zone; the recorder's
// timeline is a uniform millisecond line over them.

#include "calendar.h"

#include <cstdint>

namespace recsim {

using scene::civilFromMillis;
using scene::civilToMillis;
using scene::isValidCivil;

// The local wall clock of this machine, as live cameras stamp their pictures.
struct WallClock {
    int64_t epochMs = 0;    // what packet timestamps carry
    scene::CivilTime local; // what the picture's clock shows
};
WallClock wallClockNow();

} // namespace recsim
