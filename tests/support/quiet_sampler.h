#pragma once

#include "core/stats/app_stats.h"

// A statistics sampler with nothing to report, for screens whose status strip
// is not under test.
class QuietSampler final : public StatsSampler {
public:
    PlatformStatsSample sample() override { return {}; }
    std::optional<std::int64_t> readRssBytes() override { return 1 << 20; }
};
