#pragma once

// Recorded date-times travel as civil fields with no zone; both simulators put
// them on a uniform millisecond line.

#include "scene.h"

#include <cstdint>

namespace scene {

// Whether the fields name a real calendar second (years 1970..9999).
bool isValidCivil(const CivilTime& t);

// Milliseconds since 1970-01-01 00:00 of the same zone-less calendar.
int64_t civilToMillis(const CivilTime& t);
CivilTime civilFromMillis(int64_t ms);

} // namespace scene
