/*
 * Paints a synthetic street scene into an I420 picture as a function of the scene parameters and
 * the given time alone; no state is kept between frames, so equal inputs give equal pixels.
 * render() places everything in a fixed panorama, View turns pan and zoom into pixel positions,
 * and Canvas clips the fills and writes luma and chroma together. Shapes are painted back to
 * front, each covering what was there before. Labels and clock come last, in plain pixel
 * coordinates that ignore the viewport. clockRect() shares its layout code with the drawn clock,
 * so both agree on the box.
 */
#include "scene.h"

#include "bitmap_font.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace scene {
namespace {

// ---------------------------------------------------------------------------
// Colours

struct Yuv {
    uint8_t y, u, v;
};

// BT.601 limited range, which is what decoders assume for untagged H.264.
constexpr Yuv rgb(int r, int g, int b) {
    // Fixed point with 8 fraction bits; the 128 inside rounds. White gives Y = 16 + (56228 >> 8) =
    // 235. Chroma sums can be negative and the shift then rounds down: pure red gives U = 128 - 38
    // = 90.
    return Yuv{static_cast<uint8_t>(16 + ((66 * r + 129 * g + 25 * b + 128) >> 8)),
               static_cast<uint8_t>(128 + ((-38 * r - 74 * g + 112 * b + 128) >> 8)),
               static_cast<uint8_t>(128 + ((112 * r - 94 * g - 18 * b + 128) >> 8))};
}

constexpr Yuv kSkyTop = rgb(40, 90, 170);
constexpr Yuv kSkyHorizon = rgb(170, 205, 235);
constexpr Yuv kGrassFar = rgb(110, 150, 80);
constexpr Yuv kGrassNear = rgb(60, 120, 40);
constexpr Yuv kHills = rgb(95, 125, 120);
constexpr Yuv kSidewalk = rgb(175, 170, 160);
constexpr Yuv kRoad = rgb(70, 70, 75);
constexpr Yuv kLaneMark = rgb(235, 235, 225);
constexpr Yuv kSun = rgb(255, 230, 120);
constexpr Yuv kCloud = rgb(245, 245, 250);
constexpr Yuv kTrunk = rgb(100, 70, 40);
constexpr Yuv kCrown = rgb(40, 100, 35);
constexpr Yuv kPole = rgb(90, 90, 95);
constexpr Yuv kLamp = rgb(255, 250, 200);
constexpr Yuv kMast = rgb(180, 60, 50);
constexpr Yuv kBeaconOn = rgb(255, 30, 30);
constexpr Yuv kBeaconOff = rgb(90, 30, 30);
constexpr Yuv kWindowLit = rgb(250, 220, 110);
constexpr Yuv kWindowDark = rgb(45, 55, 70);
constexpr Yuv kTyre = rgb(20, 20, 20);
constexpr Yuv kGlass = rgb(120, 160, 190);
constexpr Yuv kSkin = rgb(220, 180, 140);
constexpr Yuv kShirt = rgb(200, 40, 120);
// Given directly as samples; chroma 128 is neutral, so text and clock box carry no tint.
constexpr Yuv kWhite{235, 128, 128};
constexpr Yuv kClockBox{32, 128, 128};

// ---------------------------------------------------------------------------
// Drawing on the picture

struct Clip {
    int x0, y0, x1, y1; // half-open, in luma pixels
};

// Borrows the picture, which must outlive it. The clip is the only bounds check before the raw
// writes, so it has to lie inside the picture and the planes must have their full size.
class Canvas {
public:
    Canvas(I420Picture& pic, Clip clip)
        : _pic(pic)
        , _clip(clip) {}

    int width() const { return _pic.width; }
    int height() const { return _pic.height; }

