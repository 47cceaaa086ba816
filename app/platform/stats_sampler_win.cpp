/*
 * Collects machine and process figures through Win32 calls, each of which may fail without
 * stopping the rest of the sample. The CPU times are running totals, so both CPU readers swap the
 * new totals into the members and give StatsMath the differences. That leaves the first successful
 * CPU reading without a percentage, and makes the time between calls the measured interval.
 */
#include "stats_sampler_win.h"

// windows.h first: psapi.h uses its types.
#include <windows.h>

#include <psapi.h>

#include <chrono>
#include <utility>

namespace {

// The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
// High 1 and low 5 give 4294967301.
std::int64_t value(const FILETIME& t) {
    return std::int64_t((std::uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

// Monotonic wall time in 100-nanosecond units, the unit of FILETIME.
std::int64_t wallNow() {
    using Units = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
    // One second is 10,000,000 units here as in the process times, so CPU and wall differences can
    // be compared without scaling.
    return std::chrono::duration_cast<Units>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int logicalProcessors() {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return int(info.dwNumberOfProcessors);
}

} // namespace

PlatformStatsSample WindowsStatsSampler::sample() {
    PlatformStatsSample s;
    MEMORYSTATUSEX memory{};
    // The call fails unless the structure states its own size.
    memory.dwLength = sizeof memory;
    if (GlobalMemoryStatusEx(&memory)) {
        if (const auto pair = StatsMath::systemMemory(std::int64_t(memory.ullTotalPhys),
                                                      std::int64_t(memory.ullAvailPhys))) {
            s.systemMemoryTotalBytes = pair->total;
            s.systemMemoryUsedBytes = pair->used;
        }
    }
    s.systemCpuPercent = readSystemCpuPercent();
    s.appCpuPercent = readAppCpuPercent();
    s.appRssBytes = readRssBytes();
    return s;
}

std::optional<double> WindowsStatsSampler::readSystemCpuPercent() {
    FILETIME idleTime{}, kernelTime{}, userTime{};
    if (!GetSystemTimes(&idleTime, &kernelTime, &userTime))
        return std::nullopt;
    const std::int64_t idle = value(idleTime), kernel = value(kernelTime), user = value(userTime);
    // All three are stored before the check, so the first call sets the baseline; a failed call
    // has returned earlier and leaves the old one in place.
    const auto previousIdle = std::exchange(_previousIdle, idle);
    const auto previousKernel = std::exchange(_previousKernel, kernel);
    const auto previousUser = std::exchange(_previousUser, user);
    if (!previousIdle || !previousKernel || !previousUser)
        return std::nullopt;
    // Windows counts idle time inside kernel time.
    const std::int64_t total = (kernel - *previousKernel) + (user - *previousUser);
    // With 900 units of kernel time, 700 of them idle, and 100 of user time, the total is 1000 and
    // 300 are busy. Adding idle to the total would count it twice.
    return StatsMath::systemCpuPercent(total - (idle - *previousIdle), total);
}

std::optional<double> WindowsStatsSampler::readAppCpuPercent() {
    FILETIME creation{}, exit{}, kernel{}, user{};
    if (!GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user))
        return std::nullopt;
    const std::int64_t cpu = value(kernel) + value(user);
    const std::int64_t now = wallNow();
    const auto previousCpu = std::exchange(_previousAppCpu, cpu);
    const auto previousWall = std::exchange(_previousWall, now);
    if (!previousCpu || !previousWall)
        return std::nullopt;
    return StatsMath::appCpuPercent(cpu - *previousCpu, now - *previousWall, logicalProcessors());
}

std::optional<std::int64_t> WindowsStatsSampler::readRssBytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    // An empty working set is treated like a failed call, so callers get no value rather than
    // zero.
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters) ||
        counters.WorkingSetSize == 0)
        return std::nullopt;
    return std::int64_t(counters.WorkingSetSize);
}

std::unique_ptr<StatsSampler> createPlatformStatsSampler() {
    return std::make_unique<WindowsStatsSampler>();
}
