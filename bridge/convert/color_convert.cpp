#include "color_convert.h"
#include "color_convert_internal.h"

#include <algorithm>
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

void convertPicture(const detail::VectorKernel& kernel, const detail::PlaneLayout& p, uint8_t* out) {
    const size_t stride = static_cast<size_t>(p.width) * 4;
    for (int y = 0; y < p.height; ++y) {
        detail::convertRow(kernel, p, y, out + static_cast<size_t>(y) * stride);
    }
}

// One output row from source row sourceY, pixel by pixel; sourceChroma
// holds each output column's chroma column.
void convertScaledRow(const detail::PlaneLayout& p, const ColorTables& t, int sourceY,
                      const std::vector<uint32_t>& sourceX, const std::vector<uint32_t>& sourceChroma,
                      uint8_t* outRow) {
    const uint8_t* yRow = p.data + static_cast<size_t>(sourceY) * static_cast<size_t>(p.width);
    if (!p.hasChroma()) {
        for (const uint32_t sx : sourceX) {
            detail::storePixel(t, yRow[sx], detail::kNeutralChroma, detail::kNeutralChroma, outRow);
            outRow += 4;
        }
        return;
    }
    const size_t chromaRow = p.chromaRowOffset(sourceY);
    const uint8_t* uRow = p.data + p.uOffset + chromaRow;
    const uint8_t* vRow = p.data + p.vOffset + chromaRow;
    for (size_t x = 0; x < sourceX.size(); ++x) {
        const uint32_t c = sourceChroma[x];
        detail::storePixel(t, yRow[sourceX[x]], uRow[c], vRow[c], outRow);
        outRow += 4;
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
    convertPicture(detail::vectorKernel(detail::ConvertPath::Scalar),
                   detail::planeLayout(yuv, size, width, height), out);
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
    const ColorTables& t = colorTables();

    std::vector<uint32_t> sourceX(static_cast<size_t>(outWidth));
    std::vector<uint32_t> sourceChroma(static_cast<size_t>(outWidth));
    // The source index of output index i out of n, from a side of `side`.
    const auto sample = [sampling](int i, int side, int n) {
        if (sampling == Sampling::Corner)
            return static_cast<int>(static_cast<int64_t>(i) * side / n);
        return std::min(static_cast<int>((static_cast<int64_t>(i) * side + side / 2) / n), side - 1);
    };
    for (int x = 0; x < outWidth; ++x) {
        const auto sx = static_cast<uint32_t>(sample(x, width, outWidth));
        sourceX[static_cast<size_t>(x)] = sx;
        sourceChroma[static_cast<size_t>(x)] = p.hasChroma() ? static_cast<uint32_t>(p.chromaColumn(sx)) : 0;
    }
#if VIDRELAY_CONVERT_X86
    // Exactly every other column from the first: the rows need no gathering.
    const bool halfWidth = static_cast<int64_t>(outWidth) * 2 == width && sourceX[0] == 0;
    std::vector<uint8_t> gathered(halfWidth ? 0 : 3 * sourceX.size());
#endif

    const size_t stride = static_cast<size_t>(outWidth) * 4;
    for (int y = 0; y < outHeight; ++y) {
        const int sy = sample(y, height, outHeight);
        uint8_t* outRow = out + static_cast<size_t>(y) * stride;
#if VIDRELAY_CONVERT_X86
        if (!p.hasChroma()) {
            convertScaledRow(p, t, sy, sourceX, sourceChroma, outRow);
            continue;
        }
        const detail::RowPlanes row = p.row(sy);
        const uint8_t* yRow = row.y;
        const uint8_t* uRow = row.u;
        const uint8_t* vRow = row.v;
        if (halfWidth) {
            // An even width: every pair of columns has its chroma sample.
            detail::convertHalfWidthRowSse2(yRow, uRow, vRow, outWidth, outRow);
            continue;
        }
        // Other ratios gather the row's bytes first, so that the arithmetic
        // still runs in the vector kernel instead of through lookups. Locals
        // throughout: byte stores may alias anything, and would make the
        // compiler reload the vectors' bounds on every pixel.
        const uint32_t* columns = sourceX.data();
        const uint32_t* chromaColumns = sourceChroma.data();
        uint8_t* gy = gathered.data();
        uint8_t* gu = gy + outWidth;
        uint8_t* gv = gu + outWidth;
        for (int x = 0; x < outWidth; ++x) {
            gy[x] = yRow[columns[x]];
            gu[x] = uRow[chromaColumns[x]];
            gv[x] = vRow[chromaColumns[x]];
        }
        detail::convertFullChromaRowSse2(gy, gu, gv, outWidth, outRow);
#else
        convertScaledRow(p, t, sy, sourceX, sourceChroma, outRow);
#endif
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

VectorKernel vectorKernel(ConvertPath path) {
    switch (path) {
#if VIDRELAY_CONVERT_X86
    case ConvertPath::Sse2:
        return {16, convertSpanSse2};
#endif
#if VIDRELAY_CONVERT_HAS_AVX2
    case ConvertPath::Avx2:
        return {32, convertSpanAvx2};
#endif
    default:
        return {1, nullptr};
    }
}

void convertRow(const VectorKernel& kernel, const PlaneLayout& p, int y, uint8_t* outRow) {
    const int span = kernel.convertSpan != nullptr ? vectorSpan(p, kernel.step) : 0;
    if (span > 0) {
        kernel.convertSpan(p.row(y), span, outRow);
    }
    convertRowScalar(p, y, span, p.width, outRow);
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
    convertPicture(vectorKernel(path), planeLayout(yuv, size, width, height), out);
    return true;
}

} // namespace detail
} // namespace bridge
