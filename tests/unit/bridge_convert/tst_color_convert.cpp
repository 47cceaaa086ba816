#include "color_convert.h"
#include "color_convert_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#if VIDRELAY_CONVERT_X86
#include <emmintrin.h>
#endif

namespace bridge::test {
namespace {

using detail::ConvertPath;

std::string pathName(ConvertPath path) {
    switch (path) {
    case ConvertPath::Scalar:
        return "Scalar";
    case ConvertPath::Sse2:
        return "Sse2";
    case ConvertPath::Avx2:
        return "Avx2";
    }
    return "Unknown";
}

std::string sizeName(int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

// A picture in one heap block of exactly the given size, so AddressSanitizer
// flags any read past its end.
std::vector<uint8_t> randomPicture(int width, int height, size_t slack, uint32_t seed) {
    std::vector<uint8_t> bytes(i420BufferSize(width, height) + slack);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    for (uint8_t& b : bytes) {
        b = static_cast<uint8_t>(byte(random));
    }
    return bytes;
}

std::vector<uint8_t> pixelBuffer(int width, int height) {
    // Not a valid output pattern (alpha is never 0x5A), so unwritten pixels show.
    return std::vector<uint8_t>(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0x5A);
}

std::array<uint8_t, 4> expectedPixel(int y, int u, int v) {
    const ColorTables& t = colorTables();
    const auto clamp = [](int value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); };
    return {clamp(y + t.blueFromCb[u]), clamp(y - t.greenFromCb[u] - t.greenFromCr[v]),
            clamp(y + t.redFromCr[v]), 255};
}

// Written out pixel by pixel from the conversion rules: out pixel (x, y) takes
// source pixel (x * W / outW, y * H / outH) and the chroma sample it lies on,
// column sx / 2 and row sy / 2 of the (W / 2) x (H / 2) planes; an odd width's
// last column and an odd height's last row take the last sample, and a
// picture without chroma planes is grey (128).
std::vector<uint8_t> referenceConversion(const std::vector<uint8_t>& yuv, int width, int height, int outWidth,
                                         int outHeight) {
    const size_t w = static_cast<size_t>(width);
    const size_t h = static_cast<size_t>(height);
    const size_t cw = w / 2, ch = h / 2;
    const size_t uPlane = w * h;
    const size_t vPlane = uPlane + cw * ch;
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(outWidth) * static_cast<size_t>(outHeight) * 4);
    for (int y = 0; y < outHeight; ++y) {
        for (int x = 0; x < outWidth; ++x) {
            const size_t sx = static_cast<size_t>(static_cast<int64_t>(x) * width / outWidth);
            const size_t sy = static_cast<size_t>(static_cast<int64_t>(y) * height / outHeight);
            uint8_t u = 128, v = 128;
            if (cw > 0 && ch > 0) {
                const size_t chroma = std::min(sy / 2, ch - 1) * cw + std::min(sx / 2, cw - 1);
                u = yuv[uPlane + chroma];
                v = yuv[vPlane + chroma];
            }
            const std::array<uint8_t, 4> pixel = expectedPixel(yuv[sy * w + sx], u, v);
            out.insert(out.end(), pixel.begin(), pixel.end());
        }
    }
    return out;
}

testing::AssertionResult samePixels(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual,
                                    int width) {
    if (expected.size() != actual.size()) {
        return testing::AssertionFailure() << "sizes " << expected.size() << " and " << actual.size();
    }
    const auto [e, a] = std::mismatch(expected.begin(), expected.end(), actual.begin());
    if (e == expected.end()) {
        return testing::AssertionSuccess();
    }
    const size_t pixel = static_cast<size_t>(e - expected.begin()) / 4;
    const size_t at = pixel * 4;
    return testing::AssertionFailure()
           << "first difference at pixel (" << pixel % static_cast<size_t>(width) << ", "
           << pixel / static_cast<size_t>(width) << "): expected BGRA " << int(expected[at]) << ","
           << int(expected[at + 1]) << "," << int(expected[at + 2]) << "," << int(expected[at + 3]) << " got "
           << int(actual[at]) << "," << int(actual[at + 1]) << "," << int(actual[at + 2]) << ","
           << int(actual[at + 3]);
}

TEST(ColorTables, EntriesAtTheEndsAndAroundTheCentre) {
    struct Row {
        int index, red, greenFromCb, greenFromCr, blue;
    };
    // Index 127 (d = -1) shows the shift rounds down, not towards zero.
    const Row rows[] = {
        {0, -180, -44, -92, -227},
        {127, -2, -1, -1, -2},
        {128, 0, 0, 0, 0},
        {255, 178, 43, 90, 225},
    };
    const ColorTables& t = colorTables();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.index);
        const size_t i = static_cast<size_t>(r.index);
        EXPECT_EQ(t.redFromCr[i], r.red);
        EXPECT_EQ(t.greenFromCb[i], r.greenFromCb);
        EXPECT_EQ(t.greenFromCr[i], r.greenFromCr);
        EXPECT_EQ(t.blueFromCb[i], r.blue);
    }
}

