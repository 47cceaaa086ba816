#pragma once

#include <array>
#include <utility>

// The speed buttons, slowest first: percent of the normal rate and label.
inline constexpr std::array<std::pair<int, const char*>, 4> playbackSpeeds{
    {{50, "0.5x"}, {100, "1x"}, {200, "2x"}, {400, "4x"}}};
