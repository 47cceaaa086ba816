#pragma once

// Colour conversion of decoded pictures for the native video bridge: planar
// YUV 4:2:0 in, 32-bit pixels (bytes blue, green, red, alpha) out.
//
// The arithmetic is fixed-point with 10 fractional bits and its exact results
// are relied on, so every kernel reproduces the plain loop byte for byte. Y is
// used as is, without a studio-range offset.

#include <array>
#include <cstddef>
#include <cstdint>

namespace bridge {

// Chroma contributions indexed by the raw U or V byte: entry i is
// ((i - 128) * factor) >> 10, rounded towards minus infinity.
struct ColorTables {
    std::array<int32_t, 256> redFromCr;
    std::array<int32_t, 256> greenFromCb;
    std::array<int32_t, 256> greenFromCr;
    std::array<int32_t, 256> blueFromCb;
};

// Built on first use; safe to call from any thread.
const ColorTables& colorTables();

// The fewest bytes a width x height picture occupies: the Y plane followed by
// U and V planes of (width / 2) x (height / 2) each, halves rounded down.
// Zero for a non-positive dimension.
size_t i420BufferSize(int width, int height);

// Converts a whole picture into width * height * 4 bytes at out, rows top to
// bottom without padding. Picks the fastest kernel this CPU runs; every kernel
// gives the same bytes. Does nothing (out untouched) when a dimension is not
// positive or size is below i420BufferSize(width, height).
void convertI420ToBgra(const uint8_t* yuv, size_t size, int width, int height, uint8_t* out);

// The plain per-pixel loop: what the fast kernels are measured against, and
// what runs on CPUs without them. Same contract as convertI420ToBgra.
void convertI420ToBgraScalar(const uint8_t* yuv, size_t size, int width, int height, uint8_t* out);

// Which source pixel an output pixel of a nearest-neighbour resample takes.
enum class Sampling {
    // x * width / outWidth (integer division): the recorded pictures' rule.
    Corner,
    // min((x * width + width / 2) / outWidth, width - 1), and the same for rows:
    // the application's own scaling, so a picture reduced here is byte for
    // byte what the application would have made of the full-size one.
    Centre,
};

// Converts while resampling to outWidth x outHeight by nearest neighbour,
// reading only the source rows and columns it samples. Writes outWidth *
// outHeight * 4 bytes. Does nothing when any dimension is not positive or
// size is too small.
void convertI420ToBgraScaled(const uint8_t* yuv, size_t size, int width, int height, int outWidth,
                             int outHeight, uint8_t* out, Sampling sampling = Sampling::Corner);

struct Size {
    int width;
    int height;
};

// The size recorded pictures are shown at: fitted inside 960 x 540 keeping the
// aspect ratio, both sides even and at least 2. Pictures already inside that
// box, and degenerate sizes, come back unchanged.
Size reducedSize(int width, int height);

} // namespace bridge
