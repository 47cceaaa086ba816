/*
 * Checks the renderer by comparing pictures with each other instead of with stored reference
 * images. Inputs that should not matter are varied and the bytes must stay equal; inputs that
 * should matter are varied and the pictures must differ. This works because size, parameters and
 * time fully determine a picture, which the first test establishes, even for a reused buffer. The
 * clock rectangle divides the work: inside it only the second and the picture size may count, and
 * the viewport, motion and label tests look outside it for the rest.
 */
#include "scene.h"
#include "scene_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace scene::test {
namespace {

SceneParams camera(std::string name, int channel, std::string caption, Viewport vp = {}) {
    return SceneParams{std::move(name), channel, std::move(caption), vp};
}

// The two cameras differ in name, channel, caption and viewport at once, so any of these leaking
// into the clock region shows up when their pictures are compared.
const SceneParams kGate = camera("Cổng chính", 1, "MAIN", Viewport{0.1, 0.2, 1.0});
const SceneParams kStore = camera("Kho hàng số 2", 12, "PLAYBACK", Viewport{0.9, 0.8, 4.0});

struct Size {
    int width, height;
};

std::string sizeName(const Size& s) {
    return std::to_string(s.width) + "x" + std::to_string(s.height);
}

// The sizes a camera stream really comes in.
const Size kStreamSizes[] = {{352, 288}, {704, 576}, {1280, 720}, {1920, 1080}};

bool samePicture(const I420Picture& a, const I420Picture& b) {
    // Comparing the vectors also compares their lengths, so planes of the wrong size count as a
    // difference.
    return a.width == b.width && a.height == b.height && a.y == b.y && a.u == b.u && a.v == b.v;
}

TEST(SceneRender, SameInputsGiveSameBytesEvenInAReusedPicture) {
    // Sky only, ground only, and the default view; an odd size for the last chroma row and column.
    const Viewport views[] = {{0.5, 0.0, 1}, {0.5, 1.0, 1}, {}};
    for (const Size& s : {Size{704, 576}, Size{353, 289}}) {
        for (const Viewport& vp : views) {
            SCOPED_TRACE(sizeName(s) + " centre y " + std::to_string(vp.centerY));
            const SceneParams params = camera("Gate", 1, "MAIN", vp);
            const I420Picture fresh = renderPicture(s.width, s.height, params, at(8, 0, 5, 120));

            // A buffer still holding another picture: every byte must be repainted.
            I420Picture reused;
            reused.allocate(s.width, s.height);
            // Each plane gets its own filler value; a sample that render() leaves unpainted keeps
            // it and shows up in the comparison with the fresh picture.
            std::fill(reused.y.begin(), reused.y.end(), 0x5a);
            std::fill(reused.u.begin(), reused.u.end(), 0xa5);
            std::fill(reused.v.begin(), reused.v.end(), 0x33);
            render(reused, params, at(8, 0, 5, 120));

            EXPECT_TRUE(samePicture(fresh, reused));
        }
    }
}

TEST(SceneRender, AllocatesPlanesWhenOnlyTheSizeIsSet) {
    I420Picture pic;
    pic.width = 353;
    pic.height = 289;
    // Only width and height are set and the planes are still empty, so render() has to allocate
    // them before drawing.
    render(pic, kGate, at(8, 0, 5));

    EXPECT_EQ(pic.y.size(), 353u * 289u);
    // Chroma dimensions round up, so the odd last column and row keep their colour: (353 + 1) / 2
    // = 177 and (289 + 1) / 2 = 145.
    EXPECT_EQ(pic.u.size(), 177u * 145u);
    EXPECT_EQ(pic.v.size(), 177u * 145u);
    EXPECT_TRUE(samePicture(pic, renderPicture(353, 289, kGate, at(8, 0, 5))));
}

TEST(SceneRender, OddAndTinySizesStayInsideTheirPlanes) {
    // Run under AddressSanitizer this is what catches stray writes.
    const Size sizes[] = {{1, 1},   {2, 2},     {3, 1},     {1, 3},      {17, 9},
                          {33, 17}, {353, 289}, {705, 577}, {1919, 1081}};
    // Besides the default view, these push the window into opposite corners at zoom 64 and against
    // the panorama's edges at low zoom, where source coordinates are most likely to run out of
    // range.
    const Viewport viewports[] = {{}, {0, 0, 64}, {1, 1, 64}, {1, 0, 1}, {0.5, 1, 2.5}};
    // Far more text than the small pictures can hold, so label drawing has to cut glyphs off at
    // the picture edge.
    const std::string longName(300, 'W');
    for (const Size& s : sizes) {
        for (const Viewport& vp : viewports) {
            SCOPED_TRACE(sizeName(s) + " at zoom " + std::to_string(vp.zoom));
            const I420Picture pic =
                renderPicture(s.width, s.height, camera(longName, 99999, longName, vp), at(12, 0, 0));
            // The planes must have exactly this size: with spare samples at the end, a write past
            // the picture would land inside the vector and go unnoticed by the sanitizer.
            EXPECT_EQ(pic.y.size(), size_t(s.width) * size_t(s.height));
            EXPECT_EQ(pic.u.size(), size_t((s.width + 1) / 2) * size_t((s.height + 1) / 2));
            EXPECT_EQ(pic.v.size(), pic.u.size());
        }
    }
}

TEST(SceneRender, EmptyOrNegativeSizesGiveAnEmptyPicture) {
    for (const Size s : {Size{0, 0}, Size{0, 10}, Size{10, 0}, Size{-4, 8}}) {
        SCOPED_TRACE(sizeName(s));
        const I420Picture pic = renderPicture(s.width, s.height, kGate, at(8, 0, 0));
        EXPECT_TRUE(pic.y.empty());
        EXPECT_TRUE(pic.u.empty());
        // Testing the product accepts a rectangle with just one zero side as empty too.
        EXPECT_EQ(clockRect(s.width, s.height).width * clockRect(s.width, s.height).height, 0);
    }
}

// --- Clock ----------------------------------------------------------------

TEST(SceneClock, FormatsZeroPaddedDateAndTime) {
    // 999 ms must not round the clock up to second 6; milliseconds are dropped from the text.
    EXPECT_EQ(formatClock(CivilTime{2024, 3, 7, 8, 0, 5, 999}), "2024-03-07 08:00:05");
    EXPECT_EQ(formatClock(CivilTime{1999, 12, 31, 23, 59, 59, 0}), "1999-12-31 23:59:59");
    // A default CivilTime is a valid date, with month and day starting at 1 instead of 0.
    EXPECT_EQ(formatClock(CivilTime{}), "1970-01-01 00:00:00");
}

TEST(SceneClock, RegionDependsOnlyOnTheSecondAndThePictureSize) {
    const Size sizes[] = {{352, 288}, {704, 576}, {1280, 720}, {1920, 1080}, {353, 289}, {64, 48}, {17, 9}};
    for (const Size& s : sizes) {
        SCOPED_TRACE(sizeName(s));
        const Rect r = clockRect(s.width, s.height);
        // An empty rectangle would make the comparisons below pass without comparing anything.
        ASSERT_GT(r.width * r.height, 0);
        // Different camera, channel, caption, viewport and millisecond; same second.
        const I420Picture a = renderPicture(s.width, s.height, kGate, at(8, 0, 5, 100));
        const I420Picture b = renderPicture(s.width, s.height, kStore, at(8, 0, 5, 900));
        EXPECT_EQ(lumaOf(a, r), lumaOf(b, r));
        // chromaOf includes samples whose 2x2 block merely touches the rectangle, so even a block
        // partly outside it must not carry scene colour. The odd sizes put this to the test.
        EXPECT_EQ(chromaOf(a, r), chromaOf(b, r));
    }
}

TEST(SceneClock, RegionChangesWithTheSecond) {
    for (const Size& s : kStreamSizes) {
        SCOPED_TRACE(sizeName(s));
        const Rect r = clockRect(s.width, s.height);
        // Only one millisecond apart, but across a second boundary, so the clock region has to
        // change between these two pictures.
        const I420Picture a = renderPicture(s.width, s.height, kGate, at(8, 0, 4, 999));
        const I420Picture b = renderPicture(s.width, s.height, kGate, at(8, 0, 5, 0));
        EXPECT_NE(lumaOf(a, r), lumaOf(b, r));
    }
}

TEST(SceneClock, RectIsALargeBoxAtTheBottomHoldingOnlyTheClock) {
    for (const Size& s : kStreamSizes) {
        SCOPED_TRACE(sizeName(s));
        const Rect r = clockRect(s.width, s.height);
        // Whole, low in the picture, and tall enough to read after compression.
        EXPECT_GE(r.x, 0);
        EXPECT_LE(r.x + r.width, s.width);
        EXPECT_LE(r.y + r.height, s.height);
        // The whole box lies in the bottom quarter: for 288 rows its top must be below row 216.
        EXPECT_GT(r.y, s.height * 3 / 4);
        // At least 8 percent of the height in whole pixels: 23 rows at 288, 86 rows at 1080.
        EXPECT_GE(r.height, s.height * 8 / 100);
        EXPECT_GE(r.width, s.width / 2);

        // Box and glyphs only: no scene pixel inside the rectangle.
        const I420Picture pic = renderPicture(s.width, s.height, kGate, at(8, 0, 5));
        const auto luma = lumaOf(pic, r);
        const std::set<uint8_t> values(luma.begin(), luma.end());
        // One luma value for the box and one for the glyphs. Blending a glyph edge or letting the
        // scene shine through would add a third.
        EXPECT_EQ(values.size(), 2u);
    }
}

TEST(SceneClock, NothingOfTheClockIsDrawnOutsideItsRect) {
    // Looking at the sky and looking at the ground: everything but the clock differs,
    // so the first pixel line around the rectangle must differ on every side.
    const SceneParams sky = camera("A", 1, "", Viewport{0.5, 0.0, 1.0});
    const SceneParams ground = camera("A", 1, "", Viewport{0.5, 1.0, 1.0});
    for (const Size& s : {Size{352, 288}, Size{704, 576}, Size{1920, 1080}, Size{353, 289}}) {
        SCOPED_TRACE(sizeName(s));
        const Rect r = clockRect(s.width, s.height);
        const I420Picture a = renderPicture(s.width, s.height, sky, at(8, 0, 5));
        const I420Picture b = renderPicture(s.width, s.height, ground, at(8, 0, 5));
        // Sky and ground must agree inside the rectangle first; otherwise the differences found
        // around it would say nothing about where the clock ends.
        ASSERT_EQ(lumaOf(a, r), lumaOf(b, r));

        // The strips are one pixel thick and touch the rectangle. A border painted beyond it would
        // cover the scene there in both pictures alike and make the strips equal.
        const Rect above{r.x, r.y - 1, r.width, 1};
        const Rect left{r.x - 1, r.y, 1, r.height};
        const Rect right{r.x + r.width, r.y, 1, r.height};
        EXPECT_NE(lumaOf(a, above), lumaOf(b, above));
        EXPECT_NE(lumaOf(a, left), lumaOf(b, left));
        EXPECT_NE(lumaOf(a, right), lumaOf(b, right));
        // When the box reaches the bottom edge there is no row below it to compare.
        if (r.y + r.height < s.height) {
            const Rect below{r.x, r.y + r.height, r.width, 1};
            EXPECT_NE(lumaOf(a, below), lumaOf(b, below));
        }
    }
}

// --- Viewport and motion -------------------------------------------------------

TEST(SceneViewport, EachViewportShowsADifferentPicture) {
    struct Case {
        const char* what;
        Viewport a, b;
    };
    // Each row moves a single viewport field. The view at zoom 1 is a third of the panorama wide,
    // so the small pan of 0.02 is about 0.02 * 2112 = 42 pixels.
    const Case cases[] = {
        {"pan", {0.2, 0.5, 1}, {0.8, 0.5, 1}},
        {"small pan", {0.5, 0.5, 1}, {0.52, 0.5, 1}},
        {"tilt", {0.5, 0.3, 1}, {0.5, 0.7, 1}},
        {"zoom", {0.5, 0.5, 1}, {0.5, 0.5, 3}},
        {"pan while zoomed", {0.4, 0.55, 8}, {0.45, 0.55, 8}},
    };
    const Rect clock = clockRect(704, 576);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const I420Picture a = renderPicture(704, 576, camera("A", 1, "", c.a), at(8, 0, 5));
        const I420Picture b = renderPicture(704, 576, camera("A", 1, "", c.b), at(8, 0, 5));
        // At least a twentieth of the picture, 20275 pixels, has to differ, so a few changed
        // pixels do not count as a different view.
        EXPECT_GT(differingLumaOutside(a, b, clock), 704 * 576 / 20);
    }
}

