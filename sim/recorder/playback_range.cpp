/*
 * Turns the start and end fields of a playback request into a checked range in milliseconds and
 * seconds, or into nothing when it is refused.
 */
#include "playback_range.h"

#include "civil_time.h"

namespace recsim {
namespace {

scene::CivilTime toCivil(const NetTimeFields& f) {
    return scene::CivilTime{f[0], f[1], f[2], f[3], f[4], f[5], 0};
}

} // namespace

std::optional<PlaybackRange> makePlaybackRange(const NetTimeFields& start, const NetTimeFields& end) {
    const scene::CivilTime from = toCivil(start);
    const scene::CivilTime to = toCivil(end);
    if (!isValidCivil(from) || !isValidCivil(to))
        return std::nullopt;
    const int64_t fromMs = civilToMillis(from);
    const int64_t toMs = civilToMillis(to);
    // Exactly 86,400,000 ms, one full day, still passes.
    if (toMs < fromMs || toMs - fromMs > maxPlaybackSeconds * 1000)
        return std::nullopt;
    return PlaybackRange{from, fromMs, (toMs - fromMs) / 1000};
}

} // namespace recsim
