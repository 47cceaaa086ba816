#pragma once

// Helpers shared by the bridge's tests: the stand-ins' journal as lines,
// the bridge's log captured from standard error, pictures, and a fixture
// that starts the bridge and checks afterwards that the test left the
// stand-ins with nothing open and nothing misused.

#include "mock_control.h"
#include "vidrelay.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bridgetest {

// The vendor libraries' file names, as the bridge looks for them.
#ifdef _WIN32
inline constexpr const char* netsdkFile = "dhnetsdk.dll";
inline constexpr const char* playFile = "play.dll";
inline constexpr const char* dhplayFile = "dhplay.dll";
#else
inline constexpr const char* netsdkFile = "libdhnetsdk.so";
inline constexpr const char* playFile = "libplay.so";
inline constexpr const char* dhplayFile = "libdhplay.so";
#endif
inline constexpr const char* vendorLibraryFiles[] = {netsdkFile, playFile, dhplayFile};

std::vector<std::string> journal();
// The name of the thread that made each journal line's call.
std::vector<std::string> journalThreads();
// The journal lines of calls to `function` (the first word of the line).
std::vector<std::string> callsTo(const std::string& function);
// The first word of every journal line.
std::vector<std::string> callNames();
// Calls a real library would have refused, one per line; empty when none.
std::string misuse();

// Whether the stand-in libraries the bridge loaded export `function`.
bool vendorExports(const std::string& function);
// `lines` without those whose function the loaded stand-ins leave out, so
// that one expected sequence holds for every variant.
std::vector<std::string> exportedOnly(std::vector<std::string> lines);

// The folder of the running test executable: its variant's folder.
std::string executableFolder();
// True when a file of that name from this executable's folder is mapped.
bool loadedFromHere(const std::string& fileName);
int threadsNamed(const std::string& name);
// The usable size of a block the C library allocated.
size_t allocationSize(const void* block);

// A program run to its end (or killed after `seconds`), its standard error kept.
struct ChildRun {
    bool ended = false;
    bool exitedNormally = false;
    int exitCode = -1;
    std::string howItEnded;
    std::string log;
};
ChildRun runChild(const std::string& program, int seconds);

// Standard error's lines written while `action` ran (the bridge logs there).
std::vector<std::string> stderrOf(const std::function<void()>& action);

// A planar YUV 4:2:0 picture with every sample of a plane equal.
std::vector<uint8_t> picture(int width, int height, uint8_t y, uint8_t u, uint8_t v);
int32_t pictureSize(int width, int height);

// bridge_init, noting that this process has initialised the bridge.
int32_t initBridge();
bool bridgeInitialisedBefore();

// Polls `done` for up to `seconds`; for effects of asynchronous requests.
bool eventually(const std::function<bool()>& done, int seconds = 10);

struct Frame {
    int32_t answer = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t size = 0;
    std::vector<uint8_t> pixels;
};
Frame takeFrame(int64_t streamId);

// Every answer the exports give while the bridge is not running.
void expectNotInitialisedAnswers();

struct StartedStream {
    int64_t id = 0;
    int64_t login = 0;
    int64_t handle = 0; // the real-play or playback handle
    int32_t port = 0;
};

class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts a stream that the test expects to succeed; stopped at the end.
    StartedStream startLive(int32_t channel = 1, int32_t streamType = 0);
    StartedStream startPlayback(int32_t channel = 1);
    int64_t track(int64_t id);

    // The first stream block: opens the decoder of a live stream.
    void openLiveDecoder(const StartedStream& stream);

private:
    std::vector<int64_t> _started;
    long long _openBefore[5] = {};
};

} // namespace bridgetest
