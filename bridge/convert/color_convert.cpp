#include "color_convert.h"
#include "color_convert_internal.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace bridge {
namespace {

std::array<int32_t, 256> chromaTable(int32_t factor) {
    std::array<int32_t, 256> table{};
    for (int32_t i = 0; i < 256; ++i) {
        // Arithmetic shift: negative products round towards minus infinity,
        // which the vector kernels' high-half multiplies reproduce exactly.
        table[static_cast<size_t>(i)] = ((i - 128) * factor) >> 10;
    }
    return table;
}

detail::ConvertPath detectPath() {
#if VIDRELAY_CONVERT_HAS_AVX2
    if (__builtin_cpu_supports("avx2")) {
        return detail::ConvertPath::Avx2;
    }
#endif
#if VIDRELAY_CONVERT_X86
    return detail::ConvertPath::Sse2;
#else
    return detail::ConvertPath::Scalar;
#endif
}

bool acceptable(const uint8_t* yuv, size_t size, int width, int height, const uint8_t* out) {
    return yuv != nullptr && out != nullptr && width > 0 && height > 0 &&
           size >= i420BufferSize(width, height);
}

void convertPicture(detail::ConvertPath path, const detail::PlaneLayout& p, uint8_t* out) {
    const detail::RowConverter converter = detail::rowConverter(path, p);
    const size_t stride = static_cast<size_t>(p.width) * 4;
    for (int y = 0; y < p.height; ++y) {
        detail::convertRow(converter, y, out + static_cast<size_t>(y) * stride);
    }
}

} // namespace

const ColorTables& colorTables() {
    static const ColorTables tables{chromaTable(detail::kRedFromCr), chromaTable(detail::kGreenFromCb),
                                    chromaTable(detail::kGreenFromCr), chromaTable(detail::kBlueFromCb)};
    return tables;
}

size_t i420BufferSize(int width, int height) {
    if (width <= 0 || height <= 0) {
        return 0;
    }
    const size_t w = static_cast<size_t>(width);
    const size_t h = static_cast<size_t>(height);
    return w * h + 2 * (w / 2) * (h / 2);
}

void convertI420ToBgra(const uint8_t* yuv, size_t size, int width, int height, uint8_t* out) {
    detail::convertI420ToBgraWith(detail::chosenPath(), yuv, size, width, height, out);
}

void convertI420ToBgraScalar(const uint8_t* yuv, size_t size, int width, int height, uint8_t* out) {
    if (!acceptable(yuv, size, width, height, out)) {
        return;
    }
    convertPicture(detail::ConvertPath::Scalar, detail::planeLayout(yuv, size, width, height), out);
}