    // Fills luma [x0,x1)x[y0,y1) and every chroma sample that touches it.
    void fillRect(int x0, int y0, int x1, int y1, Yuv c) {
        x0 = std::max(x0, _clip.x0);
        y0 = std::max(y0, _clip.y0);
        x1 = std::min(x1, _clip.x1);
        y1 = std::min(y1, _clip.y1);
        // Shapes that are off screen end up inverted here. Without this return their negative
        // width would become a huge size_t in memset.
        if (x0 >= x1 || y0 >= y1) {
            return;
        }
        const int w = _pic.width;
        for (int y = y0; y < y1; ++y) {
            std::memset(&_pic.y[static_cast<size_t>(y) * w + x0], c.y, static_cast<size_t>(x1 - x0));
        }
        const int cw = _pic.chromaWidth();
        // Start rounds down and end rounds up, so partly covered chroma samples count. Luma
        // columns 3 to 5 (x0 = 3, x1 = 6) give chroma columns 1 and 2.
        const int cx0 = x0 >> 1, cx1 = (x1 + 1) >> 1;
        for (int cy = y0 >> 1; cy < (y1 + 1) >> 1; ++cy) {
            const size_t at = static_cast<size_t>(cy) * cw + cx0;
            std::memset(&_pic.u[at], c.u, static_cast<size_t>(cx1 - cx0));
            std::memset(&_pic.v[at], c.v, static_cast<size_t>(cx1 - cx0));
        }
    }

    // One luma row of a shape; chroma follows the even rows only, which keeps
    // shapes cheap and is invisible at 4:2:0.
    void span(int y, int x0, int x1, Yuv c) {
        if (y < _clip.y0 || y >= _clip.y1) {
            return;
        }
        x0 = std::max(x0, _clip.x0);
        x1 = std::min(x1, _clip.x1);
        if (x0 >= x1) {
            return;
        }
        std::memset(&_pic.y[static_cast<size_t>(y) * _pic.width + x0], c.y, static_cast<size_t>(x1 - x0));
        if ((y & 1) == 0) {
            const size_t at = static_cast<size_t>(y >> 1) * _pic.chromaWidth() + (x0 >> 1);
            const size_t n = static_cast<size_t>(((x1 + 1) >> 1) - (x0 >> 1));
            std::memset(&_pic.u[at], c.u, n);
            std::memset(&_pic.v[at], c.v, n);
        }
    }

    // Halves the brightness and saturation behind overlay text.
    void dim(int x0, int y0, int x1, int y1) {
        x0 = std::max(x0, _clip.x0);
        y0 = std::max(y0, _clip.y0);
        x1 = std::min(x1, _clip.x1);
        y1 = std::min(y1, _clip.y1);
        if (x0 >= x1 || y0 >= y1) {
            return;
        }
        for (int y = y0; y < y1; ++y) {
            uint8_t* row = &_pic.y[static_cast<size_t>(y) * _pic.width];
            for (int x = x0; x < x1; ++x) {
                // Keeps limited-range black in place while pulling white down: 16 stays 16, 235
                // becomes 125.
                row[x] = static_cast<uint8_t>((row[x] >> 1) + 8);
            }
        }
        const int cw = _pic.chromaWidth();
        for (int cy = y0 >> 1; cy < (y1 + 1) >> 1; ++cy) {
            for (int cx = x0 >> 1; cx < (x1 + 1) >> 1; ++cx) {
                const size_t at = static_cast<size_t>(cy) * cw + cx;
                // Averages with neutral 128, so a U of 90 becomes 109.
                _pic.u[at] = static_cast<uint8_t>((_pic.u[at] + 128) >> 1);
                _pic.v[at] = static_cast<uint8_t>((_pic.v[at] + 128) >> 1);
            }
        }
    }

