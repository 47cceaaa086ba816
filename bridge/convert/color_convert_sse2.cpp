#include "color_convert_internal.h"

#if VIDRELAY_CONVERT_X86

#include <emmintrin.h>

namespace bridge::detail {
namespace {

// (c - 128) << 6 in 16-bit lanes: multiplied by a table factor, the high half
// of the product is ((c - 128) * factor) >> 10, the table entry itself.
inline __m128i centredChroma(__m128i chroma16) {
    return _mm_sub_epi16(_mm_slli_epi16(chroma16, 6), _mm_set1_epi16(128 << 6));
}

// Clamps and interleaves 16 pixels, given Y and the chroma terms for each of
// them in 16-bit lanes, pixels 0..7 in the Lo and 8..15 in the Hi halves. The
// sums stay well inside 16 bits (-227..480), so saturating packs do the clamp.
inline void storeBgra16(__m128i yLo, __m128i yHi, __m128i blueLo, __m128i blueHi, __m128i greenLo,
                        __m128i greenHi, __m128i redLo, __m128i redHi, uint8_t* out) {
    const __m128i b = _mm_packus_epi16(_mm_add_epi16(yLo, blueLo), _mm_add_epi16(yHi, blueHi));
    const __m128i g = _mm_packus_epi16(_mm_sub_epi16(yLo, greenLo), _mm_sub_epi16(yHi, greenHi));
    const __m128i r = _mm_packus_epi16(_mm_add_epi16(yLo, redLo), _mm_add_epi16(yHi, redHi));

    const __m128i alpha = _mm_set1_epi8(static_cast<char>(0xFF));
    const __m128i bgLo = _mm_unpacklo_epi8(b, g);
    const __m128i bgHi = _mm_unpackhi_epi8(b, g);
    const __m128i raLo = _mm_unpacklo_epi8(r, alpha);
    const __m128i raHi = _mm_unpackhi_epi8(r, alpha);
    __m128i* dst = reinterpret_cast<__m128i*>(out);
    _mm_storeu_si128(dst + 0, _mm_unpacklo_epi16(bgLo, raLo));
    _mm_storeu_si128(dst + 1, _mm_unpackhi_epi16(bgLo, raLo));
    _mm_storeu_si128(dst + 2, _mm_unpacklo_epi16(bgHi, raHi));
    _mm_storeu_si128(dst + 3, _mm_unpackhi_epi16(bgHi, raHi));
}

struct ChromaTerms {
    __m128i blue, green, red;
};

inline ChromaTerms chromaTerms(__m128i u16, __m128i v16) {
    const __m128i du = centredChroma(u16);
    const __m128i dv = centredChroma(v16);
    return {_mm_mulhi_epi16(du, _mm_set1_epi16(kBlueFromCb)),
            _mm_add_epi16(_mm_mulhi_epi16(du, _mm_set1_epi16(kGreenFromCb)),
                          _mm_mulhi_epi16(dv, _mm_set1_epi16(kGreenFromCr))),
            _mm_mulhi_epi16(dv, _mm_set1_epi16(kRedFromCr))};
}

// 16 pixels of one row: 16 Y bytes, 8 U and 8 V bytes, 64 bytes out. Each
// chroma term serves two neighbouring pixels.
inline void convert16(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out) {
    const __m128i zero = _mm_setzero_si128();
    const ChromaTerms c =
        chromaTerms(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u)), zero),
                    _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v)), zero));
    const __m128i luma = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
    storeBgra16(_mm_unpacklo_epi8(luma, zero), _mm_unpackhi_epi8(luma, zero),
                _mm_unpacklo_epi16(c.blue, c.blue), _mm_unpackhi_epi16(c.blue, c.blue),
                _mm_unpacklo_epi16(c.green, c.green), _mm_unpackhi_epi16(c.green, c.green),
                _mm_unpacklo_epi16(c.red, c.red), _mm_unpackhi_epi16(c.red, c.red), out);
}

// 16 pixels from every other one of 32 Y bytes, with 16 U and 16 V bytes.
inline void convert16HalfWidth(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i chromaU = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u));
    const __m128i chromaV = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v));
    const ChromaTerms lo = chromaTerms(_mm_unpacklo_epi8(chromaU, zero), _mm_unpacklo_epi8(chromaV, zero));
    const ChromaTerms hi = chromaTerms(_mm_unpackhi_epi8(chromaU, zero), _mm_unpackhi_epi8(chromaV, zero));
    // Masking off the odd bytes leaves the even ones already widened to 16 bits.
    const __m128i even = _mm_set1_epi16(0x00FF);
    const __m128i yLo = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y)), even);
    const __m128i yHi = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y + 16)), even);
    storeBgra16(yLo, yHi, lo.blue, hi.blue, lo.green, hi.green, lo.red, hi.red, out);
}

} // namespace

void convertSpanSse2(const uint8_t* y, const uint8_t* u, const uint8_t* v, int span, uint8_t* outRow) {
    for (int x = 0; x < span; x += 16) {
        convert16(y + x, u + x / 2, v + x / 2, outRow + static_cast<size_t>(x) * 4);
    }
}

void convertHalfWidthRowSse2(const uint8_t* y, const uint8_t* u, const uint8_t* v, int count, uint8_t* out) {
    int x = 0;
    for (; x + 16 <= count; x += 16) {
        convert16HalfWidth(y + 2 * x, u + x, v + x, out + static_cast<size_t>(x) * 4);
    }
    const ColorTables& t = colorTables();
    for (; x < count; ++x) {
        storePixel(t, y[2 * x], u[x], v[x], out + static_cast<size_t>(x) * 4);
    }
}

} // namespace bridge::detail

#endif
