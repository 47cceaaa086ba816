/*
 * Takes one reading of the system clock and derives both the epoch milliseconds and the local
 * calendar fields from it, since two separate readings could fall on either side of a second and
 * disagree.
 */
#include "civil_time.h"

#include <chrono>
#include <ctime>

namespace recsim {

WallClock wallClockNow() {
    using namespace std::chrono;
    WallClock c;
    c.epochMs = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(c.epochMs / 1000);
    std::tm tm{};
    localtime_r(&seconds, &tm);
    c.local = scene::CivilTime{tm.tm_year + 1900,
                               tm.tm_mon + 1,
                               tm.tm_mday,
                               tm.tm_hour,
                               tm.tm_min,
                               tm.tm_sec,
                               static_cast<int>(c.epochMs % 1000)};
    return c;
}

} // namespace recsim