    // Writing through this bypasses the clip; the caller has to respect it by itself, as drawHills
    // does for rows.
    I420Picture& picture() { return _pic; }
    const Clip& clip() const { return _clip; }

private:
    I420Picture& _pic;
    Clip _clip;
};

// Draws ASCII text with each font pixel as a scale x scale block.
void drawText(Canvas& canvas, int x, int y, int scale, std::string_view text, Yuv colour) {
    for (const char c : text) {
        // Text only advances to the right, so no later glyph can be visible. Glyphs left of the
        // clip are still walked and fillRect drops them.
        if (x >= canvas.clip().x1) {
            break;
        }
        const uint8_t* rows = font::glyphRows(c);
        // The leftmost column is the highest glyph bit, kGlyphWidth - 1, and the rightmost is bit
        // 0.
        const auto lit = [&](int r, int col) { return (rows[r] >> (font::kGlyphWidth - 1 - col)) & 1; };
        for (int r = 0; r < font::kGlyphHeight; ++r) {
            int col = 0;
            while (col < font::kGlyphWidth) {
                // Runs of lit columns become one fill.
                if (!lit(r, col)) {
                    ++col;
                    continue;
                }
                int end = col;
                while (end < font::kGlyphWidth && lit(r, end)) {
                    ++end;
                }
                // Columns are half-open: at scale 3, lit columns 1 to 3 (end = 4) fill x + 3 up to
                // x + 12.
                canvas.fillRect(x + col * scale, y + r * scale, x + end * scale, y + (r + 1) * scale, colour);
                col = end;
            }
        }
        x += font::kAdvance * scale;
    }
}

int textWidth(size_t chars, int scale) {
    // Counts full advances, then takes one font column off the end. Empty text is handled apart,
    // as it would otherwise get a negative width.
    return chars == 0 ? 0 : static_cast<int>(chars) * font::kAdvance * scale - scale;
}

// ---------------------------------------------------------------------------
// The panorama, in its own units. At zoom 1 the camera sees a third of its
// width and half of its height.

constexpr double kPanoWidth = 48000;
constexpr double kPanoHeight = 18000;
// y grows downwards. The horizon, sidewalk and road limits must stay in ascending order, because
// drawBackground tests them one after another.
constexpr double kHorizon = 9600;
constexpr double kSidewalkTop = 10600;
constexpr double kRoadTop = 10800;
constexpr double kRoadBottom = 12200;
// Where the wheels touch the road. The two lanes lie on either side of the dashed line at 11500.
constexpr double kFarLaneBase = 11350;
constexpr double kNearLaneBase = 12050;
// At this zoom the camera window is 250 units wide, from 48000 / 3 / 64.
constexpr double kMaxZoom = 64;

// Maps the camera window to the whole picture. Each axis has its own scale, so a picture that is
// not 16:9 shows the same 16000 x 9000 units at zoom 1, only stretched: 704x576 gets 0.044 and
// 0.064 pixels per unit.
class View {
public:
    View(const Viewport& vp, int width, int height) {
        double zoom = vp.zoom;
        if (!(zoom >= 1)) { // also catches NaN
            zoom = 1;
        }
        zoom = std::min(zoom, kMaxZoom);
        const double vw = kPanoWidth / 3 / zoom;
        const double vh = kPanoHeight / 2 / zoom;
        // A NaN or infinite centre falls back to the middle, since clamp could not repair a NaN.
        const double cx = std::isfinite(vp.centerX) ? vp.centerX * kPanoWidth : kPanoWidth / 2;
        const double cy = std::isfinite(vp.centerY) ? vp.centerY * kPanoHeight : kPanoHeight / 2;
        // Limits the centre so the window never leaves the panorama. At zoom 1 the centre stays
        // within 8000 to 40000, so centerX = 0 gives left edge 0 and centerX = 1 gives 32000.
        _left = std::clamp(cx, vw / 2, kPanoWidth - vw / 2) - vw / 2;
        _top = std::clamp(cy, vh / 2, kPanoHeight - vh / 2) - vh / 2;
        _sx = width / vw;
        _sy = height / vh;
    }

    int x(double px) const { return toPixel((px - _left) * _sx); }
    int y(double py) const { return toPixel((py - _top) * _sy); }
    // Panorama coordinates of the centre of pixel column/row i.
    double panoX(int i) const { return _left + (i + 0.5) / _sx; }
    double panoY(int i) const { return _top + (i + 0.5) / _sy; }
    double scaleX() const { return _sx; }
    double scaleY() const { return _sy; }

private:
    // The limit comes before rounding, so a far-off coordinate still fits an int and leaves room
    // for the small sums done on it later.
    static int toPixel(double v) { return static_cast<int>(std::lround(std::clamp(v, -1e6, 1e6))); }

