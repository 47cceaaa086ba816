#pragma once

// Pieces shared by the conversion kernels, and the hooks the tests and the
// benchmark use to run one kernel regardless of what the CPU would pick.

#include "color_convert.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__x86_64__) || defined(_M_X64)
#define VIDRELAY_CONVERT_X86 1
#else
#define VIDRELAY_CONVERT_X86 0
#endif

// The AVX2 kernel is compiled for AVX2 function by function rather than with
// -mavx2 on its file: inline library code instantiated there would otherwise be
// AVX2 code that the linker may pick for callers on older CPUs.
#if VIDRELAY_CONVERT_X86 && defined(__GNUC__)
#define VIDRELAY_CONVERT_HAS_AVX2 1
#define VIDRELAY_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define VIDRELAY_CONVERT_HAS_AVX2 0
#define VIDRELAY_TARGET_AVX2
#endif

namespace bridge::detail {

// Fixed-point factors (10 fractional bits) of the chroma tables.
inline constexpr int kRedFromCr = 1436;
inline constexpr int kGreenFromCb = 352;
inline constexpr int kGreenFromCr = 731;
inline constexpr int kBlueFromCb = 1815;

enum class ConvertPath { Scalar, Sse2, Avx2 };

// Whether this build and this CPU can run the kernel.
bool pathSupported(ConvertPath path);

// The kernel convertI420ToBgra uses, decided once per process.
ConvertPath chosenPath();

// convertI420ToBgra with a given kernel. Returns false, leaving out untouched,
// when the kernel is unavailable or the arguments are rejected.
bool convertI420ToBgraWith(ConvertPath path, const uint8_t* yuv, size_t size, int width, int height,
                           uint8_t* out);

// Where one picture row's bytes start in each plane.
struct RowPlanes {
    const uint8_t* y;
    const uint8_t* u;
    const uint8_t* v;
};

// A validated picture: dimensions positive and size >= i420BufferSize.
struct PlaneLayout {
    const uint8_t* data;
    size_t size;
    int width;
    int height;
    size_t chromaWidth;
    size_t chromaHeight;
    size_t uOffset;
    size_t vOffset;

    // A picture one pixel wide or high has no chroma samples at all.
    bool hasChroma() const { return chromaWidth > 0 && chromaHeight > 0; }
    // Where row y's chroma starts in each plane. An odd height's last row has
    // no chroma row of its own and shares the one above, as an odd width's
    // last column shares its neighbour's samples.
    size_t chromaRowOffset(int y) const {
        return std::min(static_cast<size_t>(y / 2), chromaHeight - 1) * chromaWidth;
    }
    size_t chromaColumn(size_t x) const { return std::min(x / 2, chromaWidth - 1); }
    // The chroma rows are only meaningful when hasChroma().
    RowPlanes row(int y) const {
        const size_t chromaRow = chromaRowOffset(y);
        return {data + static_cast<size_t>(y) * static_cast<size_t>(width), data + uOffset + chromaRow,
                data + vOffset + chromaRow};
    }
};

// What a pixel without chroma samples takes: no colour.
inline constexpr uint8_t kNeutralChroma = 128;

PlaneLayout planeLayout(const uint8_t* yuv, size_t size, int width, int height);

inline uint8_t clampByte(int32_t value) {
    return static_cast<uint8_t>(std::clamp<int32_t>(value, 0, 255));
}

inline void storePixel(const ColorTables& t, int32_t y, uint8_t u, uint8_t v, uint8_t* out) {
    out[0] = clampByte(y + t.blueFromCb[u]);
    out[1] = clampByte(y - t.greenFromCb[u] - t.greenFromCr[v]);
    out[2] = clampByte(y + t.redFromCr[v]);
    out[3] = 255;
}

// Pixels [xBegin, xEnd) of row y, one at a time; the reference for every kernel
// and the finish of each row the vector kernels leave over.
void convertRowScalar(const PlaneLayout& p, int y, int xBegin, int xEnd, uint8_t* outRow);

// The widest run at the start of a row whose pixels each have a chroma sample
// of their own, rounded down to a multiple of step pixels.
inline int vectorSpan(const PlaneLayout& p, int step) {
    return p.hasChroma() ? static_cast<int>(2 * p.chromaWidth) / step * step : 0;
}

// Converts pixels [0, span) of a row whose planes start at y, u and v. span
// is a multiple of the kernel's step no wider than vectorSpan allows: there
// every pair of pixels has its own chroma sample, so a kernel has no edge
// cases.
using SpanKernel = void (*)(const uint8_t* y, const uint8_t* u, const uint8_t* v, int span, uint8_t* outRow);

// Converts whole rows of one picture: a path's vector kernel over the first
// span pixels, the scalar loop over the rest. Set up once per picture rather
// than per row, where it would show against rows of a few hundred pixels.
struct RowConverter {
    const PlaneLayout* picture;
    SpanKernel convertSpan; // null on the scalar path
    int span;
};

RowConverter rowConverter(ConvertPath path, const PlaneLayout& p);

// All of row y into width * 4 bytes at outRow. Whole pictures are converted
// row by row through here, and a resampled conversion converts the source
// rows it samples.
void convertRow(const RowConverter& c, int y, uint8_t* outRow);

#if VIDRELAY_CONVERT_X86
void convertSpanSse2(const uint8_t* y, const uint8_t* u, const uint8_t* v, int span, uint8_t* outRow);
// count pixels from Y bytes 0, 2, 4, ... and U and V bytes 0, 1, 2, ...: a row
// resampled to exactly half its width, without converting the other half.
void convertHalfWidthRowSse2(const uint8_t* y, const uint8_t* u, const uint8_t* v, int count, uint8_t* out);
#endif
// The pixels at `columns` of a converted row, count of them, into outRow.
void pickColumnsScalar(const uint32_t* sourceRow, const uint32_t* columns, int count, uint8_t* outRow);

// How an output row's pixels are picked from a converted source row, set up
// once per picture from the source column of each output pixel. Where every
// eight neighbouring output pixels come from within 16 source pixels (a
// reduction to no less than about half the width), or 32 (a quarter), and the
// path has AVX2, each eight are picked by shuffling two or four vector loads;
// otherwise one at a time.
class ColumnPick {
public:
    ColumnPick(ConvertPath path, std::vector<uint32_t> columns, int sourceWidth);
    // The pixels a source row is converted into: its width, and room for the
    // vector loads past its end (what they read there is never picked).
    size_t scratchPixels() const { return static_cast<size_t>(_sourceWidth) + kWidestWindow; }
    // The source pixels a step's window spans; 0 when pixels are picked one
    // at a time.
    int window() const { return _window; }
    void pick(const uint32_t* sourceRow, uint8_t* outRow) const;

    static constexpr int kStep = 8; // output pixels a window gives
    static constexpr int kWidestWindow = 32;

private:
    std::vector<uint32_t> _columns;
    int _sourceWidth;
    int _window = 0;
    // Per step: the window's first source column, then the step's eight
    // offsets into it.
    std::vector<int32_t> _windows;
};

#if VIDRELAY_CONVERT_HAS_AVX2
void convertSpanAvx2(const uint8_t* y, const uint8_t* u, const uint8_t* v, int span, uint8_t* outRow);
// ColumnPick's windows of `window` (16 or 32) source pixels: `steps` of eight
// pixels into outRow.
void pickWindowsAvx2(const uint32_t* sourceRow, const int32_t* windows, int steps, int window,
                     uint8_t* outRow);
#endif

} // namespace bridge::detail
