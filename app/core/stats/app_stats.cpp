/*
 * Merges platform readings into the published figures and holds the arithmetic that turns raw
 * counters into percentages and memory sizes. An input that makes no sense gives no figure, which
 * `updated` then treats as missing, so the last known value stays.
 */
#include "app_stats.h"

#include <algorithm>

AppStats AppStats::updated(std::int64_t bandwidth, const PlatformStatsSample& sample) const {
    AppStats next = *this;
    next.networkBytesPerSecond = bandwidth;
    if (sample.appRssBytes)
        next.appRssBytes = sample.appRssBytes;
    if (sample.appCpuPercent)
        next.appCpuPercent = sample.appCpuPercent;
    if (sample.systemMemoryTotalBytes)
        next.systemMemoryTotalBytes = sample.systemMemoryTotalBytes;
    if (sample.systemMemoryUsedBytes)
        next.systemMemoryUsedBytes = sample.systemMemoryUsedBytes;
    if (sample.systemCpuPercent)
        next.systemCpuPercent = sample.systemCpuPercent;
    return next;
}

namespace StatsMath {

// 30 busy out of 120 total gives 25.0. The check also keeps the division away from zero.
std::optional<double> systemCpuPercent(std::int64_t busyDelta, std::int64_t totalDelta) {
    if (totalDelta <= 0)
        return std::nullopt;
    return std::clamp(double(busyDelta) / double(totalDelta) * 100.0, 0.0, 100.0);
}

std::optional<double> appCpuPercent(std::int64_t cpuDelta, std::int64_t elapsed, int processors) {
    if (cpuDelta < 0 || elapsed <= 0)
        return std::nullopt;
    // CPU time of 500 over 1000 elapsed on 4 processors is 500 / 4000, so 12.5. A processor count
    // below 1 counts as 1.
    return std::clamp(double(cpuDelta) / (double(elapsed) * std::max(processors, 1)) * 100.0, 0.0, 100.0);
}

std::optional<MemoryPair> systemMemory(std::int64_t total, std::int64_t available) {
    if (total <= 0 || available < 0)
        return std::nullopt;
    return MemoryPair{total, std::max<std::int64_t>(total - available, 0)};
}

} // namespace StatsMath