    double _left, _top, _sx, _sy;
};

// Edges are rounded, not sizes, so two shapes that share a panorama coordinate meet without gap or
// overlap. A shape thinner than a pixel may come out empty.
void fillPano(Canvas& c, const View& v, double x0, double y0, double x1, double y1, Yuv colour) {
    c.fillRect(v.x(x0), v.y(y0), v.x(x1), v.y(y1), colour);
}

// Draws row by row: each row centre gives a relative height d, and the circle equation gives the
// half width there. With rx = 900 and d = 0.6 that is 720 units.
void fillEllipse(Canvas& c, const View& v, double cx, double cy, double rx, double ry, Yuv colour) {
    const int top = std::max(v.y(cy - ry), c.clip().y0);
    const int bottom = std::min(v.y(cy + ry), c.clip().y1);
    if (v.x(cx + rx) <= c.clip().x0 || v.x(cx - rx) >= c.clip().x1) {
        return;
    }
    for (int row = top; row < bottom; ++row) {
        const double d = (v.panoY(row) - cy) / ry;
        // Rounding of top and bottom can admit a row whose centre lies just outside the ellipse,
        // where the root would be of a negative number.
        if (d <= -1 || d >= 1) {
            continue;
        }
        const double half = rx * std::sqrt(1 - d * d);
        c.span(row, v.x(cx - half), v.x(cx + half), colour);
    }
}

Yuv mix(Yuv a, Yuv b, int t, int range) {
    // Stays between p and q as long as t is within 0 to range, and range must not be zero. Halfway
    // down the sky, luma 88 and 186 give 88 + 98 * 4800 / 9600 = 137.
    const auto lerp = [&](int p, int q) { return static_cast<uint8_t>(p + (q - p) * t / range); };
    return Yuv{lerp(a.y, b.y), lerp(a.u, b.u), lerp(a.v, b.v)};
}

// Sky, grass, sidewalk and road only change from row to row, so whole rows
// are filled at once.
void drawBackground(Canvas& c, const View& v) {
    // With the full-picture clip that render() passes, this overwrites every row, so nothing from
    // the previous frame shows through in a reused buffer.
    const int h = c.height();
    for (int row = 0; row < h; ++row) {
        const double py = v.panoY(row);
        Yuv colour;
        if (py < kHorizon) {
            colour =
                mix(kSkyTop, kSkyHorizon, static_cast<int>(std::max(py, 0.0)), static_cast<int>(kHorizon));
        } else if (py < kSidewalkTop || py >= kRoadBottom) {
            // Measured from the horizon on both sides of the road, so the gradient carries on
            // behind it: the grass below resumes at 2600 of 8400.
            const int t = static_cast<int>(std::min(py - kHorizon, kPanoHeight - kHorizon));
            colour = mix(kGrassFar, kGrassNear, t, static_cast<int>(kPanoHeight - kHorizon));
            // Mown stripes, so tilting shows movement on the grass too.
            if ((static_cast<int>(py) / 450) % 2 == 0) {
                colour.y = static_cast<uint8_t>(colour.y + 10);
            }
        } else if (py < kRoadTop) {
            colour = kSidewalk;
        } else {
            colour = kRoad;
        }
        c.span(row, 0, c.width(), colour);
    }
}

// A triangle wave in [0, period), peak `amp` at the middle.
double triangle(double x, double period, double amp) {
    // fmod keeps the sign of x, hence the shift into the period. A quarter of the way in, 2 * p /
    // period is 0.5 and the result is half of amp.
    const double m = std::fmod(x, period);
    const double p = m < 0 ? m + period : m;
    return amp * (1 - std::abs(2 * p / period - 1));
}

void drawHills(Canvas& c, const View& v) {
    const int w = c.width();
    const int horizonRow = std::min(v.y(kHorizon), c.clip().y1);
    // The camera is tilted so far down that the horizon lies above the picture; there are no hills
    // to draw.
    if (horizonRow <= c.clip().y0 || w <= 0) {
        return;
    }
    std::vector<int> top(static_cast<size_t>(w));
    int highest = horizonRow;
    for (int x = 0; x < w; ++x) {
        const double px = v.panoX(x);
        // Heights range from 500 to 2400 units. The two periods only line up again after 726100
        // units, far beyond the panorama, so the skyline does not repeat.
        const double height = 500 + triangle(px, 13700, 1300) + triangle(px + 2100, 5300, 600);
        top[static_cast<size_t>(x)] = v.y(kHorizon - height);
        highest = std::min(highest, top[static_cast<size_t>(x)]);
    }
    // Starts at the highest crest in view, which skips the rows that hold only sky.
    for (int row = std::max(highest, c.clip().y0); row < horizonRow; ++row) {
        // Uses w as the row stride and writes all columns, so it depends on a clip that spans the
        // full picture width.
        uint8_t* luma = &c.picture().y[static_cast<size_t>(row) * w];
        for (int x = 0; x < w; ++x) {
            if (top[static_cast<size_t>(x)] <= row) {
                luma[x] = kHills.y;
            }
        }
        if ((row & 1) == 0) {
            const size_t at = static_cast<size_t>(row >> 1) * c.picture().chromaWidth();
            // One test for each chroma sample, taken at its even column and even row, in the same
            // manner as Canvas::span.
            for (int x = 0; x < w; x += 2) {
                if (top[static_cast<size_t>(x)] <= row) {
                    c.picture().u[at + (x >> 1)] = kHills.u;
                    c.picture().v[at + (x >> 1)] = kHills.v;
                }
            }
        }
    }
}

struct Building {
    double x, width, height;
    Yuv body;
};

constexpr Building kBuildings[] = {
    {1500, 2600, 3200, rgb(150, 70, 55)},   {4600, 1800, 4800, rgb(110, 120, 140)},
    {9000, 3400, 2200, rgb(200, 180, 140)}, {14500, 2000, 5600, rgb(70, 110, 160)},
    {17000, 2400, 3000, rgb(210, 120, 50)}, {22500, 3000, 2600, rgb(215, 215, 205)},
    {27000, 1600, 4200, rgb(80, 80, 85)},   {31500, 2800, 3600, rgb(120, 150, 100)},
    {36000, 2200, 5000, rgb(130, 90, 140)}, {41000, 3600, 2400, rgb(220, 200, 80)},
    {45200, 2000, 3800, rgb(60, 140, 140)},
};

void drawBuildings(Canvas& c, const View& v) {
    // 200 units below the horizon, so the houses stand on the grass and cover the feet of the
    // hills behind them.
    constexpr double kBase = kHorizon + 200;
    constexpr double kMargin = 250, kWinW = 300, kWinH = 350, kStepX = 550, kStepY = 650;
    unsigned index = 0;
    for (const Building& b : kBuildings) {
        // Counted before the visibility test. Otherwise the window pattern of a house would change
        // as others scroll out of view.
        ++index;
        if (v.x(b.x + b.width) <= c.clip().x0 || v.x(b.x) >= c.clip().x1) {
            continue;
        }
        const double top = kBase - b.height;
        fillPano(c, v, b.x, top, b.x + b.width, kBase, b.body);
        // n windows need only n - 1 gaps, so one gap is added before dividing. A width of 2600
        // gives (2100 + 250) / 550, which is 4 columns.
        const int cols = static_cast<int>((b.width - 2 * kMargin + (kStepX - kWinW)) / kStepX);
        // The extra 400 keeps the ground floor free of windows. A height of 3200 gives 2600 / 650
        // = 4 rows.
        const int rows = static_cast<int>((b.height - 2 * kMargin - 400 + (kStepY - kWinH)) / kStepY);
        for (int r = 0; r < rows; ++r) {
            for (int col = 0; col < cols; ++col) {
                // A fixed scatter of lit windows, different in every building.
                const unsigned hash = (index * 2654435761u) ^ (static_cast<unsigned>(r) * 40503u) ^
                                      (static_cast<unsigned>(col) * 9973u);
                // Depends on house, row and column but not on time, so windows do not flicker.
                // Unsigned wrap-around in the hash is intended.
                const Yuv colour = ((hash >> 3) % 3 == 0) ? kWindowLit : kWindowDark;
                const double wx = b.x + kMargin + col * kStepX;
                const double wy = top + kMargin + r * kStepY;
                fillPano(c, v, wx, wy, wx + kWinW, wy + kWinH, colour);
            }
        }
    }
}

void drawMast(Canvas& c, const View& v, int64_t ms) {
    constexpr double kX = 20000, kHeight = 6500, kBase = kHorizon + 100;
    fillPano(c, v, kX - 80, kBase - kHeight, kX + 80, kBase, kMast);
    fillPano(c, v, kX - 500, kBase - kHeight * 0.6, kX + 500, kBase - kHeight * 0.6 + 120, kMast);
    // Changes every half second: on for ms 0 to 499, off for 500 to 999.
    const bool on = ((ms / 500) & 1) == 0;
    // The centre is 120 above the mast top and the radius 180, so the beacon overlaps the mast and
    // does not float.
    fillEllipse(c, v, kX, kBase - kHeight - 120, 180, 180, on ? kBeaconOn : kBeaconOff);
}

void drawTrees(Canvas& c, const View& v) {
    constexpr double kTrees[] = {3800, 7600, 12800, 19200, 25600, 29800, 34400, 39200, 43800};
    constexpr double kBase = kSidewalkTop;
    for (const double x : kTrees) {
        fillPano(c, v, x - 110, kBase - 1100, x + 110, kBase, kTrunk);
        // Painted after the trunk and reaching down to 800 above the ground, so it hides the upper
        // 300 units of the trunk.
        fillEllipse(c, v, x, kBase - 1700, 650, 900, kCrown);
    }
}

void drawLampPosts(Canvas& c, const View& v) {
    constexpr double kBase = kRoadTop - 50;
    for (double x = 2000; x < kPanoWidth; x += 4000) {
        fillPano(c, v, x - 45, kBase - 2600, x + 45, kBase, kPole);
        // The arm starts at the pole and runs right; the lamp hangs directly under its outer end.
        fillPano(c, v, x - 45, kBase - 2600, x + 420, kBase - 2520, kPole);
        fillPano(c, v, x + 220, kBase - 2520, x + 420, kBase - 2440, kLamp);
    }
}

void drawLaneMarks(Canvas& c, const View& v) {
    constexpr double kY = (kRoadTop + kRoadBottom) / 2;
    // Rounds down to a dash start, so a dash cut by the left edge is kept: with the edge at 1700,
    // the dash from 1200 to 1800 still shows. Multiples of 1200 also pin the dashes to the road
    // while panning.
    const double first = std::floor(v.panoX(0) / 1200) * 1200;
    const double last = v.panoX(c.width() - 1);
    for (double x = first; x <= last; x += 1200) {
        fillPano(c, v, x, kY - 40, x + 600, kY + 40, kLaneMark);
    }
}

int64_t wrap(int64_t value, int64_t period) {
    // The remainder keeps the sign of the value, which is negative for leftward speeds and dates
    // before 1970. With period 5000, -300 becomes 4700.
    const int64_t m = value % period;
    return m < 0 ? m + period : m;
}

// Left edge of something that crosses the whole panorama at `speed` units per
// second and comes back in from the other side.
double travel(int64_t ms, double start, int speed, double length) {
    // One length is added at each side, so the jump back happens out of sight. A car of length
    // 1500 has a period of 51000; at speed 1700 it is back at x = -1500 every 30 seconds.
    const int64_t period = static_cast<int64_t>(kPanoWidth + 2 * length);
    // Multiplies before dividing to keep the milliseconds, in 64 bits because ms is. The date
    // limits in sceneMillis keep the product in range.
    return static_cast<double>(wrap(static_cast<int64_t>(start) + speed * ms / 1000, period)) - length;
}

// The sign of speed is the direction, positive to the right; x positions are left edges either
// way.
struct Car {
    double start;
    int speed;
    bool nearLane;
    double length, height;
    Yuv body;
};

// Painted in this order, so far-lane cars come first and near-lane cars can pass in front of them.
constexpr Car kCars[] = {
    {0, 1700, false, 1500, 380, rgb(200, 30, 30)},
    {20000, 1100, false, 1900, 620, rgb(40, 80, 200)},
    {9000, -1400, true, 1500, 380, rgb(240, 200, 20)},
    {33000, -2100, true, 1500, 380, rgb(240, 240, 240)},
};

void drawCars(Canvas& c, const View& v, int64_t ms) {
    for (const Car& car : kCars) {
        const double x = travel(ms, car.start, car.speed, car.length);
        const double base = car.nearLane ? kNearLaneBase : kFarLaneBase;
        const double wheelR = 140;
        // The body ends at wheel-centre height, so the lower half of each wheel sticks out and
        // just reaches the lane base.
        const double bodyBottom = base - wheelR;
        const double bodyTop = bodyBottom - car.height;
        fillPano(c, v, x, bodyTop, x + car.length, bodyBottom, car.body);
        // The cabin sits towards the back, so the direction of travel shows.
        const bool right = car.speed > 0;
        // The cabin is half as long as the car: from 15% to 65% when driving right, mirrored to
        // 35% to 85% when driving left.
        const double cabinX = right ? x + car.length * 0.15 : x + car.length * 0.35;
        fillPano(c, v, cabinX, bodyTop - 260, cabinX + car.length * 0.5, bodyTop, car.body);
        fillPano(c, v, cabinX + 60, bodyTop - 200, cabinX + car.length * 0.5 - 60, bodyTop, kGlass);
        fillEllipse(c, v, x + car.length * 0.2, bodyBottom, wheelR, wheelR, kTyre);
        fillEllipse(c, v, x + car.length * 0.8, bodyBottom, wheelR, wheelR, kTyre);
    }
}

void drawPedestrian(Canvas& c, const View& v, int64_t ms) {
    const double x = travel(ms, 5000, 450, 200);
    constexpr double kFeet = kRoadTop - 20;
    // Legs swing twice a second.
    const double stride = ((ms / 250) & 1) ? 60 : 0;
    fillPano(c, v, x + 40 - stride, kFeet - 420, x + 90 - stride, kFeet, kRoad);
    fillPano(c, v, x + 110 + stride, kFeet - 420, x + 160 + stride, kFeet, kRoad);
    // Reaches 20 units below the tops of the legs, so no gap opens between them when zoomed in.
    fillPano(c, v, x + 20, kFeet - 900, x + 180, kFeet - 400, kShirt);
    fillEllipse(c, v, x + 100, kFeet - 990, 90, 90, kSkin);
}

void drawSky(Canvas& c, const View& v, int64_t ms) {
    // The sun stands still and is drawn before the clouds, which therefore drift across it.
    fillEllipse(c, v, 30000, 2500, 900, 900, kSun);
    struct Cloud {
        double start, y;
        int speed;
    };
    constexpr Cloud kClouds[] = {{2000, 1800, 90}, {17000, 3400, 60}, {33000, 1200, 120}};
    for (const Cloud& cl : kClouds) {
        // All three ellipses hang on this x, so the cloud moves as one. At 60 units per second its
        // round of 52800 units takes 880 seconds.
        const double x = travel(ms, cl.start, cl.speed, 2400);
        fillEllipse(c, v, x + 700, cl.y, 700, 380, kCloud);
        fillEllipse(c, v, x + 1300, cl.y - 250, 800, 500, kCloud);
        fillEllipse(c, v, x + 1900, cl.y, 600, 350, kCloud);
    }
}

// ---------------------------------------------------------------------------
// Time

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
    // Years are counted from March, which puts the leap day at the very end; January and February
    // belong to the year before.
    y -= m <= 2;
    // Rounds towards minus infinity for negative years too, so yoe always lies in 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Days since 1 March: that day gives 0 and 1 January gives (153 * 10 + 2) / 5 = 306.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the number of days in 400 years, and the offset makes 1970-01-01 zero: 4 * 146097
    // + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

// Milliseconds since 1970, the clock of every moving thing in the scene.
int64_t sceneMillis(const CivilTime& t) {
    // Bounded so the motion arithmetic cannot overflow on nonsense dates.
    const auto bound = [](int v, int lo, int hi) { return static_cast<int64_t>(std::clamp(v, lo, hi)); };
    // The day is not checked against the month; surplus days run on, so 31 February counts like 3
    // March in a common year.
    const int64_t days =
        daysFromCivil(bound(t.year, -9999, 9999), bound(t.month, 1, 12), bound(t.day, 1, 31));
    // Second 60 is let through for leap seconds and equals the first second of the next minute.
    const int64_t secs = bound(t.hour, 0, 23) * 3600 + bound(t.minute, 0, 59) * 60 + bound(t.second, 0, 60);
    return (days * 86400 + secs) * 1000 + bound(t.millisecond, 0, 999);
}

// ---------------------------------------------------------------------------
// Overlays

constexpr int kClockChars = 19; // "YYYY-MM-DD HH:MM:SS"

struct ClockLayout {
    int scale;
    int x, y, width, height; // the box, before clipping to the picture
};

// Box corners are kept even so the box and the scene never share a chroma
// sample: the box's colour cannot bleed out, nor the scene's in.
ClockLayout clockLayout(int width, int height) {
    const int byWidth = (width - 4) / (kClockChars * font::kAdvance);
    // The smaller of the height and width limits wins, but never below 1, so in a tiny picture the
    // box can be larger than the picture and needs clipping.
    const int scale = std::max(1, std::min(height / 80, byWidth));
    const int pad = scale;
    // Rounds up to even, 133 to 134, so the text still fits.
    const int boxW = (textWidth(kClockChars, scale) + 2 * pad + 1) & ~1;
    const int boxH = (font::kCapHeight * scale + 2 * pad + 1) & ~1;
    // Clearing the low bit rounds down to even, also for the negative x of a box wider than the
    // picture.
    const int x = ((width - boxW) / 2) & ~1;
    const int y = (height - boxH - scale) & ~1;
    return ClockLayout{scale, x, y, boxW, boxH};
}

Clip intersect(const ClockLayout& l, int width, int height) {
    // The result can be empty or inverted when the box misses the picture; both callers test for
    // that before using it.
    return Clip{std::max(l.x, 0), std::max(l.y, 0), std::min(l.x + l.width, width),
                std::min(l.y + l.height, height)};
}

void drawClock(I420Picture& pic, const CivilTime& time) {
    const ClockLayout l = clockLayout(pic.width, pic.height);
    const Clip clip = intersect(l, pic.width, pic.height);
    if (clip.x0 >= clip.x1 || clip.y0 >= clip.y1) {
        return;
    }
    Canvas c(pic, clip);
    // Opaque, so the pixels in the box depend on the time and picture size, not on the scene
    // beneath.
    c.fillRect(clip.x0, clip.y0, clip.x1, clip.y1, kClockBox);
    drawText(c, l.x + l.scale, l.y + l.scale, l.scale, formatClock(time), kWhite);
}

void drawLabels(Canvas& c, const SceneParams& params) {
    const int scale = std::max(1, c.height() / 144);
    const int pad = scale;
    // Two font rows more than a glyph. One is the upper padding of the next box, the other keeps
    // the boxes apart, so no row is dimmed twice.
    const int lineH = (font::kGlyphHeight + 2) * scale;
    std::string second = "CH " + std::to_string(params.channel);
    if (!params.caption.empty()) {
        second += "  " + font::toFontText(params.caption);
    }
    const std::string lines[] = {font::toFontText(params.cameraName), second};
    int y = 2 * scale;
    for (const std::string& line : lines) {
        // Skipped without advancing y, so with no camera name the channel line moves up to the
        // top.
        if (line.empty()) {
            continue;
        }
        const int x = 2 * scale;
        // The descender row doubles as the padding below.
        c.dim(x - pad, y - pad, x + textWidth(line.size(), scale) + pad, y + font::kGlyphHeight * scale);
        // Must follow dim(), which would otherwise darken the text as well.
        drawText(c, x, y, scale, line, kWhite);
        y += lineH;
    }
}

} // namespace

