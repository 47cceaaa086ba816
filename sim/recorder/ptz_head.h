#pragma once

// The pan-tilt-zoom state of one channel, shared by everyone who watches or
// steers it. Motion is integrated lazily from the time of each look, so a held
// arrow keeps panning without a thread of its own.

#include "scene.h"

#include <chrono>
#include <mutex>

namespace recsim {

enum class PtzCommand { Up = 0, Down = 1, Left = 2, Right = 3, ZoomIn = 4, ZoomOut = 5, PresetGoto = 10 };

class PtzHead {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr int presetCount = 6;
    static constexpr double minZoom = 1.0;
    static constexpr double maxZoom = 4.0;

    // The stored positions, 1-based as operators number them.
    static scene::Viewport preset(int number);

    // False for a command this head does not know or a preset out of range.
    // For the motions, `speed` is 1..8 (clamped); `stop` ends every motion.
    bool command(int command, int speed, bool stop, Clock::time_point now = Clock::now());

    // Where the camera looks at `now`, with the running motion applied up to then.
    scene::Viewport viewport(Clock::time_point now = Clock::now());

    // Back to the home position, standing still.
    void reset();

private:
    void advance(Clock::time_point now);

    std::mutex _mutex;
    scene::Viewport _view;       // _mutex
    double _panX = 0, _panY = 0; // _mutex: panorama widths/heights per second
    double _zoomRate = 0;        // _mutex: zoom steps per second
    Clock::time_point _last{};   // _mutex: when _view was last brought up to date
};

} // namespace recsim
