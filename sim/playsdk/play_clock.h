#pragma once

// When a recorded picture is due on the wall clock in file mode: picture i
// goes out at anchor + (stamp_i - anchorStamp) / speed. The anchor moves when
// the speed changes, when the stamps jump (a gap in the recording, or a seek
// back), and when the pictures fell far behind (input stalled), so none of
// these turns into a burst or a long freeze.

#include <chrono>
#include <cstdint>

namespace playsdk {

class PlayClock {
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;

    // A jump in the stamps larger than this starts a new anchor.
    static constexpr int64_t maxStampGapMs = 2000;
    // A picture due longer ago than this starts a new anchor.
    static constexpr std::chrono::milliseconds maxLateness{1000};

    // When the picture stamped `stampMs` should go out at `speed` (> 0), asked
    // at `now`. May be asked again for the same picture while waiting; the
    // answer only changes when the speed does.
    TimePoint due(int64_t stampMs, double speed, TimePoint now);
    // The picture stamped `stampMs` went out at `at`.
    void delivered(int64_t stampMs, TimePoint at);
    // Forgets everything: the next picture goes out at once.
    void reset() { *this = PlayClock(); }

private:
    void anchor(TimePoint wall, int64_t stampMs, double speed);

    bool _anchored = false;
    TimePoint _anchorWall{};
    int64_t _anchorStamp = 0;
    double _anchorSpeed = 1.0;
    bool _haveLast = false;
    TimePoint _lastWall{};
    int64_t _lastStamp = 0;
};

} // namespace playsdk
