#include "play_clock.h"

#include <algorithm>

namespace playsdk {

PlayClock::TimePoint PlayClock::due(int64_t stampMs, double speed, TimePoint now) {
    if (!_anchored) {
        anchor(now, stampMs, speed);
        return now;
    }
    if (_haveLast && stampMs != _anchorStamp &&
        (stampMs < _lastStamp || stampMs - _lastStamp > maxStampGapMs)) {
        anchor(now, stampMs, speed);
        return now;
    }
    if (speed != _anchorSpeed) {
        // Keep the picture on screen where it is and run the rest of the
        // recording at the new speed from there.
        if (_haveLast) {
            anchor(_lastWall, _lastStamp, speed);
        } else {
            anchor(now, stampMs, speed);
        }
    }
    // In double milliseconds, clamped to a day, so a tiny speed cannot
    // overflow the clock's integer ticks.
    const double offsetMs = std::clamp(double(stampMs - _anchorStamp) / _anchorSpeed, 0.0, 86'400'000.0);
    const TimePoint at = _anchorWall + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double, std::milli>(offsetMs));
    if (at + maxLateness < now) {
        anchor(now, stampMs, speed);
        return now;
    }
    return at;
}

void PlayClock::delivered(int64_t stampMs, TimePoint at) {
    _haveLast = true;
    _lastStamp = stampMs;
    _lastWall = at;
}

void PlayClock::anchor(TimePoint wall, int64_t stampMs, double speed) {
    _anchored = true;
    _anchorWall = wall;
    _anchorStamp = stampMs;
    _anchorSpeed = speed;
}

} // namespace playsdk
