// The simulator's pieces that decide things without the network: the live
// drop policy, PTZ motion, recorded ranges and the zone-less calendar.

#include "civil_time.h"
#include "live_source.h"
#include "playback_range.h"
#include "ptz_head.h"

#include <gtest/gtest.h>

#include <ctime>
#include <sstream>

namespace recsim {
namespace {

// A script of pushes ('K' key frame, 'P' other, 'H' header block) and pops ('-'); packets are
// numbered by their position in the script. Returns what came out of the
// queue, then what is still in it.
std::vector<int> runQueue(size_t limit, const std::string& script, uint64_t* dropped = nullptr) {
    LiveQueue queue(limit);
    std::vector<int> out;
    // A pop that returns no frame adds nothing. The case "K P P - K - P -" relies on this: its
    // first pop finds the queue emptied by the overrun.
    const auto take = [&] {
        const SharedFrame f = queue.pop();
        if (f)
            out.push_back(f->front());
    };
    int index = 0;
    // Other characters are skipped without taking a number, so the spaces in the scripts are just
    // for reading.
    for (const char c : script) {
        if (c == '-') {
            take();
        } else if (c == 'K' || c == 'P' || c == 'H') {
            const FrameKind kind = c == 'K'   ? FrameKind::Key
                                   : c == 'H' ? FrameKind::Header
                                              : FrameKind::Delta;
            // The frame's single byte is its number, which is what take() reads back; a script can
            // therefore hold 256 pushes before numbers repeat.
            queue.push(std::make_shared<const Bytes>(Bytes{static_cast<uint8_t>(index)}), kind);
            ++index;
        }
    }
    while (!queue.empty())
        take();
    if (dropped)
        *dropped = queue.dropped();
    return out;
}

// With limit 3, "K P P P P K P" fills up with 0 to 2. Push 3 overruns, so 0 to 3 are lost, 4 is
// lost waiting for a key, and 5 and 6 come out: five dropped. If the overrunning push is itself a
// key, as 3 is in "K P P K P", it is kept and delivery resumes there.
TEST(RecsimLiveQueue, SlowViewerLosesItsBacklogAndResumesAtAKeyFrame) {
    struct Case {
        const char* what;
        size_t limit;
        const char* script;
        std::vector<int> delivered;
        uint64_t dropped;
    };
    // Delivered and dropped add up to the number of pushes except in the last case: seven pushes,
    // two delivered, four counted. One loss there is not part of the count, so keep that in mind
    // when adding cases with headers.
    const Case cases[] = {
        {"a new viewer starts at a key frame", 3, "P P K P", {2, 3}, 2},
        {"overrun mid-GOP waits for the next key", 3, "K P P P P K P", {5, 6}, 5},
        {"overrun on a key frame keeps that key", 3, "K P P K P", {3, 4}, 3},
        {"a viewer that keeps up loses nothing", 2, "K - P - P P - - P K -", {0, 1, 2, 3, 4, 5}, 0},
        {"after an overrun, pops resume normally", 2, "K P P - K - P -", {3, 4}, 3},
        {"a header goes out even while waiting for a key", 3, "P H P K", {1, 3}, 2},
        {"an overrun keeps the newest header and nothing older", 3, "H K H K P P K", {2, 6}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t dropped = 0;
        EXPECT_EQ(runQueue(c.limit, c.script, &dropped), c.delivered);
        EXPECT_EQ(dropped, c.dropped);
    }
}

TEST(RecsimPtzHead, HeldMotionIntegratesOverTimeAndStopsAtTheEdges) {
    using namespace std::chrono;
    // Times are handed to the head by the caller, so minutes of motion are tested without
    // sleeping.
    const PtzHead::Clock::time_point t0{seconds(1000)};
    PtzHead head;
    ASSERT_TRUE(head.command(static_cast<int>(PtzCommand::Right), 8, false, t0));
    // Speed 8 moves the centre 0.16 of the panorama in one second, from 0.5 to 0.66. At zoom 1 the
    // view is a third of the panorama wide, so its centre can get no closer to the border than
    // 1/6.
    EXPECT_NEAR(head.viewport(t0 + seconds(1)).centerX, 0.5 + 8 * 0.02, 1e-9);
    // Held long enough to cross the panorama: the view stops with its edge on the border.
    EXPECT_NEAR(head.viewport(t0 + seconds(100)).centerX, 1.0 - 1.0 / 6.0, 1e-9);
    ASSERT_TRUE(head.command(static_cast<int>(PtzCommand::Right), 8, true, t0 + seconds(100)));
    ASSERT_TRUE(head.command(static_cast<int>(PtzCommand::ZoomIn), 3, false, t0 + seconds(100)));
    // Two seconds of zooming at speed 3 add 0.6, giving 1.6.
    EXPECT_NEAR(head.viewport(t0 + seconds(102)).zoom, 1.0 + 2 * 0.3, 1e-9);
    const scene::Viewport zoomedFar = head.viewport(t0 + seconds(200));
    EXPECT_DOUBLE_EQ(zoomedFar.zoom, PtzHead::maxZoom);
    EXPECT_NEAR(zoomedFar.centerX, 1.0 - 1.0 / 6.0, 1e-9) << "zooming in keeps the centre";
    // The stop names Up while the head is zooming in, and it still ends the zoom: 300 seconds
    // later zoom and centre are unchanged.
    ASSERT_TRUE(head.command(static_cast<int>(PtzCommand::Up), 1, true, t0 + seconds(200)));
    const scene::Viewport stopped = head.viewport(t0 + seconds(500));
    EXPECT_DOUBLE_EQ(stopped.zoom, zoomedFar.zoom);
    EXPECT_DOUBLE_EQ(stopped.centerX, zoomedFar.centerX);

    // Out-of-range speeds are held to 1..8, not refused.
    struct SpeedCase {
        int speed;
        double perSecond;
    };
    // 0 and -5 act as speed 1 and 20 acts as speed 8, so after half a second centerY is 0.51 or
    // 0.58.
    for (const SpeedCase c : {SpeedCase{0, 0.02}, SpeedCase{-5, 0.02}, SpeedCase{20, 0.16}}) {
        SCOPED_TRACE(c.speed);
        // Each speed has to start from the centre at 0.5; without the reset the previous motion
        // would add up.
        head.reset();
        ASSERT_TRUE(head.command(static_cast<int>(PtzCommand::Down), c.speed, false, t0));
        EXPECT_NEAR(head.viewport(t0 + milliseconds(500)).centerY, 0.5 + c.perSecond / 2, 1e-9);
    }
    EXPECT_FALSE(head.command(42, 1, false, t0)) << "an unknown command";
    // No preset command was given to this head before, and going to preset 7 is refused.
    EXPECT_FALSE(head.command(static_cast<int>(PtzCommand::PresetGoto), 7, false, t0));
}

TEST(RecsimPlaybackRange, AcceptsRealRangesUpToADay) {
    struct Case {
        const char* what;
        NetTimeFields start, end;
        std::optional<int64_t> seconds;
    };
    // nullopt marks a range that must be refused. The upper limit is inclusive: 86400 seconds
    // pass, 86401 do not. Fields off the calendar are refused rather than carried over, so second
    // 60 does not turn into the next minute.
    const Case cases[] = {
        {"ten seconds over midnight", {2024, 2, 29, 23, 59, 55}, {2024, 3, 1, 0, 0, 5}, 10},
        {"exactly a day", {2023, 12, 31, 12, 0, 0}, {2024, 1, 1, 12, 0, 0}, 86400},
        {"an empty range", {2024, 5, 1, 8, 0, 0}, {2024, 5, 1, 8, 0, 0}, 0},
        {"a day and a second", {2023, 12, 31, 12, 0, 0}, {2024, 1, 1, 12, 0, 1}, std::nullopt},
        {"end before start", {2024, 5, 1, 8, 0, 1}, {2024, 5, 1, 8, 0, 0}, std::nullopt},
        {"29 February of a common year", {2023, 2, 29, 0, 0, 0}, {2023, 3, 1, 0, 0, 0}, std::nullopt},
        {"hour 24", {2024, 5, 1, 24, 0, 0}, {2024, 5, 2, 0, 0, 0}, std::nullopt},
        {"month 0", {2024, 0, 1, 0, 0, 0}, {2024, 1, 1, 0, 0, 0}, std::nullopt},
        {"second 60", {2024, 5, 1, 8, 0, 60}, {2024, 5, 1, 8, 1, 0}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto range = makePlaybackRange(c.start, c.end);
        // This has to be an ASSERT: once both sides agree, a range that exists guarantees that
        // c.seconds can be dereferenced below.
        ASSERT_EQ(range.has_value(), c.seconds.has_value());
        if (range) {
            EXPECT_EQ(range->seconds, *c.seconds);
        }
    }
}

TEST(RecsimCivilTime, MillisecondsMatchTheCalendarOfTheCLibrary) {
    // The dates sit on the edges of calendar arithmetic: 2000 is a leap year although it ends a
    // century, 2100 is not, so 1 March follows 28 February, and the 2038 entry is one second past
    // what a signed 32-bit count can hold.
    const scene::CivilTime times[] = {
        {1970, 1, 1, 0, 0, 0, 0},      {1999, 12, 31, 23, 59, 59, 999}, {2000, 2, 29, 12, 30, 0, 5},
        {2024, 2, 29, 23, 59, 55, 40}, {2100, 3, 1, 0, 0, 0, 0},        {2038, 1, 19, 3, 14, 8, 0},
    };
    for (const scene::CivilTime& t : times) {
        SCOPED_TRACE(scene::formatClock(t));
        std::tm tm{};
        tm.tm_year = t.year - 1900;
        tm.tm_mon = t.month - 1;
        tm.tm_mday = t.day;
        tm.tm_hour = t.hour;
        tm.tm_min = t.minute;
        tm.tm_sec = t.second;
        const int64_t expected = static_cast<int64_t>(timegm(&tm)) * 1000 + t.millisecond;
        EXPECT_EQ(civilToMillis(t), expected);
        // The way back starts from the C library's value, not from civilToMillis, so an error in
        // one direction cannot cancel out one in the other.
        const scene::CivilTime back = civilFromMillis(expected);
        EXPECT_EQ(
            std::tie(back.year, back.month, back.day, back.hour, back.minute, back.second, back.millisecond),
            std::tie(t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond));
    }
}

} // namespace
} // namespace recsim
