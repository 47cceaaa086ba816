#pragma once

#include "core/stats/app_stats.h"

#include <QString>

#include <functional>

// The five figures from /proc: the machine's CPU from /proc/stat, this
// process's CPU from /proc/self/stat against the wall time of all logical
// processors, the machine's memory from /proc/meminfo (total − available) and
// the resident set from /proc/self/statm.
class LinuxStatsSampler final : public StatsSampler {
public:
    struct Environment {
        QString procRoot = QStringLiteral("/proc");
        std::function<qint64()> monotonicNs; // defaults to the steady clock
        qint64 clockTicksPerSecond = 0;      // defaults to sysconf(_SC_CLK_TCK)
        qint64 pageSize = 0;                 // defaults to sysconf(_SC_PAGESIZE)
        int processors = 0;                  // defaults to the logical processors online
    };

    LinuxStatsSampler();
    explicit LinuxStatsSampler(Environment environment);

    PlatformStatsSample sample() override;
    std::optional<std::int64_t> readRssBytes() override;

private:
    std::optional<double> readSystemCpuPercent();
    std::optional<double> readAppCpuPercent();

    Environment _env;
    // The previous readings; none until the first successful one.
    std::optional<qint64> _previousBusy, _previousTotal;
    std::optional<qint64> _previousAppCpuNs, _previousWallNs;
};
