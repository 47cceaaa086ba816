#include "bridge_test_support.h"

#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace bridgetest {

namespace {

// Set once bridge_init has answered 1 and not reset by a later bridge_cleanup, so it tells that
// the bridge ran at some time in this process, not that it runs now.
bool initialisedHere = false;

// Every test process ends the bridge before it exits, as a tidy host does
// (the Exit suite covers a host that does not).
class CleanupBeforeExit : public ::testing::Environment {
public:
    void TearDown() override {
        if (initialisedHere) {
            bridge_cleanup();
        }
    }
};

// Registered while static objects are built, before the tests run. GoogleTest owns the environment
// and deletes it, so nothing here may.
[[maybe_unused]] ::testing::Environment* const cleanupBeforeExit =
    ::testing::AddGlobalTestEnvironment(new CleanupBeforeExit);

// A newline at the very end adds no empty line, and empty text gives an empty list.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Asks twice: the null buffer yields the length, the second call fills the text. The extra byte
// leaves room for the terminator, which the last resize cuts off again.
std::vector<std::string> read(int (*source)(char*, int)) {
    const int length = source(nullptr, 0);
    std::string text(static_cast<size_t>(length) + 1, '\0');
    source(text.data(), length + 1);
    text.resize(static_cast<size_t>(length));
    return splitLines(text);
}

// A line without a space is returned whole, because substr accepts npos as its count.
std::string firstWord(const std::string& line) {
    return line.substr(0, line.find(' '));
}

} // namespace

std::vector<std::string> journal() {
    return read(&mock_journal);
}

std::vector<std::string> journalThreads() {
    return read(&mock_journal_threads);
}

std::vector<std::string> callsTo(const std::string& function) {
    std::vector<std::string> lines;
    for (const std::string& line : journal())
        if (firstWord(line) == function)
            lines.push_back(line);
    return lines;
}

std::vector<std::string> callNames() {
    std::vector<std::string> names;
    for (const std::string& line : journal())
        names.push_back(firstWord(line));
    return names;
}

std::string misuse() {
    std::string text;
    for (const std::string& line : read(&mock_misuse))
        text += line + "\n";
    return text;
}

std::vector<std::string> exportedOnly(std::vector<std::string> lines) {
    std::erase_if(lines, [](const std::string& line) { return !vendorExports(firstWord(line)); });
    return lines;
}

// Redirects the descriptor rather than the stream, so whatever any thread of the process writes to
// standard error meanwhile is caught too. Without a temporary file the action still runs, but the
// test fails.
std::vector<std::string> stderrOf(const std::function<void()>& action) {
    std::FILE* capture = std::tmpfile();
    if (!capture) {
        ADD_FAILURE() << "no temporary file for standard error";
        action();
        return {};
    }
    // Text still buffered from before would otherwise land in the capture.
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    dup2(fileno(capture), STDERR_FILENO);
    action();
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);

    std::string text;
    // The duplicated descriptor shares its file position with capture, which therefore stands at
    // the end of what was written.
    std::rewind(capture);
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, capture)) > 0;)
        text.append(chunk, n);
    std::fclose(capture);
    // Shown again, so a failing test's output still has the bridge's log.
    std::fputs(text.c_str(), stderr);
    return splitLines(text);
}

std::vector<uint8_t> picture(int width, int height, uint8_t y, uint8_t u, uint8_t v) {
    const size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height);
    // Each side is halved and rounded down: 64x48 gives 3072 luma and twice 768 chroma bytes, 4608
    // in all; 5x3 gives 15 + 2 * 2 = 19. pictureSize must follow the same rounding.
    const size_t chroma = static_cast<size_t>(width / 2) * static_cast<size_t>(height / 2);
    std::vector<uint8_t> yuv(luma + 2 * chroma);
    std::fill(yuv.begin(), yuv.begin() + static_cast<std::ptrdiff_t>(luma), y);
    std::fill(yuv.begin() + static_cast<std::ptrdiff_t>(luma),
              yuv.begin() + static_cast<std::ptrdiff_t>(luma + chroma), u);
    std::fill(yuv.begin() + static_cast<std::ptrdiff_t>(luma + chroma), yuv.end(), v);
    return yuv;
}

int32_t pictureSize(int width, int height) {
    return width * height + 2 * (width / 2) * (height / 2);
}

int32_t initBridge() {
    const int32_t answer = bridge_init();
    if (answer == 1)
        initialisedHere = true;
    return answer;
}

bool bridgeInitialisedBefore() {
    return initialisedHere;
}

