/*
 * Runs PlayClock through scripted pictures and checks when each one is due. Every step asks due
 * for a time and, unless the next step repeats the stamp, reports the picture back with delivered,
 * so the expected times build on the steps before them. The moments are passed in as offsets from
 * one origin and nothing sleeps, so even a wait of a day is tested at once.
 */
#include "play_clock.h"

#include <gtest/gtest.h>

#include <vector>

namespace playsdk {
namespace {

using namespace std::chrono_literals;

// One picture: asked for at `askedMs` (wall clock, from the start of the
// case), it must be due at `dueMs`; it then goes out at max(due, asked).
struct Step {
    int64_t stampMs;
    double speed;
    int64_t askedMs;
    int64_t dueMs;
};

struct Case {
    const char* what;
    std::vector<Step> steps;
};

TEST(PlaysdkPlayClock, SchedulesPicturesByStampAndSpeed) {
    // In the change of speed, picture 5080 is due at 80 at speed 1; asked again at speed 4 it
    // counts from 5040, shown at 40, and comes to 40 + 40 / 4 = 50. In the short delay, 5040 goes
    // out at 500 instead of 40, yet 5080 stays due at 80.
    const Case cases[] = {
        {"speed 1 follows the stamps",
         {{5000, 1, 0, 0}, {5040, 1, 3, 40}, {5080, 1, 41, 80}, {6000, 1, 82, 1000}}},
        {"speed 2 halves the spacing", {{5000, 2, 0, 0}, {5040, 2, 1, 20}, {5080, 2, 21, 40}}},
        {"speed below 1 stretches it", {{5000, 0.5, 0, 0}, {5040, 0.5, 1, 80}}},
        {"a new speed applies from the picture on screen",
         {{5000, 1, 0, 0}, {5040, 1, 1, 40}, {5080, 1, 41, 80}, {5080, 4, 50, 50}, {5120, 4, 51, 60}}},
        {"a gap of more than 2 s starts again at once",
         {{5000, 1, 0, 0}, {5040, 1, 1, 40}, {7041, 1, 45, 45}, {7081, 1, 46, 85}}},
        {"a gap of exactly 2 s is waited out", {{5000, 1, 0, 0}, {7000, 1, 1, 2000}}},
        {"a step back in time starts again at once",
         {{5000, 1, 0, 0}, {5040, 1, 1, 40}, {4000, 1, 45, 45}, {4040, 1, 46, 85}}},
        {"a short delay keeps the schedule", {{5000, 1, 0, 0}, {5040, 1, 500, 40}, {5080, 1, 501, 80}}},
        {"a long stall starts again from the late picture",
         {{5000, 1, 0, 0}, {5040, 1, 1, 40}, {5080, 1, 3000, 3000}, {5120, 1, 3001, 3040}}},
        {"asking again while waiting gives the same time",
         {{5000, 1, 0, 0}, {5040, 1, 1, 40}, {5040, 1, 30, 40}}},
        {"a tiny speed waits at most a day", {{5000, 1e-12, 0, 0}, {5040, 1e-12, 1, 86'400'000}}},
    };
    const PlayClock::TimePoint origin = PlayClock::Clock::now();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlayClock clock;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            const auto asked = origin + std::chrono::milliseconds(s.askedMs);
            const auto due = clock.due(s.stampMs, s.speed, asked);
            EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(due - origin).count(), s.dueMs);
            // A repeated ask of the same picture (next step) means it was not
            // delivered yet.
            const bool askedAgain = i + 1 < c.steps.size() && c.steps[i + 1].stampMs == s.stampMs;
            if (!askedAgain) {
                // A late picture is reported with the time it was asked for, not its due time,
                // which is how the clock can learn of a stall.
                clock.delivered(s.stampMs, std::max(due, asked));
            }
        }
    }
}

TEST(PlaysdkPlayClock, ResetStartsAfresh) {
    const PlayClock::TimePoint origin = PlayClock::Clock::now();
    PlayClock clock;
    clock.delivered(1000, clock.due(1000, 1, origin));
    clock.reset();
    // Without the reset, a stamp 400 ms after the last one would be due at origin + 400ms.
    EXPECT_EQ(clock.due(1400, 1, origin + 10ms), origin + 10ms);
}

} // namespace
} // namespace playsdk
