#pragma once

#include "core/stats/app_stats.h"

#include <optional>

// The five figures from the Windows kernel: GetSystemTimes for the machine's
// CPU, GetProcessTimes against the wall time of all logical processors for
// this process's CPU, GlobalMemoryStatusEx for the machine's memory and the
// working set for the resident memory. No Qt in here.
class WindowsStatsSampler final : public StatsSampler {
public:
    PlatformStatsSample sample() override;
    std::optional<std::int64_t> readRssBytes() override;

private:
    std::optional<double> readSystemCpuPercent();
    std::optional<double> readAppCpuPercent();

    // The previous readings, in 100-nanosecond units; none until the first.
    std::optional<std::int64_t> _previousIdle, _previousKernel, _previousUser;
    std::optional<std::int64_t> _previousAppCpu, _previousWall;
};
