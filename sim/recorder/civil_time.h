#pragma once

// Recorded date-times travel as civil fields with no zone; the recorder's
// timeline is a uniform millisecond line over them.

#include "scene.h"

#include <cstdint>

namespace recsim {

// Whether the fields name a real calendar second (years 1970..9999).
bool isValidCivil(const scene::CivilTime& t);

// Milliseconds since 1970-01-01 00:00 of the same zone-less calendar.
int64_t civilToMillis(const scene::CivilTime& t);
scene::CivilTime civilFromMillis(int64_t ms);

// The local wall clock of this machine, as live cameras stamp their pictures.
struct WallClock {
    int64_t epochMs = 0;    // what packet timestamps carry
    scene::CivilTime local; // what the picture's clock shows
};
WallClock wallClockNow();

} // namespace recsim
