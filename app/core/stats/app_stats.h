#pragma once

#include <cstdint>

#include <memory>
#include <optional>

// Plain C++ without Qt, so that the Windows sampler builds without it.

// One reading of the machine and of this process; any figure may be missing.
struct PlatformStatsSample {
    std::optional<std::int64_t> appRssBytes;
    std::optional<double> appCpuPercent;
    std::optional<std::int64_t> systemMemoryTotalBytes;
    std::optional<std::int64_t> systemMemoryUsedBytes;
    std::optional<double> systemCpuPercent;
};

// One published sample of the status strip.
struct AppStats {
    std::int64_t networkBytesPerSecond = 0;
    std::optional<std::int64_t> appRssBytes;
    std::optional<double> appCpuPercent;
    std::optional<std::int64_t> systemMemoryTotalBytes;
    std::optional<std::int64_t> systemMemoryUsedBytes;
    std::optional<double> systemCpuPercent;

    // A reading replaces a figure when it has one; a missing reading keeps
    // the last known value. The bandwidth is always replaced.
    AppStats updated(std::int64_t bandwidth, const PlatformStatsSample& sample) const;
    bool operator==(const AppStats&) const = default;
};

// Reads the platform's figures. CPU figures come from two consecutive
// readings, so a sampler keeps the previous one.
class StatsSampler {
public:
    virtual ~StatsSampler() = default;
    virtual PlatformStatsSample sample() = 0;
    virtual std::optional<std::int64_t> readRssBytes() = 0;
};

// The arithmetic both samplers share. Counters are signed 64-bit, so a
// counter that went backwards gives a negative delta, never a huge one.
namespace StatsMath {

// Busy share of the machine between two readings; none when no time passed.
std::optional<double> systemCpuPercent(std::int64_t busyDelta, std::int64_t totalDelta);

// This process's CPU time against the wall time of all logical processors;
// none for a negative delta or no elapsed time. Both times in one unit.
std::optional<double> appCpuPercent(std::int64_t cpuDelta, std::int64_t elapsed, int processors);

// Total minus available, not below 0; none without a sensible total.
struct MemoryPair {
    std::int64_t total;
    std::int64_t used;
};
std::optional<MemoryPair> systemMemory(std::int64_t total, std::int64_t available);

} // namespace StatsMath

// The sampler of the platform this was built for.
std::unique_ptr<StatsSampler> createPlatformStatsSampler();
