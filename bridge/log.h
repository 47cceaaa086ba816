#pragma once

#include <atomic>
#include <cstdint>

namespace bridge {
// One line to the debugger output and, prefixed "[BRIDGE] ", to standard error.
// printf-style; cut at 511 bytes. Sub-steps start with two blanks.
#if defined(__GNUC__)
void log(const char* format, ...) __attribute__((format(printf, 1, 2)));
#else
void log(const char* format, ...);
#endif

// Which events of a busy path get a log line: the first few, then every n-th.
struct Thinning {
    uint64_t first;
    uint64_t every;
};

namespace thinning {
inline constexpr Thinning dataCallback{5, 500};
inline constexpr Thinning decodeCallback{3, 100};
inline constexpr Thinning inputRetries{5, 200};
inline constexpr Thinning inputHandedBack{3, 50};
} // namespace thinning

// A count of events on a busy path, with the rule for its log lines. 64 bits
// without sign, so that no process lives long enough to see it wrap and start
// logging every event (with a flushed write on the network threads).
class LogCount {
public:
    constexpr explicit LogCount(Thinning rule, uint64_t start = 0)
        : _rule(rule)
        , _total(start) {}

    // Adds n events and answers the new total.
    uint64_t add(uint64_t n = 1) { return _total.fetch_add(n, std::memory_order_relaxed) + n; }
    // Whether the line for this total is written.
    bool due(uint64_t total) const { return total <= _rule.first || total % _rule.every == 0; }
    uint64_t total() const { return _total.load(std::memory_order_relaxed); }

private:
    const Thinning _rule;
    std::atomic<uint64_t> _total; // any thread
};

} // namespace bridge
