#include "color_convert_internal.h"

#if VIDRELAY_CONVERT_HAS_AVX2

#include <immintrin.h>

namespace bridge::detail {
namespace {

// Same arithmetic as the SSE2 kernel; see there for why it matches the tables.
VIDRELAY_TARGET_AVX2 inline __m256i centredChroma(__m256i chroma16) {
    // Stays within signed 16 bits: chroma 0 gives -8192 and 255 gives 8128.
    return _mm256_sub_epi16(_mm256_slli_epi16(chroma16, 6), _mm256_set1_epi16(128 << 6));
}

// 32 pixels of one row: 32 Y bytes, 16 U and 16 V bytes, 128 bytes out.
VIDRELAY_TARGET_AVX2 inline void convert32(const uint8_t* y, const uint8_t* u, const uint8_t* v,
                                           uint8_t* out) {
    const __m256i zero = _mm256_setzero_si256();
    // Chroma lanes hold c0..c7 | c8..c15, the luma unpacks y0..7 | y16..23 and
    // y8..15 | y24..31; the in-lane duplicating unpacks below line them up
    // without any cross-lane shuffle.
    const __m256i du =
        centredChroma(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u))));
    const __m256i dv =
        centredChroma(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v))));

    // For chroma 255, 8128 * 1815 >> 16 is 225, the same as 127 * 1815 >> 10.
    const __m256i blue = _mm256_mulhi_epi16(du, _mm256_set1_epi16(kBlueFromCb));
    // Each product is rounded down before the sum, as storePixel subtracts two separate table
    // entries; one combined multiply-add could differ by one.
    const __m256i green = _mm256_add_epi16(_mm256_mulhi_epi16(du, _mm256_set1_epi16(kGreenFromCb)),
                                           _mm256_mulhi_epi16(dv, _mm256_set1_epi16(kGreenFromCr)));
    const __m256i red = _mm256_mulhi_epi16(dv, _mm256_set1_epi16(kRedFromCr));

    const __m256i luma = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y));
    const __m256i yLo = _mm256_unpacklo_epi8(luma, zero);
    const __m256i yHi = _mm256_unpackhi_epi8(luma, zero);

    // The in-lane packs put the bytes back in pixel order.
    const __m256i b = _mm256_packus_epi16(_mm256_add_epi16(yLo, _mm256_unpacklo_epi16(blue, blue)),
                                          _mm256_add_epi16(yHi, _mm256_unpackhi_epi16(blue, blue)));
    const __m256i g = _mm256_packus_epi16(_mm256_sub_epi16(yLo, _mm256_unpacklo_epi16(green, green)),
                                          _mm256_sub_epi16(yHi, _mm256_unpackhi_epi16(green, green)));
    const __m256i r = _mm256_packus_epi16(_mm256_add_epi16(yLo, _mm256_unpacklo_epi16(red, red)),
                                          _mm256_add_epi16(yHi, _mm256_unpackhi_epi16(red, red)));

    const __m256i alpha = _mm256_set1_epi8(static_cast<char>(0xFF));
    // Pairing B with G and R with alpha as bytes lets the 16-bit unpacks below emit whole B, G, R,
    // A pixels.
    const __m256i bgLo = _mm256_unpacklo_epi8(b, g);
    const __m256i bgHi = _mm256_unpackhi_epi8(b, g);
    const __m256i raLo = _mm256_unpacklo_epi8(r, alpha);
    const __m256i raHi = _mm256_unpackhi_epi8(r, alpha);
    // Pixels 0..3 | 16..19, 4..7 | 20..23, 8..11 | 24..27, 12..15 | 28..31.
    const __m256i p0 = _mm256_unpacklo_epi16(bgLo, raLo);
    const __m256i p1 = _mm256_unpackhi_epi16(bgLo, raLo);
    const __m256i p2 = _mm256_unpacklo_epi16(bgHi, raHi);
    const __m256i p3 = _mm256_unpackhi_epi16(bgHi, raHi);
    __m256i* dst = reinterpret_cast<__m256i*>(out);
    // 0x20 joins the low lanes (pixels 0..15 over two stores), 0x31 the high ones (16..31).
    _mm256_storeu_si256(dst + 0, _mm256_permute2x128_si256(p0, p1, 0x20));
    _mm256_storeu_si256(dst + 1, _mm256_permute2x128_si256(p2, p3, 0x20));
    _mm256_storeu_si256(dst + 2, _mm256_permute2x128_si256(p0, p1, 0x31));
    _mm256_storeu_si256(dst + 3, _mm256_permute2x128_si256(p2, p3, 0x31));
}

// Eight pixels at `from`, in the order the offsets' low three bits give.
VIDRELAY_TARGET_AVX2 inline __m256 shuffled(const __m256i* from, __m256i offsets) {
    return _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(_mm256_loadu_si256(from), offsets));
}

} // namespace

VIDRELAY_TARGET_AVX2 void convertSpanAvx2(const uint8_t* y, const uint8_t* u, const uint8_t* v, int span,
                                          uint8_t* outRow) {
    for (int x = 0; x < span; x += 32) {
        convert32(y + x, u + x / 2, v + x / 2, outRow + static_cast<size_t>(x) * 4);
    }
}

VIDRELAY_TARGET_AVX2 void pickWindowsAvx2(const uint32_t* sourceRow, const int32_t* windows, int steps,
                                          int window, uint8_t* outRow) {
    const bool wide = window > 16;
    for (int step = 0; step < steps; ++step) {
        const int32_t* at = windows + step * (1 + ColumnPick::kStep);
        const auto* first = reinterpret_cast<const __m256i*>(sourceRow + at[0]);
        const __m256i offsets = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1));
        // Each permute reads the offsets' low three bits; the next bits, moved
        // up to the sign that the blends look at, say which eighth of the
        // window a pixel is in: bit 3 the odd ones, bit 4 the upper half.
        const __m256 odd = _mm256_castsi256_ps(_mm256_slli_epi32(offsets, 28));
        __m256 pixels = _mm256_blendv_ps(shuffled(first, offsets), shuffled(first + 1, offsets), odd);
        if (wide) {
            const __m256 upper = _mm256_castsi256_ps(_mm256_slli_epi32(offsets, 27));
            pixels = _mm256_blendv_ps(
                pixels, _mm256_blendv_ps(shuffled(first + 2, offsets), shuffled(first + 3, offsets), odd),
                upper);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(outRow) + step, _mm256_castps_si256(pixels));
    }
}

} // namespace bridge::detail

#endif