TEST(ColorTables, SixteenBitHighMultiplyGivesEveryEntry) {
#if VIDRELAY_CONVERT_X86
    // The vector kernels replace the lookups with this multiply; any entry it
    // missed would make them differ from the scalar loop on that chroma value.
    const ColorTables& t = colorTables();
    const std::pair<const std::array<int32_t, 256>*, int16_t> tables[] = {
        {&t.redFromCr, 1436}, {&t.greenFromCb, 352}, {&t.greenFromCr, 731}, {&t.blueFromCb, 1815}};
    for (const auto& [table, factor] : tables) {
        SCOPED_TRACE(factor);
        for (int i = 0; i < 256; i += 8) {
            alignas(16) int16_t lanes[8];
            for (int k = 0; k < 8; ++k) {
                lanes[k] = static_cast<int16_t>((i + k - 128) * 64);
            }
            alignas(16) int16_t high[8];
            _mm_store_si128(reinterpret_cast<__m128i*>(high),
                            _mm_mulhi_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(lanes)),
                                            _mm_set1_epi16(factor)));
            for (int k = 0; k < 8; ++k) {
                EXPECT_EQ(high[k], (*table)[static_cast<size_t>(i + k)]) << "index " << i + k;
            }
        }
    }
#else
    GTEST_SKIP() << "no vector kernels on this architecture";
#endif
}

class ConvertKernel : public testing::TestWithParam<ConvertPath> {
protected:
    void SetUp() override {
        if (!detail::pathSupported(GetParam())) {
            GTEST_SKIP() << pathName(GetParam()) << " is not available on this machine";
        }
    }

    std::vector<uint8_t> convert(const std::vector<uint8_t>& yuv, int width, int height) {
        std::vector<uint8_t> out = pixelBuffer(width, height);
        EXPECT_TRUE(
            detail::convertI420ToBgraWith(GetParam(), yuv.data(), yuv.size(), width, height, out.data()));
        return out;
    }
};

TEST_P(ConvertKernel, UniformPictureGivesTheKnownPixel) {
    struct Case {
        uint8_t y, u, v;
        std::array<uint8_t, 4> bgra;
    };
    const Case cases[] = {
        {128, 128, 128, {128, 128, 128, 255}}, // no chroma: grey stays grey
        {255, 128, 255, {255, 165, 255, 255}}, // red 255 + 178 clamped
        {0, 0, 128, {0, 44, 0, 255}},          // blue 0 - 227 clamped
        {100, 200, 100, {227, 96, 60, 255}},   // V term -39.3 rounds to -40
    };
    // Wide enough for a full vector step plus a tail on every kernel.
    constexpr int kWidth = 70;
    constexpr int kHeight = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "Y " << int(c.y) << " U " << int(c.u) << " V " << int(c.v));
        std::vector<uint8_t> yuv(i420BufferSize(kWidth, kHeight), c.u);
        std::fill_n(yuv.begin(), kWidth * kHeight, c.y);
        std::fill(yuv.begin() + kWidth * kHeight + (kWidth / 2) * (kHeight / 2), yuv.end(), c.v);
        const std::vector<uint8_t> out = convert(yuv, kWidth, kHeight);
        for (size_t i = 0; i < out.size(); i += 4) {
            ASSERT_EQ((std::array<uint8_t, 4>{out[i], out[i + 1], out[i + 2], out[i + 3]}), c.bgra)
                << "pixel " << i / 4;
        }
    }
}