void convertI420ToBgraScaled(const uint8_t* yuv, size_t size, int width, int height, int outWidth,
                             int outHeight, uint8_t* out, Sampling sampling) {
    if (!acceptable(yuv, size, width, height, out) || outWidth <= 0 || outHeight <= 0) {
        return;
    }
    if (outWidth == width && outHeight == height) {
        // Every pixel maps to itself, so the whole-picture kernels apply.
        convertI420ToBgra(yuv, size, width, height, out);
        return;
    }
    const detail::PlaneLayout p = detail::planeLayout(yuv, size, width, height);
    const detail::RowConverter converter = detail::rowConverter(detail::chosenPath(), p);

    // The source index of output index i out of n, from a side of `side`.
    const auto sample = [sampling](int i, int side, int n) {
        if (sampling == Sampling::Corner)
            return static_cast<int>(static_cast<int64_t>(i) * side / n);
        return std::min(static_cast<int>((static_cast<int64_t>(i) * side + side / 2) / n), side - 1);
    };
    std::vector<uint32_t> columns(static_cast<size_t>(outWidth));
    for (int x = 0; x < outWidth; ++x) {
        columns[static_cast<size_t>(x)] = static_cast<uint32_t>(sample(x, width, outWidth));
    }
#if VIDRELAY_CONVERT_X86
    // Exactly every other column from the first, as recorded 1080p pictures
    // are reduced: converting just those is about twice as fast as converting
    // the whole row and picking half of it.
    const bool halfWidth = p.hasChroma() && static_cast<int64_t>(outWidth) * 2 == width && columns[0] == 0;
#else
    const bool halfWidth = false;
#endif
    // Otherwise each sampled source row is converted whole by the vector
    // kernel and its pixels picked from there. Gathering the sampled bytes and
    // converting only those wins only below about a third of the width with
    // SSE2, a sixth with AVX2, and grid cells are not that small. One buffer
    // per call: its allocation is nothing beside the row loop, and a
    // per-thread one would keep the widest row ever seen for the thread's
    // lifetime.
    const detail::ColumnPick pick(detail::chosenPath(), std::move(columns), width);
    std::vector<uint32_t> sourceRow(halfWidth ? 0 : pick.scratchPixels());
    uint8_t* sourceBytes = reinterpret_cast<uint8_t*>(sourceRow.data());

    const size_t stride = static_cast<size_t>(outWidth) * 4;
    int previousSy = -1;
    for (int y = 0; y < outHeight; ++y) {
        const int sy = sample(y, height, outHeight);
        uint8_t* outRow = out + static_cast<size_t>(y) * stride;
        if (sy == previousSy) {
            // Only when enlarging: the row above took the same source row.
            std::memcpy(outRow, outRow - stride, stride);
            continue;
        }
        previousSy = sy;
#if VIDRELAY_CONVERT_X86
        if (halfWidth) {
            const detail::RowPlanes row = p.row(sy);
            detail::convertHalfWidthRowSse2(row.y, row.u, row.v, outWidth, outRow);
            continue;
        }
#endif
        detail::convertRow(converter, sy, sourceBytes);
        pick.pick(sourceRow.data(), outRow);
    }
}

Size reducedSize(int width, int height) {
    constexpr int kMaxWidth = 960;
    constexpr int kMaxHeight = 540;
    if (width < 1 || height < 1 || (width <= kMaxWidth && height <= kMaxHeight)) {
        return {width, height};
    }
    const double scale =
        std::min(static_cast<double>(kMaxWidth) / width, static_cast<double>(kMaxHeight) / height);
    if (scale >= 1.0) {
        return {width, height};
    }
    // Even sides, so the reduced picture has whole 4:2:0 chroma samples.
    const auto side = [scale](int n) {
        const int scaled = std::max(2, static_cast<int>(n * scale + 0.5));
        return scaled - scaled % 2;
    };
    return {side(width), side(height)};
}

