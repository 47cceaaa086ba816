// libFuzzer target for the bridge's picture conversion entry points, with any
// sizes and buffers: every buffer is one heap block of exactly its size, so a
// read or write past it is reported, and a refused call must leave its output
// untouched. Every kernel must give the plain loop's bytes, and a resampled
// picture must be the full one's pixels picked by the documented rule.

#include "color_convert.h"
#include "color_convert_internal.h"
#include "fuzz_check.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

using fuzz::require;

namespace {

using bridge::Sampling;
using bridge::detail::ConvertPath;

// Sizes, buffer slack and sampling mode are drawn from the input first, and what remains becomes
// the picture data. The scalar conversion then produces a reference picture, against which each
// supported kernel, the default entry point and finally the resampled picture are compared. Output
// buffers start out filled with one known byte, so a refused call can be told from one that wrote
// something. The reference must therefore be made before any of the later steps.
constexpr uint8_t untouched = 0x5A; // never an alpha the conversion writes
// Output size for calls that must be refused, where the requested dimensions may be zero or
// negative and give no usable size.
constexpr size_t canarySize = 64;

// A heap block of exactly `size` bytes, filled with `fill`.
std::unique_ptr<uint8_t[]> block(size_t size, uint8_t fill) {
    auto bytes = std::make_unique<uint8_t[]>(size == 0 ? 1 : size);
    std::memset(bytes.get(), fill, size == 0 ? 1 : size);
    return bytes;
}

bool allUntouched(const uint8_t* bytes, size_t size) {
    return std::all_of(bytes, bytes + size, [](uint8_t b) { return b == untouched; });
}

// Both sides must be positive: a negative int would become a huge size_t. The four bytes are one
// BGRA pixel.
size_t pixelBytes(int width, int height) {
    return static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
}

// Maps output position i of n to a source position on a side of the given length. Taking side 10
// down to n = 4, Corner picks 0, 2, 5, 7, while Centre adds half a side before dividing and picks
// 1, 3, 6, 8.
int sampled(Sampling sampling, int i, int side, int n) {
    if (sampling == Sampling::Corner)
        return static_cast<int>(static_cast<int64_t>(i) * side / n);
    return std::min(static_cast<int>((static_cast<int64_t>(i) * side + side / 2) / n), side - 1);
}

void checkReducedSize(int width, int height) {
    const bridge::Size reduced = bridge::reducedSize(width, height);
    // Sizes below 1 must also come back unchanged, so callers can't count on a positive result.
    if (width < 1 || height < 1 || (width <= 960 && height <= 540)) {
        require(reduced.width == width && reduced.height == height,
                "a picture inside the box keeps its size");
        return;
    }
    // The lower bound matters for very thin pictures: 100000 x 1 scaled to a width of 960 would
    // leave a height below one.
    require(reduced.width >= 2 && reduced.width <= 960 && reduced.height >= 2 && reduced.height <= 540,
            "a reduced picture fits 960 x 540 with sides of at least 2");
    require(reduced.width % 2 == 0 && reduced.height % 2 == 0, "a reduced picture has even sides");
    // 958 and 538 are the next even sides under the box's own, so a result one even step short
    // still counts as filling it.
    require(reduced.width >= 958 || reduced.height >= 538, "a reduced picture fills the box on one side");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    // Wide enough for every kernel's steps and edges; reducedSize gets any
    // size below, as it does no pixel work.
    const int width = input.ConsumeIntegralInRange(-2, 400);
    const int height = input.ConsumeIntegralInRange(-2, 160);
    // Makes the buffer up to three bytes too short or too long, around the exact size where
    // acceptance changes.
    const int slack = input.ConsumeIntegralInRange(-3, 3);
    const int outWidth = input.ConsumeIntegralInRange(-1, 400);
    const int outHeight = input.ConsumeIntegralInRange(-1, 160);
    const Sampling sampling = input.ConsumeBool() ? Sampling::Centre : Sampling::Corner;
    const int anyWidth = input.ConsumeIntegral<int>();
    const int anyHeight = input.ConsumeIntegral<int>();
    checkReducedSize(anyWidth, anyHeight);
    checkReducedSize(width, height);

    const size_t needed = bridge::i420BufferSize(width, height);
    // The sum is signed, because a needed size of 0 with slack -3 would wrap round to a huge
    // size_t.
    const size_t yuvSize = static_cast<size_t>(std::max<int64_t>(0, static_cast<int64_t>(needed) + slack));
    const std::vector<uint8_t> pattern = input.ConsumeRemainingBytes<uint8_t>();
    auto yuv = block(yuvSize, 0);
    // The pattern repeats to fill the buffer. With no bytes left the picture stays zero, and the
    // test also avoids a modulo by zero.
    for (size_t i = 0; i < yuvSize && !pattern.empty(); ++i)
        yuv[i] = pattern[i % pattern.size()];

    // Worked out here independently of the converters, whose own verdicts are compared with it.
    const bool accepted = width > 0 && height > 0 && yuvSize >= needed;
    const size_t outSize = accepted ? pixelBytes(width, height) : canarySize;

    auto reference = block(outSize, untouched);
    bridge::convertI420ToBgraScalar(yuv.get(), yuvSize, width, height, reference.get());
    if (!accepted) {
        require(allUntouched(reference.get(), outSize), "a refused conversion writes nothing");
    } else {
        // Alpha is the fourth byte of each pixel. A pixel the loop skipped would still hold the
        // 0x5A filling here.
        for (size_t i = 3; i < outSize; i += 4)
            require(reference[i] == 255, "every converted pixel is opaque");
    }

    for (const ConvertPath path : {ConvertPath::Scalar, ConvertPath::Sse2, ConvertPath::Avx2}) {
        // Running a kernel whose instructions the processor lacks would crash the target.
        if (!bridge::detail::pathSupported(path))
            continue;
        auto out = block(outSize, untouched);
        const bool converted =
            bridge::detail::convertI420ToBgraWith(path, yuv.get(), yuvSize, width, height, out.get());
        require(converted == accepted, "a kernel takes exactly the acceptable pictures");
        // This covers refused pictures too: the reference then still holds only the filling, so
        // the kernel's output must as well.
        require(std::memcmp(out.get(), reference.get(), outSize) == 0,
                "every kernel gives the plain loop's bytes");
    }
    {
        auto out = block(outSize, untouched);
        bridge::convertI420ToBgra(yuv.get(), yuvSize, width, height, out.get());
        require(std::memcmp(out.get(), reference.get(), outSize) == 0,
                "the chosen kernel gives the plain loop's bytes");
    }

    // A resample needs an acceptable source as well as a positive output size.
    const bool scaledAccepted = accepted && outWidth > 0 && outHeight > 0;
    const size_t scaledSize = scaledAccepted ? pixelBytes(outWidth, outHeight) : canarySize;
    auto scaled = block(scaledSize, untouched);
    bridge::convertI420ToBgraScaled(yuv.get(), yuvSize, width, height, outWidth, outHeight, scaled.get(),
                                    sampling);
    if (!scaledAccepted) {
        require(allUntouched(scaled.get(), scaledSize), "a refused resample writes nothing");
        return 0;
    }
    for (int y = 0; y < outHeight; ++y) {
        const size_t sy = static_cast<size_t>(sampled(sampling, y, height, outHeight));
        for (int x = 0; x < outWidth; ++x) {
            const size_t sx = static_cast<size_t>(sampled(sampling, x, width, outWidth));
            // The wanted pixel is taken from the full-size reference by the source width, the
            // result below by the output width.
            const uint8_t* want = reference.get() + (sy * static_cast<size_t>(width) + sx) * 4;
            const uint8_t* got =
                scaled.get() + (static_cast<size_t>(y) * static_cast<size_t>(outWidth) + x) * 4;
            require(std::memcmp(want, got, 4) == 0, "a resampled pixel is the full picture's sampled pixel");
        }
    }
    return 0;
}
