#pragma once

// The recorded range a playback request names, checked the way the recorder
// checks it before it commits a stream to it.

#include "scene.h"

#include <array>
#include <cstdint>
#include <optional>

namespace recsim {

// y, mo, d, h, mi, s as the OPEN_PLAYBACK frame carries them.
using NetTimeFields = std::array<int32_t, 6>;

struct PlaybackRange {
    scene::CivilTime start;
    int64_t startMs = 0; // zone-less milliseconds since 1970, what packet timestamps carry
    int64_t seconds = 0; // may be zero: an empty range ends at once
};

// The longest range one request may cover; longer ones are refused like a real
// recorder refuses to index more than a day at a time.
constexpr int64_t maxPlaybackSeconds = 24 * 3600;

// None for an impossible date, an end before the start or a range over a day.
std::optional<PlaybackRange> makePlaybackRange(const NetTimeFields& start, const NetTimeFields& end);

} // namespace recsim