struct PictureSize {
    int width, height;
};

TEST_P(ConvertKernel, OddEdgesTakeTheirNeighboursChromaAndNoPlanesMeanGrey) {
    // 3 x 3: nine Y bytes, then one U and one V sample for the top-left 2 x 2.
    // The last column and the last row have no samples of their own; bytes
    // after the V plane (here a loud 10) are never read.
    const uint8_t kU = 60, kV = 200, kAfter = 10;
    std::vector<uint8_t> picture = {10, 20, 30, 40, 50, 60, 70, 80, 90, kU, kV};
    picture.push_back(kAfter);
    const std::vector<uint8_t> out = convert(picture, 3, 3);
    for (size_t i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        const std::array<uint8_t, 4> shown{out[i * 4], out[i * 4 + 1], out[i * 4 + 2], out[i * 4 + 3]};
        EXPECT_EQ(shown, expectedPixel(picture[i], kU, kV));
    }

    // One row or one column: no chroma planes, so every pixel is grey.
    for (const PictureSize s : {PictureSize{5, 1}, PictureSize{1, 4}}) {
        SCOPED_TRACE(sizeName(s.width, s.height));
        const std::vector<uint8_t> luma = {0, 90, 180, 255, 128};
        const std::vector<uint8_t> line(luma.begin(), luma.begin() + s.width * s.height);
        const std::vector<uint8_t> grey = convert(line, s.width, s.height);
        for (size_t i = 0; i < line.size(); ++i)
            EXPECT_EQ(
                (std::array<uint8_t, 4>{grey[i * 4], grey[i * 4 + 1], grey[i * 4 + 2], grey[i * 4 + 3]}),
                expectedPixel(line[i], 128, 128));
    }
}

// Tiny and odd sizes, widths that leave tails of every length class, single
// rows and columns (no chroma planes at all), and the usual camera sizes.
const PictureSize kSizes[] = {{1, 1},  {2, 2},  {3, 3},  {15, 7},    {17, 9},     {33, 31},   {48, 4},
                              {47, 5}, {64, 1}, {1, 33}, {704, 576}, {1280, 720}, {353, 289}, {1921, 1081}};

