#pragma once

// Synthetic camera pictures for the simulators: a recognisable outdoor view
// with moving objects, the camera's name and channel, and a large clock that
// shows the picture's own (recorded or live) date-time.

#include <cstdint>
#include <string>
#include <vector>

namespace scene {

// Planar YUV 4:2:0, tightly packed: y is width*height, u and v are
// ((width+1)/2)*((height+1)/2) each. Width and height may be odd.
struct I420Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> y, u, v;

    void allocate(int w, int h);
    int chromaWidth() const { return (width + 1) / 2; }
    int chromaHeight() const { return (height + 1) / 2; }
};

// A civil (wall-clock) date-time, already in whatever zone the caller means.
struct CivilTime {
    int year = 1970, month = 1, day = 1;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
};

// Which part of the wide panorama the camera looks at. centerX/centerY are in
// [0,1] over the panorama; zoom >= 1 narrows the view (1 = widest).
struct Viewport {
    double centerX = 0.5;
    double centerY = 0.5;
    double zoom = 1.0;
};

struct SceneParams {
    std::string cameraName; // UTF-8; letters outside ASCII may lose their marks
    int channel = 1;        // shown as "CH <n>"
    std::string caption;    // an extra short line, e.g. "MAIN" or "SUB" or "PLAYBACK"
    Viewport viewport;
};

// Renders one picture. Deterministic: the same params, time and size give the
// same bytes. Motion is a function of the time, so consecutive seconds differ.
void render(I420Picture& out, const SceneParams& params, const CivilTime& time);

// The rectangle (in luma pixels) in which render() draws the date-time clock,
// for tests that compare the clock of a decoded picture with a rendered one.
struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};
Rect clockRect(int width, int height);

// "YYYY-MM-DD HH:MM:SS", as the clock shows it.
std::string formatClock(const CivilTime& time);

} // namespace scene
