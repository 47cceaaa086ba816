#pragma once

// The picture area of one cell of the application's 4x4 grid on a 1920x1080
// screen, in device pixels, as bench_pipeline measures it on such a screen:
// the size the benchmarks that run live controllers without widgets ask
// their pictures for, so that they scale as the grid does.
struct BenchCellSize {
    int width;
    int height;
};

inline constexpr BenchCellSize fourByFourCell{472, 250};
