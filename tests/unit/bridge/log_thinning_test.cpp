// The log lines written on the busy paths (every data block, picture and
// retry) are thinned: the first few events, then every n-th. The counts
// behind them must never wrap, or every event would log again.

#include "bridge_test_support.h"
#include "log.h"

#include <gmock/gmock.h>

#include <functional>
#include <limits>

using namespace bridgetest;

namespace {

// The points where a signed and an unsigned 32-bit count would wrap. A count that became negative
// or zero there would look like one of the first few events and be logged again.
constexpr uint64_t two31 = uint64_t{1} << 31;
constexpr uint64_t two32 = uint64_t{1} << 32;

// The numbers that lines starting with `marker` were written with.
std::vector<uint64_t> numbersAfter(const std::vector<std::string>& log, const std::string& marker) {
    std::vector<uint64_t> numbers;
    // Takes at most one number from a line, keeping order and repeats. std::stoull stops at the
    // first character that is not a digit and throws if no digit follows the marker, so a marker
    // must end right before its number.
    for (const std::string& line : log)
        if (const auto at = line.find(marker); at != std::string::npos)
            numbers.push_back(std::stoull(line.substr(at + marker.size())));
    return numbers;
}

} // namespace

TEST(LogThinning, EachRuleLogsTheFirstEventsAndEveryNthAfterAndNeverWraps) {
    struct Case {
        const char* line;
        bridge::Thinning rule;
        // The count begins at start and grows by added in one step, so large totals are reached
        // without counting up to them.
        uint64_t start, added;
        bool due;
    };
    // The rows fix these rules: DataCB logs the first 5 and every 500th, DecCB the first 3 and
    // every 100th, retries the first 5 and every 200th, handed back the first 3 and every 50th.
    // The row from two32 + 203 reaches 4294967500, which is 500 times 8589935 and so due; a 32-bit
    // count would hold 204 there and stay silent.
    const Case cases[] = {
        {"DataCB", bridge::thinning::dataCallback, 0, 1, true},
        {"DataCB", bridge::thinning::dataCallback, 4, 1, true},
        {"DataCB", bridge::thinning::dataCallback, 5, 1, false},
        {"DataCB", bridge::thinning::dataCallback, 49, 1, false},
        {"DataCB", bridge::thinning::dataCallback, 499, 1, true},
        {"DataCB", bridge::thinning::dataCallback, 500, 1, false},
        {"DataCB", bridge::thinning::dataCallback, 999, 1, true},
        {"DataCB", bridge::thinning::dataCallback, two31 - 1, 1, false},
        {"DataCB", bridge::thinning::dataCallback, two31, 1, false},
        {"DataCB", bridge::thinning::dataCallback, two32 - 1, 1, false},
        {"DataCB", bridge::thinning::dataCallback, two32 + 203, 1, true},
        {"DecCB", bridge::thinning::decodeCallback, 2, 1, true},
        {"DecCB", bridge::thinning::decodeCallback, 3, 1, false},
        {"DecCB", bridge::thinning::decodeCallback, 49, 1, false},
        {"DecCB", bridge::thinning::decodeCallback, 99, 1, true},
        {"DecCB", bridge::thinning::decodeCallback, two31 - 1, 1, false},
        {"DecCB", bridge::thinning::decodeCallback, two32 - 1, 1, false},
        {"retries", bridge::thinning::inputRetries, 0, 5, true},
        {"retries", bridge::thinning::inputRetries, 3, 3, false},
        {"retries", bridge::thinning::inputRetries, 20, 80, false},
        {"retries", bridge::thinning::inputRetries, 120, 80, true},
        {"retries", bridge::thinning::inputRetries, 200, 80, false},
        {"retries", bridge::thinning::inputRetries, two31 - 2, 80, false},
        {"retries", bridge::thinning::inputRetries, two32 - 40, 80, false},
        {"handed back", bridge::thinning::inputHandedBack, 2, 1, true},
        {"handed back", bridge::thinning::inputHandedBack, 3, 1, false},
        {"handed back", bridge::thinning::inputHandedBack, 24, 1, false},
        {"handed back", bridge::thinning::inputHandedBack, 49, 1, true},
        {"handed back", bridge::thinning::inputHandedBack, two31 - 1, 1, false},
        {"handed back", bridge::thinning::inputHandedBack, two32 - 1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.line) + " from " + std::to_string(c.start) + " + " +
                     std::to_string(c.added));
        bridge::LogCount count(c.rule, c.start);
        const uint64_t total = count.add(c.added);
        EXPECT_EQ(total, c.start + c.added);
        EXPECT_EQ(count.total(), total);
        // due judges the total that add returned, so the decision belongs to exactly that event.
        EXPECT_EQ(count.due(total), c.due);
    }
}

// The same rules as the bridge applies them, counted through its exports.
class LogLines : public BridgeTest {};

TEST_F(LogLines, AreThinnedPerLine) {
    const StartedStream live = startLive();
    const StartedStream playback = startPlayback();
    const std::vector<uint8_t> block(64, 0x17);
    const std::vector<uint8_t> yuv = picture(16, 8, 100, 128, 128);
    // The setting is renewed for every block, because the refusals are used up by the block that
    // meets them.
    auto refusedBlock = [&](int refusals) {
        mock_set("input_refusals", refusals);
        mock_feed_playback(playback.handle, vendor::dataTypeStream, block.data(), 64);
    };

    struct Case {
        const char* marker; // what the line says right before its number
        std::function<void()> events;
        std::vector<uint64_t> logged;
    };
    const Case cases[] = {
        {"DataCB #",
         [&] {
             // Every third block has another data type, yet all 1000 are counted: the last one, i
             // = 999, is of type 2 and is logged as number 1000.
             for (int i = 0; i < 1000; ++i)
                 mock_feed_live(live.handle, i % 3 == 0 ? 2 : vendor::dataTypeStream, block.data(), 64);
         },
         {1, 2, 3, 4, 5, 500, 1000}},
        {"DecCB #",
         [&] {
             for (int i = 0; i < 200; ++i)
                 mock_decode(playback.port, 16, 8, yuv.data(), static_cast<int32_t>(yuv.size()));
         },
         {1, 2, 3, 100, 200}},
        {"totalRetry=",
         [&] {
             // The totals run 1 to 6, then 86, 166, 200 and 201. The 34 is chosen to land exactly
             // on 200; the other totals above 5 are not multiples of 200 and stay unlogged.
             for (int refusals : {1, 1, 1, 1, 1, 1, 80, 80, 34, 1})
                 refusedBlock(refusals);
         },
         {1, 2, 3, 4, 5, 200}},
        {"handed back #",
         [&] {
             // One refusal more than the 80 above, which the bridge still gets over by retrying.
             // With 81 each block is handed back, and the fourth time is no longer logged.
             for (int i = 0; i < 4; ++i)
                 refusedBlock(81);
         },
         {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.marker);
        const std::vector<uint64_t> logged = numbersAfter(stderrOf(c.events), c.marker);
        // Every live stream of the process counts its data blocks together.
        if (std::string(c.marker) == "DataCB #" && !logged.empty() && logged.front() != 1) {
            std::printf("live data arrived earlier in this process: DataCB numbers not checked\n");
            // Only a log that begins with another number is passed over. An empty one goes on to
            // the comparison and fails there.
            continue;
        }
        EXPECT_EQ(logged, c.logged);
    }
}
