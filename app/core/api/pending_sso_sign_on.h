#pragma once

#include "core/util/monotonic_clock.h"

#include <optional>

// The sign-on this instance sent to the system browser, whose answer comes
// back as a link. Any page can open such a link, so a link's code is only
// taken while a sign-on of ours waits for one: started within the last ten
// minutes and not yet answered. One answer ends it; the next sign-on starts
// a new one.
class PendingSsoSignOn {
public:
    explicit PendingSsoSignOn(MonotonicClock clock = {});

    static constexpr qint64 lifetimeMs = 10 * 60 * 1000;

    // The browser was opened for a sign-on.
    void begin();
    // True when a sign-on waits for its answer, which this one then is.
    bool takeAnswer();

private:
    MonotonicClock _clock;
    std::optional<qint64> _startedAt; // on `_clock`; none while nothing waits
};
