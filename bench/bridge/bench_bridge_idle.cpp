// bench_bridge_idle: what an initialised bridge with no stream costs while it
// waits, over N seconds: CPU and the voluntary context switches (wake-ups) of
// the whole process, the stand-in vendor libraries included.
//
// Usage: bench_bridge_idle [--seconds N]

#include "common/process_usage.h"
#include "vidrelay.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

long wakeUps() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw;
}

} // namespace

int main(int argc, char** argv) {
    int seconds = 10;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::string(argv[i]) == "--seconds")
            seconds = std::max(1, std::atoi(argv[i + 1]));
    if (bridge_init() != 1) {
        std::fprintf(stderr, "bench_bridge_idle: bridge_init failed\n");
        return 1;
    }
    // Past the start-up work before measuring.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double cpu0 = cpuSeconds();
    const long wakes0 = wakeUps();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double cpu = cpuSeconds() - cpu0;
    const long wakes = wakeUps() - wakes0;
    std::printf("idle bridge over %d s: %.1f ms of CPU (%.3f %% of a core), %.1f wake-ups a second\n",
                seconds, cpu * 1000, 100 * cpu / seconds, double(wakes) / seconds);
    bridge_cleanup();
    return 0;
}