void I420Picture::allocate(int w, int h) {
    // Negative sizes become zero, which leaves all planes empty.
    width = std::max(w, 0);
    height = std::max(h, 0);
    y.assign(static_cast<size_t>(width) * height, 0);
    const size_t chroma = static_cast<size_t>(chromaWidth()) * chromaHeight();
    u.assign(chroma, 128);
    v.assign(chroma, 128);
}

void render(I420Picture& out, const SceneParams& params, const CivilTime& time) {
    // The caller chooses the size through width and height in out. Planes that already match are
    // reused; otherwise they are allocated here, since the drawing code indexes them unchecked.
    const size_t chroma = static_cast<size_t>(out.chromaWidth()) * out.chromaHeight();
    if (out.width <= 0 || out.height <= 0 || out.y.size() != static_cast<size_t>(out.width) * out.height ||
        out.u.size() != chroma || out.v.size() != chroma) {
        out.allocate(out.width, out.height);
    }
    if (out.width == 0 || out.height == 0) {
        return;
    }
    const int64_t ms = sceneMillis(time);
    const View view(params.viewport, out.width, out.height);
    Canvas c(out, Clip{0, 0, out.width, out.height});

    // Back to front, and the order matters: hills cover the low sky, buildings the hills, and cars
    // pass in front of the pedestrian.
    drawBackground(c, view);
    drawSky(c, view, ms);
    drawHills(c, view);
    drawBuildings(c, view);
    drawMast(c, view, ms);
    drawTrees(c, view);
    drawLampPosts(c, view);
    drawLaneMarks(c, view);
    drawPedestrian(c, view, ms);
    drawCars(c, view, ms);

    drawLabels(c, params);
    // Last, so nothing else reaches into its rectangle.
    drawClock(out, time);
}

Rect clockRect(int width, int height) {
    if (width <= 0 || height <= 0) {
        return Rect{};
    }
    // Same layout and clipping as drawClock, so this is exactly the area it fills in a picture of
    // this size.
    const Clip c = intersect(clockLayout(width, height), width, height);
    if (c.x0 >= c.x1 || c.y0 >= c.y1) {
        return Rect{};
    }
    return Rect{c.x0, c.y0, c.x1 - c.x0, c.y1 - c.y0};
}

std::string formatClock(const CivilTime& t) {
    // Room for six ints of up to 11 characters, five separators and the terminator, 72 bytes in
    // all.
    char buf[96];
    // Prints the fields as given, without the limits of sceneMillis. A five-digit year makes the
    // text longer than kClockChars, and drawClock's clip cuts off what does not fit.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return buf;
}

} // namespace scene
