// The Windows statistics sampler against the real kernel calls.

#include "platform/stats_sampler_win.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

// Keeps this process busy for a while, so its CPU time moves.
void spin(std::chrono::milliseconds length) {
    // The steady clock keeps the length right even if the system time is adjusted meanwhile.
    const auto end = std::chrono::steady_clock::now() + length;
    volatile unsigned long long sink = 0;
    while (std::chrono::steady_clock::now() < end)
        sink = sink + 1;
}

} // namespace

TEST(WindowsStatsSampler, CpuNeedsTwoReadingsAndThenStaysInRange) {
    // A fresh sampler has no earlier reading to subtract from, so both percentages must be empty,
    // not zero.
    WindowsStatsSampler sampler;
    const PlatformStatsSample first = sampler.sample();
    EXPECT_FALSE(first.systemCpuPercent) << "a percentage needs a previous reading";
    EXPECT_FALSE(first.appCpuPercent);
    // Spinning rather than sleeping: the process must use CPU time between the readings for its
    // share to be above zero.
    spin(std::chrono::milliseconds(400));
    const PlatformStatsSample second = sampler.sample();
    ASSERT_TRUE(second.systemCpuPercent);
    ASSERT_TRUE(second.appCpuPercent);
    EXPECT_GE(*second.systemCpuPercent, 0.0);
    EXPECT_LE(*second.systemCpuPercent, 100.0);
    EXPECT_GT(*second.appCpuPercent, 0.0) << "the spin took CPU time";
    EXPECT_LE(*second.appCpuPercent, 100.0);
}

TEST(WindowsStatsSampler, MemoryFiguresAreConsistent) {
    WindowsStatsSampler sampler;
    // Filling with ones writes to every page, 67,108,864 bytes in all. The vector must stay alive
    // until the sample is taken, and its size is the lower bound for the resident size below.
    std::vector<char> held(64 << 20, 1); // 64 MB touched: the working set holds it
    const PlatformStatsSample s = sampler.sample();
    // ASSERT leaves the test when a figure is absent, so the dereferences after it never touch an
    // empty optional.
    ASSERT_TRUE(s.systemMemoryTotalBytes);
    ASSERT_TRUE(s.systemMemoryUsedBytes);
    EXPECT_GT(*s.systemMemoryTotalBytes, 0);
    EXPECT_GT(*s.systemMemoryUsedBytes, 0);
    EXPECT_LE(*s.systemMemoryUsedBytes, *s.systemMemoryTotalBytes);
    ASSERT_TRUE(s.appRssBytes);
    EXPECT_GE(*s.appRssBytes, std::int64_t(held.size()));
    EXPECT_LE(*s.appRssBytes, *s.systemMemoryTotalBytes);
}