// The condition is tested before the clock, so it is tried at least once and an effect already
// there costs no sleep.
bool eventually(const std::function<bool()>& done, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

Frame takeFrame(int64_t streamId) {
    Frame frame;
    uint8_t* pixels = nullptr;
    frame.answer =
        bridge_get_frame(static_cast<int32_t>(streamId), &frame.width, &frame.height, &pixels, &frame.size);
    // Copied at once, since the pointer is only borrowed from the bridge and later pictures may
    // reuse its buffer.
    if (frame.answer == 1 && pixels && frame.size > 0)
        frame.pixels.assign(pixels, pixels + frame.size);
    return frame;
}

void expectNotInitialisedAnswers() {
    mock_clear_journal();
    EXPECT_EQ(bridge_start_live("10.0.0.1", 37777, "admin", "pw", 1, 0), -1);
    EXPECT_EQ(
        bridge_start_playback("10.0.0.1", 37777, "admin", "pw", 1, 2024, 1, 1, 0, 0, 0, 2024, 1, 1, 1, 0, 0),
        -1);
    EXPECT_EQ(bridge_playback_pause(1, 1), 0);
    EXPECT_EQ(bridge_playback_speed(1, 200), 0);
    EXPECT_EQ(bridge_ptz(5, 1, 0, 4, 0, 0), 0);
    EXPECT_EQ(bridge_ptz_login("10.0.0.1", 37777, "admin", "pw"), -1);
    EXPECT_EQ(bridge_get_frame(1, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(bridge_get_playback_pos(1), -99);
    EXPECT_EQ(bridge_get_stream_bytes(1), 0u);
    EXPECT_EQ(bridge_get_stream_state(1), BRIDGE_STREAM_UNKNOWN);
    bridge_stop_live(1);
    bridge_stop_live_async(1);
    bridge_stop_playback(1);
    bridge_ptz_logout(5);
    // The stops and the logout return nothing, so only the journal can show that they reached no
    // vendor library.
    EXPECT_EQ(journal(), std::vector<std::string>{}) << "no vendor call without a running bridge";
}

namespace {
// The position in this list is also the index into _openBefore, whose size must grow with it.
const char* const openKinds[] = {"open_logins", "open_realplays", "open_playbacks", "open_ports",
                                 "open_streams"};
}

void BridgeTest::SetUp() {
    for (size_t k = 0; k < std::size(openKinds); ++k)
        _openBefore[k] = mock_get(openKinds[k]);
    mock_reset();
    ASSERT_EQ(initBridge(), 1);
    // Drops the calls made by bridge_init, so a test's expected sequence starts with its own.
    mock_clear_journal();
}

void BridgeTest::TearDown() {
    // Holds live and playback ids alike, including streams the test has already stopped. Stopping
    // comes first, so that the checks below also cover what the stops do.
    for (int64_t id : _started)
        bridge_stop_live(id);
    EXPECT_EQ(misuse(), "");
    // Compared with the start, so that one test's leak is reported once and
    // not again by every later test of the same process.
    for (size_t k = 0; k < std::size(openKinds); ++k)
        EXPECT_EQ(mock_get(openKinds[k]), _openBefore[k])
            << openKinds[k] << " after every stream was stopped";
}

int64_t BridgeTest::track(int64_t id) {
    if (id > 0)
        _started.push_back(id);
    return id;
}

StartedStream BridgeTest::startLive(int32_t channel, int32_t streamType) {
    StartedStream s;
    s.id = track(bridge_start_live("10.0.0.1", 37777, "admin", "pw", channel, streamType));
    // Not ASSERT_GE, which can only be used in functions returning void. The values below describe
    // the most recent start, so they must be read before another stream is started.
    EXPECT_GE(s.id, 1) << "live start";
    s.login = mock_get("last_login");
    s.handle = mock_get("last_realplay");
    s.port = static_cast<int32_t>(mock_get("last_port"));
    return s;
}

StartedStream BridgeTest::startPlayback(int32_t channel) {
    StartedStream s;
    s.id = track(bridge_start_playback("10.0.0.1", 37777, "admin", "pw", channel, 2024, 5, 6, 7, 8, 9, 2024,
                                       5, 6, 8, 30, 0));
    EXPECT_GE(s.id, 1) << "playback start";
    s.login = mock_get("last_login");
    s.handle = mock_get("last_playback");
    s.port = static_cast<int32_t>(mock_get("last_port"));
    return s;
}

void BridgeTest::openLiveDecoder(const StartedStream& stream) {
    const std::vector<uint8_t> block(100, 0x42);
    ASSERT_EQ(mock_feed_live(stream.handle, vendor::dataTypeStream, block.data(), 100), 1);
    // The journal may hold earlier streams' calls as well, hence the comparison with the last one.
    const std::vector<std::string> plays = callsTo("PLAY_Play");
    ASSERT_FALSE(plays.empty()) << "the first block opens the decoder";
    ASSERT_EQ(plays.back(), "PLAY_Play port=" + std::to_string(stream.port));
}

} // namespace bridgetest
