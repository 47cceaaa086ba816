#pragma once

#include <QElapsedTimer>
#include <QtGlobal>

#include <functional>
#include <memory>

// Milliseconds on a monotonic clock; tests hand in one they move by hand.
using MonotonicClock = std::function<qint64()>;

// The clock to use when none was handed in: counts from the moment it is made.
inline MonotonicClock orElapsedClock(MonotonicClock clock) {
    if (clock)
        return clock;
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    return [started] { return started->elapsed(); };
}
