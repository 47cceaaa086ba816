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

// One output row from source row sourceY. The source columns are worked out
// once per picture, so no division happens per pixel.
template <bool ClampChroma>
void convertScaledRow(const detail::PlaneLayout& p, const ColorTables& t, int sourceY,
                      const std::vector<uint32_t>& sourceX, uint8_t* outRow) {
    const uint8_t* yRow = p.data + static_cast<size_t>(sourceY) * static_cast<size_t>(p.width);
    const size_t chromaRow = static_cast<size_t>(sourceY / 2) * p.chromaWidth;
    const size_t uRow = p.uOffset + chromaRow;
    const size_t vRow = p.vOffset + chromaRow;
    const size_t last = p.size - 1;
    const uint8_t* data = p.data;
    for (const uint32_t sx : sourceX) {
        const size_t c = sx / 2;
        const size_t ui = ClampChroma ? std::min(uRow + c, last) : uRow + c;
        const size_t vi = ClampChroma ? std::min(vRow + c, last) : vRow + c;
        detail::storePixel(t, yRow[sx], data[ui], data[vi], outRow);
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
    const detail::PlaneLayout p = detail::planeLayout(yuv, size, width, height);
    const size_t stride = static_cast<size_t>(width) * 4;
    for (int y = 0; y < height; ++y) {
        detail::convertRowScalar(p, y, 0, width, out + static_cast<size_t>(y) * stride);
    }
}

void convertI420ToBgraScaled(const uint8_t* yuv, size_t size, int width, int height, int outWidth,
                             int outHeight, uint8_t* out) {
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
    for (int x = 0; x < outWidth; ++x) {
        sourceX[static_cast<size_t>(x)] = static_cast<uint32_t>(static_cast<int64_t>(x) * width / outWidth);
    }
    const size_t maxChromaColumn = sourceX.back() / 2;
#if VIDRELAY_CONVERT_X86
    const bool halfWidth = static_cast<int64_t>(outWidth) * 2 == width;
    std::vector<uint8_t> gathered(halfWidth ? 0 : 3 * sourceX.size());
#endif

    const size_t stride = static_cast<size_t>(outWidth) * 4;
    for (int y = 0; y < outHeight; ++y) {
        const int sy = static_cast<int>(static_cast<int64_t>(y) * height / outHeight);
        uint8_t* outRow = out + static_cast<size_t>(y) * stride;
        const size_t chromaRow = static_cast<size_t>(sy / 2) * p.chromaWidth;
        // V lies after U, so checking the V row covers both planes.
        if (p.vOffset + chromaRow + maxChromaColumn >= size) {
            convertScaledRow<true>(p, t, sy, sourceX, outRow);
            continue;
        }
#if VIDRELAY_CONVERT_X86
        const uint8_t* yRow = yuv + static_cast<size_t>(sy) * static_cast<size_t>(width);
        const uint8_t* uRow = yuv + p.uOffset + chromaRow;
        const uint8_t* vRow = yuv + p.vOffset + chromaRow;
        if (halfWidth) {
            detail::convertHalfWidthRowSse2(yRow, uRow, vRow, outWidth, outRow);
            continue;
        }
        // Other ratios gather the row's bytes first, so that the arithmetic
        // still runs in the vector kernel instead of through lookups. Locals
        // throughout: byte stores may alias anything, and would make the
        // compiler reload the vectors' bounds on every pixel.
        const uint32_t* columns = sourceX.data();
        uint8_t* gy = gathered.data();
        uint8_t* gu = gy + outWidth;
        uint8_t* gv = gu + outWidth;
        for (int x = 0; x < outWidth; ++x) {
            const uint32_t sx = columns[x];
            gy[x] = yRow[sx];
            gu[x] = uRow[sx / 2];
            gv[x] = vRow[sx / 2];
        }
        detail::convertFullChromaRowSse2(gy, gu, gv, outWidth, outRow);
#else
        convertScaledRow<false>(p, t, sy, sourceX, outRow);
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
    const size_t uOffset = w * h;
    return PlaneLayout{yuv, size, width, height, chromaWidth, uOffset, uOffset + chromaWidth * (h / 2)};
}

// Chroma for pixel (x, y) is read at plane offset (y / 2) * (width / 2) + x / 2,
// unchanged for odd sizes: the last column of an odd width then reads the
// first byte of the next chroma row (of the V plane, for U's last row), and
// the last row of an odd height reads U from the V plane and V from beyond it.
// Callers may hand a buffer that ends exactly after the V plane, so those V
// offsets (and, in pictures only a few rows high, U offsets) can fall past the
// buffer; such an offset is clamped to the buffer's last byte.
void convertRowScalar(const PlaneLayout& p, int y, int xBegin, int xEnd, uint8_t* outRow) {
    const ColorTables& t = colorTables();
    const uint8_t* yRow = p.data + static_cast<size_t>(y) * static_cast<size_t>(p.width);
    const size_t chromaRow = static_cast<size_t>(y / 2) * p.chromaWidth;
    const size_t uRow = p.uOffset + chromaRow;
    const size_t vRow = p.vOffset + chromaRow;
    const size_t last = p.size - 1;
    const uint8_t* data = p.data;
    for (int x = xBegin; x < xEnd; ++x) {
        const size_t c = static_cast<size_t>(x / 2);
        const uint8_t u = data[std::min(uRow + c, last)];
        const uint8_t v = data[std::min(vRow + c, last)];
        storePixel(t, yRow[x], u, v, outRow + static_cast<size_t>(x) * 4);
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
    switch (path) {
    case ConvertPath::Scalar:
        convertI420ToBgraScalar(yuv, size, width, height, out);
        return true;
#if VIDRELAY_CONVERT_X86
    case ConvertPath::Sse2:
        convertSse2(planeLayout(yuv, size, width, height), out);
        return true;
#endif
#if VIDRELAY_CONVERT_HAS_AVX2
    case ConvertPath::Avx2:
        convertAvx2(planeLayout(yuv, size, width, height), out);
        return true;
#endif
    default:
        return false;
    }
}

} // namespace detail
} // namespace bridge
