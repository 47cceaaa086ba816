// Speed of the bridge's colour conversion against libyuv on the same planes.
// libyuv uses different coefficients (limited range), so its bytes differ
// from ours; it is here only as the yardstick for speed.

#include "color_convert.h"
#include "color_convert_internal.h"
#include "core/video/picture_build.h"

#include <benchmark/benchmark.h>
#include <libyuv/convert_argb.h>
#include <libyuv/cpu_id.h>
#include <libyuv/scale.h>

#include <random>
#include <string>
#include <vector>

namespace {

using bridge::detail::ConvertPath;

// The source picture of the benchmarks: three planes packed without padding in one buffer, Y then
// U then V. At 704 x 576, Y takes 405504 bytes, so U starts there, and V starts 352 * 288 = 101376
// bytes later, at 506880. The halves are integer divisions, so width and height must be even, as
// all registered source sizes are.
struct Picture {
    int width, height;
    std::vector<uint8_t> yuv;

    Picture(int w, int h)
        : width(w)
        , height(h)
        , yuv(bridge::i420BufferSize(w, h)) {
        // A fixed seed gives the same bytes for the same size in each benchmark and each run, so
        // timings differ by the code and not by the picture.
        std::mt19937 random(42);
        // Drawn as int because the standard does not allow this distribution for character-sized
        // types.
        std::uniform_int_distribution<int> byte(0, 255);
        for (uint8_t& b : yuv) {
            b = static_cast<uint8_t>(byte(random));
        }
    }
    const uint8_t* y() const { return yuv.data(); }
    const uint8_t* u() const { return yuv.data() + static_cast<size_t>(width) * height; }
    const uint8_t* v() const { return u() + static_cast<size_t>(width / 2) * (height / 2); }
};

// Call it after the timed loop, when iterations() has reached its final value. kIsRate divides the
// sum by the elapsed time: 1000 iterations at 1920 x 1080 count as 2073.6 Mpixel before that
// division. Scaling benchmarks pass the output size, so their rates are per pixel produced, not
// per pixel read.
void countPictures(benchmark::State& state, int width, int height) {
    state.SetItemsProcessed(state.iterations());
    state.counters["Mpixel/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * width * height / 1e6, benchmark::Counter::kIsRate);
}

// Times one given kernel instead of the one the bridge would pick.
void convertWith(benchmark::State& state, ConvertPath path) {
    // Checked before the loop so that a kernel the CPU lacks shows up as an error in the report
    // instead of running instructions it cannot execute.
    if (!bridge::detail::pathSupported(path)) {
        state.SkipWithError("not available on this CPU");
        return;
    }
    const Picture picture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    // Four bytes per output pixel, allocated outside the loop so that the allocation is not timed.
    // The cast comes first so that the product is computed in size_t.
    std::vector<uint8_t> out(static_cast<size_t>(picture.width) * picture.height * 4);
    for (auto _ : state) {
        bridge::detail::convertI420ToBgraWith(path, picture.yuv.data(), picture.yuv.size(), picture.width,
                                              picture.height, out.data());
        // The two calls below make the compiler treat the output as read; otherwise it could drop
        // writes whose result nothing uses.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    countPictures(state, picture.width, picture.height);
}

// Goes through the public entry point, so the choice of kernel is part of what is timed.
void BM_Chosen(benchmark::State& state) {
    const Picture picture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::vector<uint8_t> out(static_cast<size_t>(picture.width) * picture.height * 4);
    for (auto _ : state) {
        bridge::convertI420ToBgra(picture.yuv.data(), picture.yuv.size(), picture.width, picture.height,
                                  out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    countPictures(state, picture.width, picture.height);
    // Names the kernel in the report, since the same benchmark may take another path on another
    // CPU.
    state.SetLabel(bridge::detail::chosenPath() == ConvertPath::Avx2   ? "avx2"
                   : bridge::detail::chosenPath() == ConvertPath::Sse2 ? "sse2"
                                                                       : "scalar");
}

void BM_Sse2(benchmark::State& state) {
    convertWith(state, ConvertPath::Sse2);
}
void BM_Avx2(benchmark::State& state) {
    convertWith(state, ConvertPath::Avx2);
}
void BM_Scalar(benchmark::State& state) {
    convertWith(state, ConvertPath::Scalar);
}

// The name ARGB describes a little-endian 32-bit word; in memory the bytes lie as B, G, R, A, the
// same layout as the bridge's output.
void libyuvI420ToArgb(benchmark::State& state) {
    const Picture picture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::vector<uint8_t> out(static_cast<size_t>(picture.width) * picture.height * 4);
    // Exact only for even widths, in step with how Picture packs its planes.
    const int chromaStride = picture.width / 2;
    for (auto _ : state) {
        libyuv::I420ToARGB(picture.y(), picture.width, picture.u(), chromaStride, picture.v(), chromaStride,
                           out.data(), picture.width * 4, picture.width, picture.height);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    countPictures(state, picture.width, picture.height);
}

void BM_LibyuvI420ToARGB(benchmark::State& state) {
    libyuvI420ToArgb(state);
}

// libyuv held to its SSE kernels: the yardstick for our SSE2 kernel, as on a
// CPU without AVX2 both would fall back that far.
void BM_LibyuvI420ToARGBWithoutAvx(benchmark::State& state) {
    // The mask is global to libyuv, not tied to this benchmark, and holds until it is set again.
    libyuv::MaskCpuFlags(libyuv::kCpuHasX86 | libyuv::kCpuHasSSE2 | libyuv::kCpuHasSSSE3 |
                         libyuv::kCpuHasSSE41 | libyuv::kCpuHasSSE42);
    libyuvI420ToArgb(state);
    // -1 lets libyuv use all the features it detects again. Without it the libyuv benchmarks that
    // run later would stay on the SSE kernels and look slower than they are.
    libyuv::MaskCpuFlags(-1);
}

// Times conversion and reduction in one call. The size comes from reducedSize, so the label is
// needed to tell from the report what was produced.
void BM_Reduced(benchmark::State& state) {
    const Picture picture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const bridge::Size reduced = bridge::reducedSize(picture.width, picture.height);
    std::vector<uint8_t> out(static_cast<size_t>(reduced.width) * reduced.height * 4);
    for (auto _ : state) {
        bridge::convertI420ToBgraScaled(picture.yuv.data(), picture.yuv.size(), picture.width, picture.height,
                                        reduced.width, reduced.height, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    countPictures(state, reduced.width, reduced.height);
    state.SetLabel(std::to_string(reduced.width) + "x" + std::to_string(reduced.height));
}

// libyuv's nearest-neighbour scale of the planes followed by its conversion.
void BM_LibyuvScaleThenI420ToARGB(benchmark::State& state) {
    const Picture picture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const bridge::Size reduced = bridge::reducedSize(picture.width, picture.height);
    // Rounded down, so the reduced width and height need to be even for the chroma planes to cover
    // the picture.
    const int chromaWidth = reduced.width / 2;
    std::vector<uint8_t> y(static_cast<size_t>(reduced.width) * reduced.height);
    std::vector<uint8_t> u(static_cast<size_t>(chromaWidth) * (reduced.height / 2));
    std::vector<uint8_t> v(u.size());
    std::vector<uint8_t> out(static_cast<size_t>(reduced.width) * reduced.height * 4);
    for (auto _ : state) {
        // Both steps belong inside the loop: together they do the work that BM_Reduced does in a
        // single call. The planes between them are reused, not reallocated.
        libyuv::I420Scale(picture.y(), picture.width, picture.u(), picture.width / 2, picture.v(),
                          picture.width / 2, picture.width, picture.height, y.data(), reduced.width, u.data(),
                          chromaWidth, v.data(), chromaWidth, reduced.width, reduced.height,
                          libyuv::kFilterNone);
        libyuv::I420ToARGB(y.data(), reduced.width, u.data(), chromaWidth, v.data(), chromaWidth, out.data(),
                           reduced.width * 4, reduced.width, reduced.height);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    countPictures(state, reduced.width, reduced.height);
}

// A live picture for a grid cell, state.range: source width, height, cell
// width, height. Converted straight to the cell's size, as the bridge does
// when asked for it...
void BM_LiveCellReduced(benchmark::State& state) {
    const Picture picture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const int cellWidth = static_cast<int>(state.range(2)), cellHeight = static_cast<int>(state.range(3));
    std::vector<uint8_t> out(static_cast<size_t>(cellWidth) * cellHeight * 4);
    for (auto _ : state) {
        // Centre sampling is asked for by name here, while BM_Reduced takes the default.
        bridge::convertI420ToBgraScaled(picture.yuv.data(), picture.yuv.size(), picture.width, picture.height,
                                        cellWidth, cellHeight, out.data(), bridge::Sampling::Centre);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    countPictures(state, cellWidth, cellHeight);
}

// ...against converting it whole and scaling it with the application's own
// nearest-neighbour scale, which gives the same bytes...
void BM_LiveCellFullThenScaled(benchmark::State& state) {
    const Picture picture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    // At 32 bits per pixel QImage rows need no padding, so the converter can fill bits() as one
    // packed buffer of width * height * 4 bytes.
    QImage full(picture.width, picture.height, QImage::Format_RGB32);
    QImage cell(static_cast<int>(state.range(2)), static_cast<int>(state.range(3)), QImage::Format_RGB32);
    for (auto _ : state) {
        bridge::convertI420ToBgra(picture.yuv.data(), picture.yuv.size(), picture.width, picture.height,
                                  full.bits());
        scaleNearest(full, cell);
        benchmark::DoNotOptimize(cell.bits());
        benchmark::ClobberMemory();
    }
    // Counts the cell's pixels, not those of the full picture converted on the way, so the rate
    // compares directly with the other two cell benchmarks.
    countPictures(state, cell.width(), cell.height());
}

// ...and against libyuv scaling the planes, then converting.
void BM_LiveCellLibyuvScaleThenConvert(benchmark::State& state) {
    const Picture picture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const int cellWidth = static_cast<int>(state.range(2)), cellHeight = static_cast<int>(state.range(3));
    // Rounded up because a cell may have odd sides: 235 x 130 needs chroma planes of 118 x 65,
    // where rounding down would leave the last column without a sample.
    const int chromaWidth = (cellWidth + 1) / 2;
    std::vector<uint8_t> y(static_cast<size_t>(cellWidth) * cellHeight);
    std::vector<uint8_t> u(static_cast<size_t>(chromaWidth) * ((cellHeight + 1) / 2));
    std::vector<uint8_t> v(u.size());
    std::vector<uint8_t> out(static_cast<size_t>(cellWidth) * cellHeight * 4);
    for (auto _ : state) {
        libyuv::I420Scale(picture.y(), picture.width, picture.u(), picture.width / 2, picture.v(),
                          picture.width / 2, picture.width, picture.height, y.data(), cellWidth, u.data(),
                          chromaWidth, v.data(), chromaWidth, cellWidth, cellHeight, libyuv::kFilterNone);
        libyuv::I420ToARGB(y.data(), cellWidth, u.data(), chromaWidth, v.data(), chromaWidth, out.data(),
                           cellWidth * 4, cellWidth, cellHeight);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    countPictures(state, cellWidth, cellHeight);
}

// A sub stream in a 4x4 and an 8x8-sized cell of a 1920 x 1080 screen.
void liveCells(benchmark::internal::Benchmark* b) {
    // Source size first, then cell size. The axes shrink by different factors, 704 / 470 being
    // about 1.5 and 576 / 260 about 2.2, so the picture fills the cell without keeping its shape.
    b->Args({704, 576, 470, 260})->Args({704, 576, 235, 130})->Unit(benchmark::kMicrosecond);
}

void cameraSizes(benchmark::internal::Benchmark* b) {
    b->Args({704, 576})->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
}

// A benchmark runs only if it is registered here. These share one list of sizes so that their rows
// can be compared.
BENCHMARK(BM_Chosen)->Apply(cameraSizes);
BENCHMARK(BM_Sse2)->Apply(cameraSizes);
BENCHMARK(BM_Avx2)->Apply(cameraSizes);
BENCHMARK(BM_Scalar)->Apply(cameraSizes);
BENCHMARK(BM_LibyuvI420ToARGB)->Apply(cameraSizes);
BENCHMARK(BM_LibyuvI420ToARGBWithoutAvx)->Apply(cameraSizes);
// 1920 x 1080 halves exactly; 1280 x 1024 takes the general resampling.
BENCHMARK(BM_Reduced)->Args({1920, 1080})->Args({1280, 1024})->Unit(benchmark::kMicrosecond);
// Keep these sizes equal to those of BM_Reduced, its counterpart.
BENCHMARK(BM_LibyuvScaleThenI420ToARGB)
    ->Args({1920, 1080})
    ->Args({1280, 1024})
    ->Unit(benchmark::kMicrosecond);
// The three ways to fill a cell, on the same sources and cells.
BENCHMARK(BM_LiveCellReduced)->Apply(liveCells);
BENCHMARK(BM_LiveCellFullThenScaled)->Apply(liveCells);
BENCHMARK(BM_LiveCellLibyuvScaleThenConvert)->Apply(liveCells);

} // namespace

// Expands to main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