namespace detail {

PlaneLayout planeLayout(const uint8_t* yuv, size_t size, int width, int height) {
    const size_t w = static_cast<size_t>(width);
    const size_t h = static_cast<size_t>(height);
    const size_t chromaWidth = w / 2;
    const size_t chromaHeight = h / 2;
    const size_t uOffset = w * h;
    return PlaneLayout{yuv,         size,         width,   height,
                       chromaWidth, chromaHeight, uOffset, uOffset + chromaWidth * chromaHeight};
}

// Pixel (x, y) takes the chroma sample it lies on. The planes hold
// (width / 2) x (height / 2) samples, so an odd width's last column and an odd
// height's last row have none of their own and take their neighbour's; a
// picture one pixel wide or high has none at all and is grey-scale.
void convertRowScalar(const PlaneLayout& p, int y, int xBegin, int xEnd, uint8_t* outRow) {
    const ColorTables& t = colorTables();
    const RowPlanes row = p.row(y);
    if (!p.hasChroma()) {
        for (int x = xBegin; x < xEnd; ++x) {
            storePixel(t, row.y[x], kNeutralChroma, kNeutralChroma, outRow + static_cast<size_t>(x) * 4);
        }
        return;
    }
    for (int x = xBegin; x < xEnd; ++x) {
        const size_t c = p.chromaColumn(static_cast<size_t>(x));
        storePixel(t, row.y[x], row.u[c], row.v[c], outRow + static_cast<size_t>(x) * 4);
    }
}

// memcpy because out need not be aligned for uint32_t; each copy is still a
// single move.
void pickColumnsScalar(const uint32_t* sourceRow, const uint32_t* columns, int count, uint8_t* outRow) {
    for (int x = 0; x < count; ++x) {
        std::memcpy(outRow + static_cast<size_t>(x) * 4, sourceRow + columns[x], 4);
    }
}

ColumnPick::ColumnPick(ConvertPath path, std::vector<uint32_t> columns, int sourceWidth)
    : _columns(std::move(columns))
    , _sourceWidth(sourceWidth) {
#if VIDRELAY_CONVERT_HAS_AVX2
    const size_t steps = path == ConvertPath::Avx2 ? _columns.size() / kStep : 0;
    // Columns never decrease, so a step spans its last less its first.
    uint32_t span = 0;
    for (size_t step = 0; step < steps; ++step)
        span = std::max(span, _columns[step * kStep + kStep - 1] - _columns[step * kStep]);
    if (steps == 0 || span >= static_cast<uint32_t>(kWidestWindow))
        return;
    _window = span < 16 ? 16 : kWidestWindow;
    _windows.reserve(steps * (1 + kStep));
    for (size_t step = 0; step < steps; ++step) {
        const uint32_t* at = _columns.data() + step * kStep;
        _windows.push_back(static_cast<int32_t>(at[0]));
        for (int i = 0; i < kStep; ++i)
            _windows.push_back(static_cast<int32_t>(at[i] - at[0]));
    }
#else
    static_cast<void>(path);
#endif
}

void ColumnPick::pick(const uint32_t* sourceRow, uint8_t* outRow) const {
    const int count = static_cast<int>(_columns.size());
    int done = 0;
#if VIDRELAY_CONVERT_HAS_AVX2
    if (_window > 0) {
        const int steps = count / kStep;
        pickWindowsAvx2(sourceRow, _windows.data(), steps, _window, outRow);
        done = steps * kStep;
    }
#endif
    pickColumnsScalar(sourceRow, _columns.data() + done, count - done,
                      outRow + static_cast<size_t>(done) * 4);
}

RowConverter rowConverter(ConvertPath path, const PlaneLayout& p) {
    switch (path) {
#if VIDRELAY_CONVERT_X86
    case ConvertPath::Sse2:
        return {&p, convertSpanSse2, vectorSpan(p, 16)};
#endif
#if VIDRELAY_CONVERT_HAS_AVX2
    case ConvertPath::Avx2:
        return {&p, convertSpanAvx2, vectorSpan(p, 32)};
#endif
    default:
        return {&p, nullptr, 0};
    }
}

void convertRow(const RowConverter& c, int y, uint8_t* outRow) {
    const PlaneLayout& p = *c.picture;
    if (c.span > 0) {
        const RowPlanes row = p.row(y);
        c.convertSpan(row.y, row.u, row.v, c.span, outRow);
    }
    if (c.span < p.width) {
        convertRowScalar(p, y, c.span, p.width, outRow);
    }
}

bool pathSupported(ConvertPath path) {
    switch (path) {
    case ConvertPath::Scalar:
        return true;
    case ConvertPath::Sse2:
        return VIDRELAY_CONVERT_X86 != 0;
    case ConvertPath::Avx2:
        return chosenPath() == ConvertPath::Avx2;
    }
    return false;
}

ConvertPath chosenPath() {
    static const ConvertPath path = detectPath();
    return path;
}

bool convertI420ToBgraWith(ConvertPath path, const uint8_t* yuv, size_t size, int width, int height,
                           uint8_t* out) {
    if (!pathSupported(path) || !acceptable(yuv, size, width, height, out)) {
        return false;
    }
    convertPicture(path, planeLayout(yuv, size, width, height), out);
    return true;
}

} // namespace detail
} // namespace bridge