TEST_P(ConvertKernel, MatchesTheScalarLoopByteForByte) {
    uint32_t seed = 1;
    for (const PictureSize& s : kSizes) {
        // Exactly sized buffers catch, under AddressSanitizer, any read past
        // their end; longer ones any read of the bytes after the V plane.
        for (const size_t slack : {size_t{0}, size_t{5}}) {
            SCOPED_TRACE(sizeName(s.width, s.height) + " slack " + std::to_string(slack));
            const std::vector<uint8_t> yuv = randomPicture(s.width, s.height, slack, seed++);
            std::vector<uint8_t> scalar = pixelBuffer(s.width, s.height);
            convertI420ToBgraScalar(yuv.data(), yuv.size(), s.width, s.height, scalar.data());
            if (GetParam() == ConvertPath::Scalar) {
                EXPECT_TRUE(samePixels(referenceConversion(yuv, s.width, s.height, s.width, s.height), scalar,
                                       s.width));
            } else {
                EXPECT_TRUE(samePixels(scalar, convert(yuv, s.width, s.height), s.width));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, ConvertKernel,
                         testing::Values(ConvertPath::Scalar, ConvertPath::Sse2, ConvertPath::Avx2),
                         [](const testing::TestParamInfo<ConvertPath>& info) {
                             return pathName(info.param);
                         });

TEST(ConvertI420ToBgra, RejectedArgumentsLeaveTheOutputAlone) {
    struct Case {
        const char* what;
        int width, height;
        size_t size;
    };
    const Case cases[] = {
        {"buffer one byte short", 33, 31, i420BufferSize(33, 31) - 1},
        {"zero width", 0, 4, 64},
        {"negative height", 4, -2, 64},
        {"empty buffer", 2, 2, 0},
    };
    const std::vector<uint8_t> yuv = randomPicture(33, 31, 0, 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> out(33 * 31 * 4, 0x5A);
        const std::vector<uint8_t> untouched = out;
        convertI420ToBgra(yuv.data(), c.size, c.width, c.height, out.data());
        convertI420ToBgraScalar(yuv.data(), c.size, c.width, c.height, out.data());
        convertI420ToBgraScaled(yuv.data(), c.size, c.width, c.height, 2, 2, out.data());
        EXPECT_EQ(out, untouched);
    }
    std::vector<uint8_t> out(16, 0x5A);
    convertI420ToBgraScaled(yuv.data(), yuv.size(), 33, 31, 0, 2, out.data());
    convertI420ToBgraScaled(yuv.data(), yuv.size(), 33, 31, 2, -1, out.data());
    EXPECT_EQ(out, std::vector<uint8_t>(16, 0x5A));
}

TEST(ReducedSize, FitsInside960By540WithEvenSides) {
    struct Case {
        int width, height, reducedWidth, reducedHeight;
    };
    const Case cases[] = {
        {1920, 1080, 960, 540}, // both sides bound
        {1280, 1024, 674, 540}, // width 675.0 made even
        {704, 576, 660, 540},   // only the height is over
        {1000, 500, 960, 480},  // only the width is over
        {961, 540, 960, 538},   // height 539.4 rounds to 539, then made even
        {1921, 1081, 960, 540}, // odd source
        {5000, 10, 960, 2},     // never below 2
        {3000, 1, 960, 2},      // never below 2, even above the source
        {960, 540, 960, 540},   // already inside
        {352, 288, 352, 288},   // already inside
        {959, 539, 959, 539},   // already inside: left odd
        {0, 1080, 0, 1080},     // degenerate
        {-5, 2000, -5, 2000},   // degenerate
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(sizeName(c.width, c.height));
        const Size r = reducedSize(c.width, c.height);
        EXPECT_EQ(r.width, c.reducedWidth);
        EXPECT_EQ(r.height, c.reducedHeight);
    }
}

TEST(ConvertI420ToBgraScaled, MatchesNearestNeighbourReference) {
    struct Case {
        int width, height, outWidth, outHeight;
        size_t slack;
    };
    const Case cases[] = {
        // Exactly half the width: only the sampled columns are converted.
        {1920, 1080, 960, 540, 0},
        {62, 31, 31, 14, 0},
        {4, 3, 2, 3, 0},
        // Other ratios pick from whole converted source rows: eight pixels from
        // sixteen or thirty-two at a time, or one at a time below a quarter;
        // odd sources in exactly sized buffers.
        {1280, 1024, 674, 540, 0},
        {1921, 1081, 960, 540, 0},
        {101, 31, 47, 14, 0},
        {704, 576, 235, 130, 0},
        {101, 31, 29, 14, 0},
        {1920, 1080, 420, 250, 0},
        {33, 31, 40, 40, 0}, // reaches the last, odd column
        // Every row reads past the planes: the buffer's last byte, or the bytes after.
        {3, 3, 8, 8, 0},
        {3, 3, 8, 8, 4},
        {1, 1, 2, 2, 0},
        // Same size: every pixel maps to itself.
        {353, 289, 353, 289, 0},
    };
    uint32_t seed = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(sizeName(c.width, c.height) + " to " + sizeName(c.outWidth, c.outHeight));
        const std::vector<uint8_t> yuv = randomPicture(c.width, c.height, c.slack, seed++);
        std::vector<uint8_t> out = pixelBuffer(c.outWidth, c.outHeight);
        convertI420ToBgraScaled(yuv.data(), yuv.size(), c.width, c.height, c.outWidth, c.outHeight,
                                out.data());
        EXPECT_TRUE(samePixels(referenceConversion(yuv, c.width, c.height, c.outWidth, c.outHeight), out,
                               c.outWidth));
    }
}

} // namespace
} // namespace bridge::test