TEST(SceneViewport, ViewsBeyondThePanoramaAreClampedToItsEdge) {
    struct Case {
        const char* what;
        Viewport edge, beyond;
    };
    // NaN compares false with everything, so an ordinary clamp lets it through; the renderer has
    // to treat it as zoom 1 explicitly.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The centre is limited so that the whole view stays inside the panorama. At zoom 1 the view
    // is a third wide, so its centre cannot go below 1/6, about 0.167, and both 0.0 and 0.1 end up
    // there. Zoom below one counts as one.
    const Case cases[] = {
        {"left", {0.0, 0.5, 1}, {-3.0, 0.5, 1}},
        {"left, inside the margin", {0.0, 0.5, 1}, {0.1, 0.5, 1}},
        {"right", {1.0, 0.5, 1}, {7.0, 0.5, 1}},
        {"top", {0.5, 0.0, 1}, {0.5, -1.0, 1}},
        {"bottom, inside the margin", {0.5, 1.0, 1}, {0.5, 0.8, 1}},
        {"corner when zoomed", {1.0, 1.0, 4}, {1.5, 1.2, 4}},
        {"zoom below one", {0.3, 0.5, 1}, {0.3, 0.5, 0.25}},
        {"zoom not a number", {0.3, 0.5, 1}, {0.3, 0.5, nan}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(samePicture(renderPicture(352, 288, camera("A", 1, "", c.edge), at(8, 0, 5)),
                                renderPicture(352, 288, camera("A", 1, "", c.beyond), at(8, 0, 5))));
    }
}

// The horizontal shift that best maps rows of `a` onto rows of `b`.
int bestShift(const I420Picture& a, const I420Picture& b, int y0, int y1, int maxShift) {
    // Tries each shift and keeps the one with the smallest sum of absolute luma differences. A
    // positive result means that content at x in a appears at x - shift in b, so it moved left.
    int best = 0;
    int64_t bestCost = std::numeric_limits<int64_t>::max();
    for (int shift = -maxShift; shift <= maxShift; ++shift) {
        int64_t cost = 0;
        for (int y = y0; y < y1; ++y) {
            // Leaving out maxShift columns on both sides keeps x - shift inside the row for every
            // shift tried. It also gives each shift the same number of pixels, so the sums can be
            // compared without averaging.
            for (int x = maxShift; x < a.width - maxShift; ++x) {
                cost +=
                    std::abs(int(a.y[size_t(y) * a.width + x]) - int(b.y[size_t(y) * b.width + x - shift]));
            }
        }
        // On a tie the first shift tried wins, which is the most negative one; two flat pictures
        // would give -maxShift, not 0.
        if (cost < bestCost) {
            bestCost = cost;
            best = shift;
        }
    }
    return best;
}

TEST(SceneViewport, PanningRightMovesTheSkylineLeft) {
    // At zoom 1 the view is a third of the panorama wide, so 40 pixels of pan
    // are 40 / (3 * 704) of the panorama.
    constexpr int kPixels = 40;
    const double step = kPixels / (3.0 * 704);
    // Both pictures show the same instant, so traffic has not moved and the pan is the only cause
    // of the shift. The search reaches 80 pixels either way, which leaves the expected 40 well
    // inside the range.
    const I420Picture a = renderPicture(704, 576, camera("", 1, "", Viewport{0.5, 0.5, 1}), at(8, 0, 5));
    const I420Picture b =
        renderPicture(704, 576, camera("", 1, "", Viewport{0.5 + step, 0.5, 1}), at(8, 0, 5));
    // Rows between the labels and the clock: skyline, trees, road.
    EXPECT_NEAR(bestShift(a, b, 576 / 4, 576 * 3 / 4, 2 * kPixels), kPixels, 1);
}

TEST(SceneMotion, PicturesChangeWithTimeOutsideTheClock) {
    // Wide views, where traffic is always somewhere in sight.
    const Viewport views[] = {{0.5, 0.5, 1}, {0.0, 0.5, 1}, {1.0, 0.6, 1}};
    // The second pair stays within one second, so things must move while the clock text stands
    // still. The last pair crosses midnight and spells out the next date, because at() takes no
    // date.
    const CivilTime times[][2] = {
        {at(8, 0, 4), at(8, 0, 5)},
        {at(8, 0, 5, 0), at(8, 0, 5, 500)},
        {at(13, 37, 0), at(13, 37, 1)},
        {at(23, 59, 59), CivilTime{2024, 5, 18, 0, 0, 0, 0}},
    };
    const Rect clock = clockRect(704, 576);
    for (const Viewport& vp : views) {
        for (const auto& pair : times) {
            SCOPED_TRACE("centre " + std::to_string(vp.centerX) + " at " + formatClock(pair[0]) + "." +
                         std::to_string(pair[0].millisecond));
            const I420Picture a = renderPicture(704, 576, camera("A", 1, "", vp), pair[0]);
            const I420Picture b = renderPicture(704, 576, camera("A", 1, "", vp), pair[1]);
            // The clock is excluded because its digits alone would satisfy the count whenever the
            // second changes.
            EXPECT_GT(differingLumaOutside(a, b, clock), 200);
        }
    }
}

// --- Labels ----------------------------------------------------------------

TEST(SceneLabels, NamesAreDrawnThroughTheirAsciiFolding) {
    struct Case {
        const char* utf8;
        const char* ascii;
    };
    // A whole character outside the font becomes one question mark, so the two CJK letters give
    // two although they take six bytes. Invalid bytes such as ff and fe give one each, while a
    // sequence cut short at the end gives a single one.
    const Case cases[] = {
        {"Cổng chính", "Cong chinh"},
        {"ĐƯỜNG Lê Lợi - Quận 1", "DUONG Le Loi - Quan 1"},
        {"Nhà kho (Bắc) #3", "Nha kho (Bac) #3"},
        {"cam\xff\xfe", "cam??"},
        {"cut \xe1\xba", "cut ?"},
        {"监控 1", "?? 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ascii);
        // The same text serves as name and as caption, so both labels have to go through the
        // folding.
        const I420Picture folded = renderPicture(704, 576, camera(c.utf8, 3, c.utf8), at(8, 0, 5));
        const I420Picture ascii = renderPicture(704, 576, camera(c.ascii, 3, c.ascii), at(8, 0, 5));
        EXPECT_TRUE(samePicture(folded, ascii));
    }
}

TEST(SceneLabels, NameChannelAndCaptionAllShow) {
    const I420Picture base = renderPicture(704, 576, camera("Gate 1", 3, "MAIN"), at(8, 0, 5));
    // Each variant changes one field of the base picture. The first two swap a single digit, so
    // the text keeps its length and the difference has to come from the glyph itself.
    const SceneParams changed[] = {camera("Gate 7", 3, "MAIN"), camera("Gate 1", 4, "MAIN"),
                                   camera("Gate 1", 3, "SUB")};
    for (const SceneParams& p : changed) {
        SCOPED_TRACE(p.cameraName + " CH " + std::to_string(p.channel) + " " + p.caption);
        // One differing pixel is enough here; the clock is left out so that the difference has to
        // come from the labels.
        EXPECT_GT(differingLumaOutside(base, renderPicture(704, 576, p, at(8, 0, 5)), clockRect(704, 576)),
                  0);
    }
}

} // namespace
} // namespace scene::test
