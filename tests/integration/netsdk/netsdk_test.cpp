// libdhnetsdk.so the way the bridge uses it: loaded by name, every function
// looked up with dlsym, talking to a real kalvor-recsim on loopback.

#include "sim_process.h"
#include "vendor_sdk.h"
#include "wire.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Runs the vendor library's exported functions end to end against a recorder simulator on
// loopback. A global environment loads the library, fills the shared `sdk` table of function
// pointers and starts one simulator, whose port the helpers then use. Before each test the fixture
// initialises the library and resets the simulator; tests cause faults over separate control
// connections, not through the library. Streams deliver into sink objects, passed to the library
// as integers, which record under a mutex while the test thread polls them. Most failures are
// checked as a pair: the call answers 0 and `lastError` then holds the reason.
constexpr uint32_t mainWidth = 640;
constexpr uint32_t mainHeight = 360;
constexpr uint32_t subWidth = 352;
constexpr uint32_t subHeight = 288;
// The live test also passes the types 2 and 3 and expects the main picture size for 2 and the sub
// size for 3.
constexpr int32_t mainStream = 0;
constexpr int32_t subStream = 1;

// One user name on one port serves both recorders; the password decides which one a login reaches.
// The login test sees 16 channels with the first password and 8 with the second.
const char* const recorderUser = "admin";
const char* const q1Password = "nvr-q1-pass"; // recorder 1: 16 channels, PTZ on channels 0 and 4
const char* const tdPassword = "nvr-td-pass"; // recorder 2: 8 channels

// ---------------------------------------------------------------------------
// The library and the simulator, shared by every test of the process.

struct Sdk {
    // All pointers stay null until the environment's SetUp has looked them up, so nothing here may
    // be called during static initialisation.
    vendor::fn::CLIENT_Init init = nullptr;
    vendor::fn::CLIENT_Cleanup cleanup = nullptr;
    vendor::fn::CLIENT_SetConnectTime setConnectTime = nullptr;
    vendor::fn::CLIENT_LoginEx2 login = nullptr;
    vendor::fn::CLIENT_Logout logout = nullptr;
    vendor::fn::CLIENT_RealPlayEx realPlay = nullptr;
    vendor::fn::CLIENT_StopRealPlayEx stopRealPlay = nullptr;
    vendor::fn::CLIENT_SetRealDataCallBackEx setRealDataCallback = nullptr;
    vendor::fn::CLIENT_GetLastError lastError = nullptr;
    vendor::fn::CLIENT_PlayBackByTimeEx playBack = nullptr;
    vendor::fn::CLIENT_StopPlayBack stopPlayBack = nullptr;
    vendor::fn::CLIENT_PausePlayBack pause = nullptr;
    vendor::fn::CLIENT_SetPlayBackSpeedEx speedEx = nullptr;
    vendor::fn::CLIENT_SetPlayBackSpeed speed = nullptr;
    vendor::fn::CLIENT_NormalPlayBack normal = nullptr;
    vendor::fn::CLIENT_FastPlayBack fast = nullptr;
    vendor::fn::CLIENT_SlowPlayBack slow = nullptr;
    vendor::fn::CLIENT_SetDeviceMode setDeviceMode = nullptr;
    vendor::fn::CLIENT_DHPTZControlEx ptz = nullptr;
};

Sdk sdk;
SimProcess* recsim = nullptr;
// Zero until the simulator has printed its port. `control` uses it as a default argument, which
// C++ evaluates at each call, so calls made after SetUp get the real port.
int recsimPort = 0;

// The cast takes its type from the field passed in, so the compiler cannot notice a name paired
// with the wrong field. A missing symbol is added to `missing` instead of stopping the run, so one
// failure lists all absent names, such as " CLIENT_Init CLIENT_Logout".
template <class F> void lookUp(void* library, const char* name, F& f, std::string& missing) {
    f = reinterpret_cast<F>(dlsym(library, name));
    if (!f)
        missing += std::string(" ") + name;
}

// Port 0 leaves the choice to the kernel, so the port has to be read back from the simulator's
// first line of output. The two sizes must agree with the width and height constants above, which
// the stream tests compare with the received headers.
std::vector<std::string> recsimArgs() {
    return {"--port",     "0",       "--seed",      KALVOR_SOURCE_DIR "/sim/server/seeds/default.json",
            "--sub-size", "352x288", "--main-size", "640x360"};
}

class NetsdkEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Never closed: a test that fails half-way may leave threads behind.
        void* library = dlopen(KALVOR_BIN_DIR "/libdhnetsdk.so", RTLD_NOW | RTLD_LOCAL);
        // RTLD_NOW resolves undefined symbols during the load, so an incomplete library fails here
        // with dlerror's text and not in the middle of a test. The assertion also leaves SetUp
        // before a null handle could reach dlsym, which glibc would take as a search through the
        // whole program.
        ASSERT_NE(library, nullptr) << dlerror();
        std::string missing;
        lookUp(library, "CLIENT_Init", sdk.init, missing);
        lookUp(library, "CLIENT_Cleanup", sdk.cleanup, missing);
        lookUp(library, "CLIENT_SetConnectTime", sdk.setConnectTime, missing);
        lookUp(library, "CLIENT_LoginEx2", sdk.login, missing);
        lookUp(library, "CLIENT_Logout", sdk.logout, missing);
        lookUp(library, "CLIENT_RealPlayEx", sdk.realPlay, missing);
        lookUp(library, "CLIENT_StopRealPlayEx", sdk.stopRealPlay, missing);
        lookUp(library, "CLIENT_SetRealDataCallBackEx", sdk.setRealDataCallback, missing);
        lookUp(library, "CLIENT_GetLastError", sdk.lastError, missing);
        lookUp(library, "CLIENT_PlayBackByTimeEx", sdk.playBack, missing);
        lookUp(library, "CLIENT_StopPlayBack", sdk.stopPlayBack, missing);
        lookUp(library, "CLIENT_PausePlayBack", sdk.pause, missing);
        lookUp(library, "CLIENT_SetPlayBackSpeedEx", sdk.speedEx, missing);
        lookUp(library, "CLIENT_SetPlayBackSpeed", sdk.speed, missing);
        lookUp(library, "CLIENT_NormalPlayBack", sdk.normal, missing);
        lookUp(library, "CLIENT_FastPlayBack", sdk.fast, missing);
        lookUp(library, "CLIENT_SlowPlayBack", sdk.slow, missing);
        lookUp(library, "CLIENT_SetDeviceMode", sdk.setDeviceMode, missing);
        lookUp(library, "CLIENT_DHPTZControlEx", sdk.ptz, missing);
        // A fatal failure in a global SetUp makes GoogleTest skip all the tests, so a pointer left
        // null by `lookUp` is not called by one of them.
        ASSERT_TRUE(missing.empty()) << "not exported:" << missing;
        // The library's own helpers must stay inside it.
        EXPECT_EQ(dlsym(library, "_ZN4wire9readFrameEiRNS_5FrameE"), nullptr);

        recsim = new SimProcess;
        ASSERT_TRUE(recsim->start(KALVOR_BIN_DIR "/kalvor-recsim", recsimArgs())) << recsim->error();
        // The first line has to begin with the port number; stoi throws when it does not.
        recsimPort = std::stoi(recsim->firstLine());
    }

    void TearDown() override {
        // GoogleTest runs this even when SetUp failed. If the library did not load, the pointer is
        // still null and the delete does nothing.
        delete recsim;
        recsim = nullptr;
    }
};

// The variable is there for its initialiser, which registers the environment before main runs the
// tests. GoogleTest takes ownership of the object, so it must not be deleted here.
[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment(new NetsdkEnvironment);

// ---------------------------------------------------------------------------
// Helpers

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30s) {
    // Checks the condition before looking at the clock, so one that already holds returns without
    // sleeping, then retries about every 5 ms. The steady clock keeps the limit independent of
    // changes to the system time. Conditions usually lock a sink's mutex through methods such as
    // `count`, so a caller must not hold that mutex while waiting.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::string threadName() {
    // Linux limits a thread name to 15 characters and a terminating zero. The prefix
    // "netsdk-live-" takes 12 of them, which leaves three for whatever follows.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

int connectLoopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On success the caller owns the descriptor and has to close it; on failure it is closed here
    // and -1 is returned.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Drives the simulator's faults and queries; the body of the answer, none when refused.
std::optional<json> control(const json& command, int port = recsimPort) {
    // Each command has a connection of its own, so it works whatever state the library's sessions
    // are in. No value comes back when the connection fails, a frame does not get through or the
    // answer is of another type than ControlOk.
    const int fd = connectLoopback(port);
    if (fd < 0)
        return std::nullopt;
    const std::string text = command.dump();
    wire::Frame answer;
    const bool ok =
        wire::sendFrame(fd, wire::Type::Control, std::vector<uint8_t>(text.begin(), text.end())) &&
        wire::readFrame(fd, answer) && answer.type == wire::Type::ControlOk;
    close(fd);
    if (!ok)
        return std::nullopt;
    // With exceptions turned off, text that is not JSON gives a discarded value instead of a
    // throw. The optional is filled either way, so testing it tells that the command was accepted,
    // not what the body holds.
    return json::parse(answer.payload.begin(), answer.payload.end(), nullptr, false);
}

// The speeds the recorder holds for the recorded streams of one channel.
json playbackSpeeds(int channel) {
    // Looks at recorder 1 only. The answer is null when the query was refused and an empty array
    // when the channel is not listed, so a caller can tell the two apart. Callers compare the
    // whole array, so [400] also means that the channel has exactly one recorded stream.
    const auto stats = control({{"query", "stats"}});
    if (!stats)
        return nullptr;
    for (const json& c : stats->at("channels"))
        if (c.at("recorder") == 1 && c.at("channel") == channel)
            return c.at("speeds");
    return json::array();
}

// A port nothing listens on.
int closedPort() {
    // Binding to port 0 makes the kernel choose a free port, which getsockname reads back. The
    // socket never listens, so once it is closed a connection to that number is refused, as long
    // as no other program has taken it.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// Listens and never accepts: connections complete in the kernel's backlog and
// then hear nothing.
class SilentListener {
public:
    SilentListener() {
        // Non-blocking for the sake of `takeConnections`: accept then returns -1 once the queue is
        // empty, where a blocking socket would wait there for good.
        _fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        // The backlog of 16 leaves room for the connections of all attempts a test makes; the
        // largest number asked for is three.
        listen(_fd, 16);
        socklen_t length = sizeof address;
        getsockname(_fd, reinterpret_cast<sockaddr*>(&address), &length);
        _port = ntohs(address.sin_port);
    }
    ~SilentListener() { close(_fd); }
    int port() const { return _port; }
    // Takes every connection that arrived so far.
    int takeConnections() {
        // Linux keeps a completed connection in the accept queue even after the client has closed
        // it. The count therefore includes attempts the library has given up, and a second call
        // counts only what arrived since the first.
        int count = 0;
        for (int fd; (fd = accept(_fd, nullptr, nullptr)) >= 0; ++count)
            close(fd);
        return count;
    }

private:
    int _fd = -1;
    int _port = 0;
};

int64_t loginTo(int port, const char* password, int32_t* channels = nullptr) {
    // The block starts out zeroed, so the channel count reads 0 if a failed login writes nothing.
    // It is copied out with memcpy because a byte buffer promises no alignment for an int32_t. A
    // handle of 0 means failure, and the reason is then left to `lastError`.
    uint8_t info[vendor::deviceInfoSize] = {};
    int32_t error = -1;
    const int64_t handle = sdk.login("127.0.0.1", port, recorderUser, password, 0, nullptr, info, &error);
    if (channels)
        std::memcpy(channels, info + vendor::deviceInfoChannelOffset, sizeof *channels);
    return handle;
}

int64_t login(const char* password = q1Password) {
    return loginTo(recsimPort, password);
}

struct Packet {
    uint32_t payloadSize = 0;
    int64_t timestamp = 0;
    bool keyFrame = false;
};

// Reads the magic, payload size, timestamp and flags, then requires the rest of the block to be
// exactly the payload, so cut and overlong blocks are both rejected. A payload of 100 bytes needs
// 4 + 4 + 8 + 4 + 100 = 120 bytes in all. The size test has to come first: without it the
// comparison could read past a short block and `size() - 4` could wrap round.
std::optional<Packet> parsePacket(const std::vector<uint8_t>& block) {
    if (block.size() < wire::packetBlockHeaderSize || std::memcmp(block.data(), wire::packetMagic, 4) != 0)
        return std::nullopt;
    wire::Reader r(block.data() + 4, block.size() - 4);
    Packet p;
    uint32_t flags = 0;
    if (!r.u32(p.payloadSize) || !r.i64(p.timestamp) || !r.u32(flags) || r.remaining() != p.payloadSize)
        return std::nullopt;
    p.keyFrame = (flags & wire::keyFrameFlag) != 0;
    return p;
}

// A recorded range of yesterday, starting at 10:00:00.
struct Range {
    vendor::NetTime start{};
    vendor::NetTime end{};
    int64_t startMs = 0; // zone-less civil milliseconds, as packet timestamps carry them
    int64_t endMs = 0;
};

// Splits the time without any zone conversion: 36005 seconds after midnight become 10, 0 and 5.
// Month and day go through unsigned because the chrono types convert to nothing else.
vendor::NetTime netTime(std::chrono::sys_seconds t) {
    const auto day = std::chrono::floor<std::chrono::days>(t);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss time{t - day};
    return {static_cast<int32_t>(date.year()),
            static_cast<int32_t>(static_cast<unsigned>(date.month())),
            static_cast<int32_t>(static_cast<unsigned>(date.day())),
            static_cast<int32_t>(time.hours().count()),
            static_cast<int32_t>(time.minutes().count()),
            static_cast<int32_t>(time.seconds().count())};
}

Range yesterdayAtTen(int seconds) {
    // Takes the local calendar date of 24 hours ago and then treats 10:00 on it as if it were UTC,
    // which gives civil milliseconds free of zone and summer time. Even the hour-long ranges end
    // at 11:00 yesterday and so lie wholly in the past. For 5 seconds, `endMs` is `startMs` +
    // 5000.
    const std::time_t then = std::time(nullptr) - 24 * 3600;
    std::tm parts{};
    localtime_r(&then, &parts);
    // localtime_r counts years from 1900 and months from 0, while the chrono types use real years
    // and months from 1.
    const std::chrono::year_month_day date{std::chrono::year(parts.tm_year + 1900),
                                           std::chrono::month(static_cast<unsigned>(parts.tm_mon + 1)),
                                           std::chrono::day(static_cast<unsigned>(parts.tm_mday))};
    const std::chrono::sys_seconds start = std::chrono::sys_days{date} + 10h;
    const std::chrono::sys_seconds end = start + std::chrono::seconds(seconds);
    Range r;
    r.start = netTime(start);
    r.end = netTime(end);
    r.startMs = std::chrono::duration_cast<std::chrono::milliseconds>(start.time_since_epoch()).count();
    r.endMs = std::chrono::duration_cast<std::chrono::milliseconds>(end.time_since_epoch()).count();
    return r;
}

// ---------------------------------------------------------------------------
// Callback sinks. `closed` marks the moment after which the library promised
// not to call a sink again; every call seen after it is a broken promise.

struct LiveSink {
    // The integer given at registration is the sink's address, see `user`. A sink must therefore
    // stay where it is, and alive, for as long as the library may still call it.
    static void VENDOR_CALL onData(int64_t realPlay, uint32_t dataType, uint8_t* data, uint32_t size,
                                   int64_t param, int64_t user) {
        reinterpret_cast<LiveSink*>(user)->receive(realPlay, dataType, data, size, param);
    }

    void receive(int64_t realPlay, uint32_t dataType, const uint8_t* data, uint32_t size, int64_t param) {
        // Both members are atomic, so this needs no lock, and tests can read the counter without
        // taking the mutex.
        if (closed)
            ++callsAfterClose;
        std::lock_guard lock(mutex);
        if (calls == 0)
            thread = threadName();
        ++calls;
        handles.push_back(realPlay);
        // Odd arguments are only counted, because this runs on a thread of the library; the test
        // thread asserts afterwards that the count is zero.
        if (dataType != vendor::dataTypeStream || param != 0)
            ++oddArguments;
        // Stores copies of the first `keep` blocks, so a test can read them after the callback has
        // returned and a long stream does not fill memory. `calls` goes on counting beyond that
        // limit.
        if (blocks.size() < keep)
            blocks.emplace_back(data, data + size);
    }

    int64_t user() { return reinterpret_cast<int64_t>(this); }
    size_t count() {
        std::lock_guard lock(mutex);
        return calls;
    }

    std::atomic<bool> closed{false};
    std::atomic<int> callsAfterClose{0};
    std::mutex mutex;
    size_t calls = 0;                         // mutex
    size_t keep = 60;                         // mutex
    int oddArguments = 0;                     // mutex
    std::string thread;                       // mutex
    std::vector<int64_t> handles;             // mutex
    std::vector<std::vector<uint8_t>> blocks; // mutex
};

struct PlaybackSink {
    // The return value matters here, unlike for live data: 1 accepts the block and 0 turns it
    // down, after which the library has to offer the same block again.
    static int32_t VENDOR_CALL onData(int64_t playback, uint32_t dataType, uint8_t* data, uint32_t size,
                                      int64_t user) {
        return reinterpret_cast<PlaybackSink*>(user)->receive(playback, dataType, data, size);
    }

    // `delivered` has two meanings: normally it is the progress, counted like `total` in seconds
    // of the range, but two special values mark the end or the failure of the playback. Either one
    // sets `finished`, so a test that waits for it still has to look at the last position to know
    // which it was.
    static void VENDOR_CALL onPosition(int64_t playback, uint32_t total, uint32_t delivered, int64_t user) {
        auto* self = reinterpret_cast<PlaybackSink*>(user);
        if (self->closed)
            ++self->callsAfterClose;
        std::lock_guard lock(self->mutex);
        self->handles.push_back(playback);
        self->positions.emplace_back(total, delivered);
        if (delivered == vendor::positionEnd || delivered == vendor::positionError)
            self->finished = true;
    }

    int32_t receive(int64_t playback, uint32_t dataType, const uint8_t* data, uint32_t size) {
        if (closed)
            ++callsAfterClose;
        std::lock_guard lock(mutex);
        if (offers++ == 0)
            thread = threadName();
        handles.push_back(playback);
        if (dataType != vendor::dataTypeStream)
            ++oddArguments;
        std::vector<uint8_t> block(data, data + size);
        // A non-zero count means that the previous offer was refused, so this one must carry the
        // same bytes. A difference would show that the library skipped or altered a block.
        if (refusedThisBlock > 0 && block != held)
            ++changedOnReoffer;
        // `taken` is the index of the block now on offer, counted from 0. With 20 refusals asked
        // for, the offers that find `refusedThisBlock` at 0 to 19 are turned down and the 21st is
        // taken.
        if (refusedThisBlock < refusalsFor(taken)) {
            held = std::move(block);
            ++refusedThisBlock;
            ++refusals;
            return 0;
        }
        refusedThisBlock = 0;
        ++taken;
        // The stream header does not parse as a packet, so `packets` leaves it out and can be
        // compared with seconds times frame rate. It is counted before the `keep` limit applies
        // and so covers blocks that are not stored.
        if (parsePacket(block))
            ++packets;
        if (blocks.size() < keep)
            blocks.push_back(std::move(block));
        return 1;
    }

    int64_t user() { return reinterpret_cast<int64_t>(this); }
    bool hasFinished() {
        std::lock_guard lock(mutex);
        return finished;
    }
    // Like the other accessors this locks the mutex, which is not recursive, so it must not be
    // called by a thread that already holds it.
    size_t takenCount() {
        std::lock_guard lock(mutex);
        return taken;
    }

    // How often the block with this index is turned down before it is taken.
    std::function<int(size_t index)> refusalsFor = [](size_t) { return 0; };

    std::atomic<bool> closed{false};
    std::atomic<int> callsAfterClose{0};
    std::mutex mutex;
    size_t keep = 200;                                    // mutex: a short range is kept whole
    size_t offers = 0;                                    // mutex
    size_t taken = 0;                                     // mutex
    size_t packets = 0;                                   // mutex
    int refusals = 0;                                     // mutex
    int refusedThisBlock = 0;                             // mutex
    int changedOnReoffer = 0;                             // mutex
    int oddArguments = 0;                                 // mutex
    std::vector<uint8_t> held;                            // mutex
    std::string thread;                                   // mutex
    std::vector<int64_t> handles;                         // mutex
    std::vector<std::vector<uint8_t>> blocks;             // mutex
    std::vector<std::pair<uint32_t, uint32_t>> positions; // mutex
    bool finished = false;                                // mutex
};

// The times are copied because the library takes pointers to non-const values and `range` is
// const. One sink serves both the position and the data callback.
int64_t startPlayback(int64_t login, int channel, const Range& range, PlaybackSink& sink) {
    vendor::NetTime start = range.start;
    vendor::NetTime end = range.end;
    return sdk.playBack(login, channel, &start, &end, nullptr, &PlaybackSink::onPosition, sink.user(),
                        &PlaybackSink::onData, sink.user());
}

// The callback is attached after the stream has opened, yet tests expect the header as the first
// block, so the library must not lose it in between. When opening fails no further call is made,
// and `lastError` still holds the reason for the refusal.
int64_t startLive(int64_t login, int channel, int32_t streamType, LiveSink& sink) {
    const int64_t handle = sdk.realPlay(login, channel, nullptr, streamType);
    if (handle > 0)
        sdk.setRealDataCallback(handle, &LiveSink::onData, sink.user(), 0);
    return handle;
}

// Gives a library that broke its word the chance to call again.
void settle() {
    std::this_thread::sleep_for(300ms);
}

// ---------------------------------------------------------------------------

// Runs `action` from inside the first callback, then counts any later call.
struct ReentrantSink {
    // Used to call the library from within its own callback, where waiting for the calling thread
    // to finish would block for good.
    static void VENDOR_CALL onLive(int64_t realPlay, uint32_t, uint8_t*, uint32_t, int64_t, int64_t user) {
        reinterpret_cast<ReentrantSink*>(user)->called(realPlay);
    }
    static int32_t VENDOR_CALL onPlaybackData(int64_t playback, uint32_t, uint8_t*, uint32_t, int64_t user) {
        auto* self = reinterpret_cast<ReentrantSink*>(user);
        // When the action belongs to the position callback, data is accepted so that the playback
        // moves on and reports a position.
        if (self->fromPosition)
            return 1;
        self->called(playback);
        return 0; // turned down, so a library that kept going would offer it again
    }
    static void VENDOR_CALL onPosition(int64_t playback, uint32_t, uint32_t, int64_t user) {
        auto* self = reinterpret_cast<ReentrantSink*>(user);
        if (self->fromPosition)
            self->called(playback);
    }

    // The exchange lets exactly one call through. Because `done` is set before the action runs, a
    // callback that arrives while the action is still under way also counts as a later call.
    void called(int64_t handle) {
        if (done.exchange(true)) {
            ++callsAfter;
            return;
        }
        // The result is stored before `acted`, so a test that has seen `acted` reads the action's
        // answer and not the initial -1.
        result = action(handle);
        acted = true;
    }

    // Has to be set before the sink is handed to the library, since the first callback may come at
    // once and calls it.
    std::function<int32_t(int64_t handle)> action;
    bool fromPosition = false;
    std::atomic<bool> done{false};
    std::atomic<bool> acted{false};
    std::atomic<int32_t> result{-1};
    std::atomic<int> callsAfter{0};
};

// Records every disconnection the library reports.
struct Disconnects {
    static void VENDOR_CALL onDisconnect(int64_t login, char* address, int32_t port, int64_t user) {
        auto* self = reinterpret_cast<Disconnects*>(user);
        std::lock_guard lock(self->mutex);
        // The address is copied into a string, so the entry does not depend on the library's
        // buffer after the call; a null address is recorded as an empty one.
        self->seen.push_back({login, address ? address : "", port});
    }
    struct Seen {
        int64_t login;
        std::string address;
        int32_t port;
    };
    std::mutex mutex;
    std::vector<Seen> seen; // mutex
    size_t count() {
        std::lock_guard lock(mutex);
        return seen.size();
    }
};

class NetsdkTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The simulator is shared by all tests of the process, so the reset keeps one test's
        // faults away from the next. Neither step may fail, as the tests rely on both.
        ASSERT_EQ(sdk.init(nullptr, 0), 1);
        ASSERT_TRUE(control({{"reset", true}})) << "kalvor-recsim did not take the reset";
    }
    // Also runs after tests that have cleaned the library up themselves, so a repeated cleanup has
    // to be harmless.
    void TearDown() override { sdk.cleanup(); }

    // Sinks outlive TearDown's cleanup, so a test that stops half-way never
    // leaves a stream calling into one that is gone.
    template <class Sink> Sink& newSink() {
        // The list holds shared pointers to void, which still destroy each sink as its own type.
        // Growing the list moves the pointers and not the sinks, so the returned reference and the
        // address given to the library stay valid until the fixture is destroyed. The mutex is
        // needed because one test creates sinks from two threads.
        auto sink = std::make_shared<Sink>();
        std::lock_guard lock(_sinksMutex);
        _sinks.push_back(sink);
        return *sink;
    }

private:
    std::mutex _sinksMutex;
    std::vector<std::shared_ptr<void>> _sinks; // _sinksMutex
};

// These classes add nothing to the fixture; TEST_F uses the class name as the suite name, so they
// only group the tests in reports and filters.
class NetsdkLogin : public NetsdkTest {};
class NetsdkLive : public NetsdkTest {};
class NetsdkPlayback : public NetsdkTest {};
class NetsdkPtz : public NetsdkTest {};
class NetsdkSession : public NetsdkTest {};
class NetsdkHandles : public NetsdkTest {};

// ---------------------------------------------------------------------------
// Logging in

TEST_F(NetsdkLogin, EachRecorderAnswersItsChannelCountWithRisingHandles) {
    struct Case {
        const char* password;
        int32_t channels;
    };
    // Starts at 0, so the first handle has to be positive and every later one larger than the one
    // before, even when the logins alternate between recorders.
    int64_t previous = 0;
    for (const Case& c : {Case{q1Password, 16}, Case{tdPassword, 8}, Case{q1Password, 16}}) {
        SCOPED_TRACE(c.password);
        uint8_t info[vendor::deviceInfoSize];
        // Filled with a pattern so that bytes the library leaves alone show up. The loop below
        // demands zero everywhere outside the four bytes of the channel count, so the library has
        // to clear the whole block.
        std::memset(info, 0xAB, sizeof info);
        int32_t error = -1;
        const int64_t handle =
            sdk.login("127.0.0.1", recsimPort, recorderUser, c.password, 0, nullptr, info, &error);
        EXPECT_GT(handle, previous);
        previous = handle;
        EXPECT_EQ(error, vendor::errNone);
        int32_t channels = 0;
        std::memcpy(&channels, info + vendor::deviceInfoChannelOffset, sizeof channels);
        EXPECT_EQ(channels, c.channels);
        for (int i = 0; i < vendor::deviceInfoSize; ++i) {
            if (i < vendor::deviceInfoChannelOffset || i >= vendor::deviceInfoChannelOffset + 4) {
                ASSERT_EQ(info[i], 0) << "byte " << i;
            }
        }
    }
    // Neither the device block nor the error is required.
    EXPECT_GT(sdk.login("localhost", recsimPort, recorderUser, q1Password, 0, nullptr, nullptr, nullptr),
              previous);
}

// Every way to fail must give handle 0 and put the same code in both the out parameter and
// `lastError`. Each case starts from a reset simulator, so the fault of one row does not decide
// the result of the next.
TEST_F(NetsdkLogin, FailuresAnswerZeroWithTheirError) {
    SilentListener silent;
    const int closed = closedPort();
    struct Case {
        const char* name;
        std::string host;
        int port;
        const char* user;
        const char* password;
        json fault;
        int32_t waitMs;
        int32_t expected;
    };
    const Case cases[] = {
        {"wrong password", "127.0.0.1", recsimPort, recorderUser, "nvr-q1-wrong", nullptr, 5000,
         vendor::errBadCredentials},
        {"unknown user", "127.0.0.1", recsimPort, "intruder", q1Password, nullptr, 5000,
         vendor::errBadCredentials},
        {"recorder refusing logins",
         "127.0.0.1",
         recsimPort,
         recorderUser,
         q1Password,
         {{"fault", "refuse_login"}, {"recorder", 1}, {"on", true}},
         5000,
         vendor::errBadCredentials},
        {"nothing listening", "127.0.0.1", closed, recorderUser, q1Password, nullptr, 5000,
         vendor::errConnectRefused},
        {"listener that never answers", "127.0.0.1", silent.port(), recorderUser, q1Password, nullptr, 300,
         vendor::errTimeout},
        {"host that does not resolve", "kalvor-no-such-recorder.invalid", recsimPort, recorderUser,
         q1Password, nullptr, 5000, vendor::errHostUnreachable},
        {"no address", "", recsimPort, recorderUser, q1Password, nullptr, 5000, vendor::errBadArgument},
        {"port out of range", "127.0.0.1", 70000, recorderUser, q1Password, nullptr, 5000,
         vendor::errBadArgument},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(control({{"reset", true}}));
        // Rows without a fault hold a null JSON value, which must not be sent as a command.
        if (!c.fault.is_null()) {
            ASSERT_TRUE(control(c.fault));
        }
        // Sets the time limit in milliseconds and the number of attempts. One attempt of 300 ms
        // keeps the row with the silent listener short; the other rows get 5000 ms.
        sdk.setConnectTime(c.waitMs, 1);
        int32_t error = -1;
        uint8_t info[vendor::deviceInfoSize] = {};
        EXPECT_EQ(sdk.login(c.host.c_str(), c.port, c.user, c.password, 0, nullptr, info, &error), 0);
        EXPECT_EQ(error, c.expected);
        EXPECT_EQ(sdk.lastError(), c.expected);
    }
}

TEST_F(NetsdkLogin, EveryAttemptIsAFreshConnection) {
    SilentListener silent;
    // Three attempts of 150 ms each. The count of 3 below shows that a timed-out attempt is
    // followed by a new connection and not by more waiting on the old one.
    sdk.setConnectTime(150, 3);
    int32_t error = -1;
    EXPECT_EQ(sdk.login("127.0.0.1", silent.port(), recorderUser, q1Password, 0, nullptr, nullptr, &error),
              0);
    EXPECT_EQ(error, vendor::errTimeout);
    EXPECT_EQ(silent.takeConnections(), 3);
}

// The failure happens on a thread that has already ended when the error is read, so the value
// cannot be kept per thread. The login after it succeeds and must leave the old error in place:
// `lastError` means something only after a call that failed.
TEST_F(NetsdkLogin, LastErrorIsReadableFromAnotherThreadAndOutlivesSuccesses) {
    std::thread([&] {
        EXPECT_EQ(sdk.login("127.0.0.1", recsimPort, recorderUser, "wrong", 0, nullptr, nullptr, nullptr), 0);
    }).join();
    EXPECT_EQ(sdk.lastError(), vendor::errBadCredentials);
    const int64_t handle =
        sdk.login("127.0.0.1", recsimPort, recorderUser, q1Password, 0, nullptr, nullptr, nullptr);
    EXPECT_GT(handle, 0);
    EXPECT_EQ(sdk.lastError(), vendor::errBadCredentials);
    sdk.logout(handle);
}

TEST_F(NetsdkLogin, NothingWorksBeforeInitAndInitIsIdempotent) {
    // Undoes the fixture's initialisation, so every call in the table meets a library that is not
    // initialised. The handles of 1 are not real; the expected error shows that initialisation is
    // checked before the handle.
    sdk.cleanup();
    vendor::NetTime t = yesterdayAtTen(1).start;
    const std::pair<const char*, std::function<int64_t()>> calls[] = {
        {"login",
         [] {
             return sdk.login("127.0.0.1", recsimPort, recorderUser, q1Password, 0, nullptr, nullptr,
                              nullptr);
         }},
        {"logout", [] { return sdk.logout(1); }},
        {"real play", [] { return sdk.realPlay(1, 0, nullptr, 0); }},
        {"real data callback", [] { return sdk.setRealDataCallback(1, nullptr, 0, 0); }},
        {"stop real play", [] { return sdk.stopRealPlay(1); }},
        {"playback", [&t] { return sdk.playBack(1, 0, &t, &t, nullptr, nullptr, 0, nullptr, 0); }},
        {"pause", [] { return sdk.pause(1, 1); }},
        {"device mode", [] { return sdk.setDeviceMode(1, 0, nullptr); }},
        {"ptz", [] { return sdk.ptz(1, 0, vendor::ptzUp, 0, 1, 0, 0); }},
        {"connect time",
         [] {
             // This function returns nothing, so the lambda supplies the zero that the loop
             // compares.
             sdk.setConnectTime(100, 1);
             return int64_t{0};
         }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call(), 0);
        EXPECT_EQ(sdk.lastError(), vendor::errNotInitialised);
    }

    // The second call must succeed like the first and leave the library usable, which the login
    // then confirms. Other tests depend on this when they call init again after the fixture has
    // done so.
    EXPECT_EQ(sdk.init(nullptr, 0), 1);
    EXPECT_EQ(sdk.init(nullptr, 0), 1);
    EXPECT_GT(login(), 0);
}

// ---------------------------------------------------------------------------
// Live streams

TEST_F(NetsdkLive, StreamStartsWithItsHeaderThenAKeyFrame) {
    struct Case {
        int32_t streamType;
        uint32_t width;
        uint32_t height;
    };
    const int64_t session = login();
    ASSERT_GT(session, 0);
    // Even stream types carry the main picture and odd ones the sub picture, all over the same
    // login and channel.
    for (const Case& c : {Case{0, mainWidth, mainHeight}, Case{1, subWidth, subHeight},
                          Case{2, mainWidth, mainHeight}, Case{3, subWidth, subHeight}}) {
        SCOPED_TRACE(c.streamType);
        auto& sink = newSink<LiveSink>();
        const int64_t handle = startLive(session, 2, c.streamType, sink);
        ASSERT_GT(handle, 0);
        // Thirty calls are fewer than the 60 blocks a sink keeps, so all of them can be inspected.
        // The stream is stopped before the lock is taken, so the test does not hold up a callback
        // that the stop may be waiting for.
        ASSERT_TRUE(eventually([&] { return sink.count() >= 30; }));
        EXPECT_EQ(sdk.stopRealPlay(handle), 1);

        std::lock_guard lock(sink.mutex);
        EXPECT_EQ(sink.thread.rfind("netsdk-live-", 0), 0u) << sink.thread;
        EXPECT_EQ(sink.oddArguments, 0);
        for (int64_t h : sink.handles)
            ASSERT_EQ(h, handle);
        ASSERT_EQ(sink.blocks[0].size(), wire::headerBlockSize);
        const auto header = wire::parseHeaderBlock(sink.blocks[0].data(), sink.blocks[0].size());
        ASSERT_TRUE(header);
        EXPECT_EQ(header->width, c.width);
        EXPECT_EQ(header->height, c.height);
        EXPECT_GT(header->fps, 0u);
        size_t bytes = 0;
        for (size_t i = 1; i < sink.blocks.size(); ++i) {
            const auto packet = parsePacket(sink.blocks[i]);
            ASSERT_TRUE(packet) << "block " << i;
            // Only the first packet has to be a key frame, since a decoder cannot start on another
            // kind; for later ones the left side is already true.
            EXPECT_TRUE(i > 1 || packet->keyFrame);
            bytes += packet->payloadSize;
        }
        EXPECT_GT(bytes, 0u);
    }
}

TEST_F(NetsdkLive, ReplacedOrRemovedCallbackIsNeverCalledAgain) {
    const int64_t session = login();
    ASSERT_GT(session, 0);
    // The first pass swaps the sinks in one call; the second leaves the stream without a callback
    // for a while before the new one is set.
    for (const bool removeFirst : {false, true}) {
        SCOPED_TRACE(removeFirst ? "removed, then another set" : "replaced directly");
        auto& first = newSink<LiveSink>();
        auto& second = newSink<LiveSink>();
        const int64_t handle = startLive(session, 3, subStream, first);
        ASSERT_GT(handle, 0);
        ASSERT_TRUE(eventually([&] { return first.count() >= 10; }));
        if (removeFirst) {
            ASSERT_EQ(sdk.setRealDataCallback(handle, nullptr, 0, 0), 1);
            first.closed = true;
            settle();
        }
        ASSERT_EQ(sdk.setRealDataCallback(handle, &LiveSink::onData, second.user(), 0), 1);
        // Set as soon as the exchange has returned, so from here on any call to the first sink
        // counts as a broken promise. Waiting for ten calls on the second sink gives such a call
        // time to come while the stream is running.
        first.closed = true;
        ASSERT_TRUE(eventually([&] { return second.count() >= 10; }));
        EXPECT_EQ(first.callsAfterClose, 0);
        EXPECT_EQ(sdk.stopRealPlay(handle), 1);

        // After the gap the new callback must again begin with a header and a key frame. The
        // direct swap is not held to this, so the blocks are checked in this pass only.
        if (removeFirst) {
            // A consumer attaching mid-stream can still open and decode it.
            std::lock_guard lock(second.mutex);
            EXPECT_TRUE(wire::parseHeaderBlock(second.blocks[0].data(), second.blocks[0].size()));
            const auto packet = parsePacket(second.blocks[1]);
            ASSERT_TRUE(packet);
            EXPECT_TRUE(packet->keyFrame);
        }
    }
}

TEST_F(NetsdkLive, StopEndsTheCallbacksAndTheHandle) {
    const int64_t session = login();
    ASSERT_GT(session, 0);
    auto& sink = newSink<LiveSink>();
    const int64_t handle = startLive(session, 1, mainStream, sink);
    ASSERT_GT(handle, 0);
    ASSERT_TRUE(eventually([&] { return sink.count() >= 10; }));
    ASSERT_EQ(sdk.stopRealPlay(handle), 1);
    sink.closed = true;
    settle();
    EXPECT_EQ(sink.callsAfterClose, 0);
    // Stopping releases the handle as well as the stream, so a second stop and a new callback both
    // fail as for a handle that never existed.
    EXPECT_EQ(sdk.stopRealPlay(handle), 0);
    EXPECT_EQ(sdk.lastError(), vendor::errUnknownHandle);
    EXPECT_EQ(sdk.setRealDataCallback(handle, &LiveSink::onData, sink.user(), 0), 0);
    EXPECT_EQ(sdk.lastError(), vendor::errUnknownHandle);
}

TEST_F(NetsdkLive, StreamsTheRecorderWillNotGiveFailWithItsReason) {
    const int64_t session = login();
    ASSERT_GT(session, 0);
    const Range range = yesterdayAtTen(5);
    // Only the two NetTime values are swapped; the millisecond fields stay as they were, because
    // the library is never given them.
    Range backwards = range;
    std::swap(backwards.start, backwards.end);
    struct Case {
        const char* name;
        bool live;
        int channel;
        json fault;
        Range range;
        int32_t waitMs;
        int32_t expected;
    };
    const Case cases[] = {
        {"live, refused channel",
         true,
         0,
         {{"fault", "refuse_stream"}, {"recorder", 1}, {"channel", 0}, {"on", true}},
         range,
         5000,
         vendor::errStreamRefused},
        {"playback, refused channel",
         false,
         0,
         {{"fault", "refuse_stream"}, {"recorder", 1}, {"channel", 0}, {"on", true}},
         range,
         5000,
         vendor::errStreamRefused},
        {"live, channel the recorder lacks", true, 16, nullptr, range, 5000, vendor::errBadArgument},
        {"playback, end before start", false, 0, nullptr, backwards, 5000, vendor::errBadArgument},
        {"live, negative channel", true, -1, nullptr, range, 5000, vendor::errBadArgument},
        {"live, stalled recorder",
         true,
         0,
         {{"fault", "stall"}, {"recorder", 1}, {"channel", 0}, {"on", true}},
         range,
         300,
         vendor::errTimeout},
    };
    // All cases share the one login made above, so no failed open may damage the session for the
    // cases after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(control({{"reset", true}}));
        if (!c.fault.is_null()) {
            ASSERT_TRUE(control(c.fault));
        }
        sdk.setConnectTime(c.waitMs, 1);
        auto& live = newSink<LiveSink>();
        auto& playback = newSink<PlaybackSink>();
        // Both helpers give 0 on failure and make no further library call, so the error read below
        // is the one from opening the stream.
        const int64_t handle = c.live ? startLive(session, c.channel, subStream, live)
                                      : startPlayback(session, c.channel, c.range, playback);
        EXPECT_EQ(handle, 0);
        EXPECT_EQ(sdk.lastError(), c.expected);
    }
    // Puts back the longer time limit after the 300 ms case and clears the fault. Channel 0,
    // refused and stalled before, must then open on the same login.
    sdk.setConnectTime(5000, 1);
    ASSERT_TRUE(control({{"reset", true}}));
    auto& sink = newSink<LiveSink>();
    EXPECT_GT(startLive(session, 0, subStream, sink), 0);
}

// ---------------------------------------------------------------------------
// Recorded streams

TEST_F(NetsdkPlayback, RangeArrivesWholeWithRisingPositions) {
    const int64_t session = login();
    ASSERT_GT(session, 0);
    const int seconds = 5;
    const Range range = yesterdayAtTen(seconds);
    auto& sink = newSink<PlaybackSink>();
    const int64_t handle = startPlayback(session, 2, range, sink);
    ASSERT_GT(handle, 0);
    // Waits for either ending, since `finished` is set by an error too; the check of the last
    // position below tells them apart.
    ASSERT_TRUE(eventually([&] { return sink.hasFinished(); }));
    EXPECT_EQ(sdk.stopPlayBack(handle), 1);

    std::lock_guard lock(sink.mutex);
    EXPECT_EQ(sink.thread.rfind("netsdk-pb-", 0), 0u) << sink.thread;
    EXPECT_EQ(sink.oddArguments, 0);
    for (int64_t h : sink.handles)
        ASSERT_EQ(h, handle);
    ASSERT_FALSE(sink.blocks.empty());
    const auto header = wire::parseHeaderBlock(sink.blocks[0].data(), sink.blocks[0].size());
    ASSERT_TRUE(header);
    EXPECT_EQ(header->width, mainWidth);
    EXPECT_EQ(header->height, mainHeight);
    // Exact, so a lost and a repeated packet both fail. If the header says 25 frames per second,
    // five seconds make 125 packets; with the header that is 126 blocks, below the 200 the sink
    // keeps, so the loop then sees them all.
    EXPECT_EQ(sink.packets, seconds * header->fps);
    for (size_t i = 1; i < sink.blocks.size(); ++i) {
        const auto packet = parsePacket(sink.blocks[i]);
        ASSERT_TRUE(packet) << "block " << i;
        EXPECT_TRUE(i > 1 || packet->keyFrame);
        // The range is half open: a packet may carry the start time itself, but none may carry the
        // end time.
        EXPECT_GE(packet->timestamp, range.startMs);
        EXPECT_LT(packet->timestamp, range.endMs);
    }

    ASSERT_GE(sink.positions.size(), 2u);
    // The last report keeps the total of the range and has the end marker in place of the
    // progress.
    EXPECT_EQ(sink.positions.back(), std::make_pair(uint32_t(seconds), vendor::positionEnd));
    uint32_t last = 0;
    // Leaves out the last entry, whose second number is a marker and not a progress. Equal
    // neighbours are allowed, but the final progress must be the full 5, so the library has to
    // report the whole range as delivered before it reports the end.
    for (size_t i = 0; i + 1 < sink.positions.size(); ++i) {
        EXPECT_EQ(sink.positions[i].first, uint32_t(seconds));
        EXPECT_GE(sink.positions[i].second, last);
        last = sink.positions[i].second;
    }
    EXPECT_EQ(last, uint32_t(seconds));
}

TEST_F(NetsdkPlayback, RefusedBlocksAreOfferedAgainUntilTakenAndNoneIsLost) {
    const int64_t session = login();
    ASSERT_GT(session, 0);
    const int seconds = 5;
    auto& sink = newSink<PlaybackSink>();
    // The header is held for a while, long enough for the recorder to run into
    // a full socket, then each of the next blocks is turned down once.
    sink.refusalsFor = [](size_t index) { return index == 0 ? 20 : index <= 30 ? 1 : 0; };
    const int64_t handle = startPlayback(session, 3, yesterdayAtTen(seconds), sink);
    ASSERT_GT(handle, 0);
    ASSERT_TRUE(eventually([&] { return sink.hasFinished(); }));
    EXPECT_EQ(sdk.stopPlayBack(handle), 1);

    std::lock_guard lock(sink.mutex);
    // Twenty refusals of the header and one for each of the blocks 1 to 30 make 50. Fewer would
    // mean that a block was not offered again or that the stream ended early.
    EXPECT_EQ(sink.refusals, 50);
    EXPECT_EQ(sink.changedOnReoffer, 0);
    const auto header = wire::parseHeaderBlock(sink.blocks[0].data(), sink.blocks[0].size());
    ASSERT_TRUE(header);
    // The same exact count as for a playback without refusals, so turning a block down neither
    // loses it nor has it delivered twice.
    EXPECT_EQ(sink.packets, seconds * header->fps);
    ASSERT_FALSE(sink.positions.empty());
    EXPECT_EQ(sink.positions.back().second, vendor::positionEnd);
}

TEST_F(NetsdkPlayback, FailedOrDroppedPlaybackEndsWithPositionError) {
    const int64_t session = login();
    ASSERT_GT(session, 0);
    struct Case {
        const char* name;
        json fault;
        int seconds;
    };
    const Case cases[] = {
        {"recorder reports an error",
         {{"fault", "playback_error"}, {"recorder", 1}, {"channel", 4}, {"on", true}},
         5},
        {"connection dropped",
         {{"fault", "close_after"}, {"recorder", 1}, {"channel", 4}, {"seconds", 1}},
         3600},
    };
    // In both cases the playback opens normally and breaks afterwards, so the failure reaches the
    // application through the position callback and not through a zero handle.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(control({{"reset", true}}));
        ASSERT_TRUE(control(c.fault));
        auto& sink = newSink<PlaybackSink>();
        const int64_t handle = startPlayback(session, 4, yesterdayAtTen(c.seconds), sink);
        ASSERT_GT(handle, 0);
        ASSERT_TRUE(eventually([&] { return sink.hasFinished(); }));
        // Waits for anything that might follow the error, because the error must still be the last
        // position. The stop after it must answer 1: a failed playback keeps its handle until it
        // is stopped.
        settle();
        EXPECT_EQ(sdk.stopPlayBack(handle), 1);
        std::lock_guard lock(sink.mutex);
        EXPECT_EQ(sink.positions.back().second, vendor::positionError);
        for (size_t i = 0; i + 1 < sink.positions.size(); ++i)
            EXPECT_LE(sink.positions[i].second, uint32_t(c.seconds));
    }
}

TEST_F(NetsdkPlayback, ControlsWorkOnPlaybacksOnly) {
    const int64_t session = login();
    ASSERT_GT(session, 0);
    auto& recorded = newSink<PlaybackSink>();
    // The hour-long range is meant to keep the playback open for all the steps below. The live
    // stream uses the same channel, so only the kind of the handle sets the two apart.
    const int64_t playback = startPlayback(session, 6, yesterdayAtTen(3600), recorded);
    ASSERT_GT(playback, 0);
    auto& liveSink = newSink<LiveSink>();
    const int64_t live = startLive(session, 6, subStream, liveSink);
    ASSERT_GT(live, 0);

    const std::pair<const char*, std::function<int32_t(int64_t)>> controls[] = {
        {"pause", [](int64_t h) { return sdk.pause(h, 1); }},
        {"resume", [](int64_t h) { return sdk.pause(h, 0); }},
        {"speed factor", [](int64_t h) { return sdk.speedEx(h, 1.5); }},
        {"speed level", [](int64_t h) { return sdk.speed(h, 2); }},
        {"normal", [](int64_t h) { return sdk.normal(h); }},
        {"fast", [](int64_t h) { return sdk.fast(h); }},
        {"slow", [](int64_t h) { return sdk.slow(h); }},
    };
    for (const auto& [name, control] : controls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(control(playback), 1);
        // A live stream, a login, zero and a number never handed out must all be refused in the
        // same way.
        for (const int64_t notPlayback : {live, session, int64_t{0}, int64_t{987654321}}) {
            EXPECT_EQ(control(notPlayback), 0) << notPlayback;
            EXPECT_EQ(sdk.lastError(), vendor::errUnknownHandle);
        }
    }

    // What the recorder is told, step by step.
    const std::pair<std::function<int32_t()>, int> steps[] = {
        {[&] { return sdk.speed(playback, 2); }, 400}, {[&] { return sdk.fast(playback); }, 800},
        {[&] { return sdk.fast(playback); }, 1600},    {[&] { return sdk.fast(playback); }, 1600},
        {[&] { return sdk.slow(playback); }, 800},     {[&] { return sdk.normal(playback); }, 100},
        {[&] { return sdk.slow(playback); }, 50},      {[&] { return sdk.slow(playback); }, 25},
        {[&] { return sdk.slow(playback); }, 25},      {[&] { return sdk.speedEx(playback, 0.75); }, 75},
        {[&] { return sdk.speed(playback, -1); }, 50}, {[&] { return sdk.speed(playback, 5); }, 3200},
        {[&] { return sdk.speed(playback, 0); }, 100}, {[&] { return sdk.speedEx(playback, 2.004); }, 200},
    };
    // The numbers are percent of normal speed. Level n means 100 times 2 to the power n, so 2
    // gives 400 and -1 gives 50. Fast doubles and slow halves the current value, but they stop at
    // 1600 and 25, as the repeated steps show, while level 5 still reaches 3200. A factor is
    // rounded to whole percent: 2.004 gives 200. The first step sets an absolute level, so
    // whatever the calls above left behind does not matter.
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        ASSERT_EQ(steps[i].first(), 1);
        const json expected = json::array({steps[i].second});
        // A control that answers 1 need not have reached the recorder yet, so its speed is polled.
        // The order of the steps matters, because fast and slow build on the step before.
        EXPECT_TRUE(eventually([&] { return playbackSpeeds(6) == expected; })) << playbackSpeeds(6);
    }

    for (const auto& [name, nonsense] :
         std::initializer_list<std::pair<const char*, std::function<int32_t()>>>{
             {"level above the table", [&] { return sdk.speed(playback, 6); }},
             {"level below the table", [&] { return sdk.speed(playback, -2); }},
             {"zero factor", [&] { return sdk.speedEx(playback, 0.0); }},
             {"negative factor", [&] { return sdk.speedEx(playback, -1.0); }},
             {"not a number", [&] { return sdk.speedEx(playback, std::nan("")); }},
         }) {
        SCOPED_TRACE(name);
        EXPECT_EQ(nonsense(), 0);
        EXPECT_EQ(sdk.lastError(), vendor::errBadArgument);
    }
    // The last valid step left 200 percent. That fast now gives 400 proves that none of the
    // rejected values changed the stored speed.
    EXPECT_EQ(sdk.fast(playback), 1);
    EXPECT_TRUE(eventually([&] { return playbackSpeeds(6) == json::array({400}); })) << playbackSpeeds(6);
}

// ---------------------------------------------------------------------------
// PTZ

TEST_F(NetsdkPtz, AnswersWhetherTheRecorderCarriedItOut) {
    const int64_t session = login();
    ASSERT_GT(session, 0);
    struct Case {
        const char* name;
        int channel;
        int command;
        int p2;
        int stop;
        int32_t expected;
    };
    const Case cases[] = {
        {"right on a PTZ camera", 0, vendor::ptzRight, 4, 0, 1},
        {"stop moving", 0, vendor::ptzRight, 4, 1, 1},
        {"zoom on the other PTZ camera", 4, vendor::ptzZoomIn, 2, 0, 1},
        {"preset", 0, vendor::ptzPresetGoto, 3, 0, 1},
        {"fixed camera", 1, vendor::ptzUp, 4, 0, 0},
        {"channel the recorder lacks", 40, vendor::ptzUp, 4, 0, 0},
        {"negative channel", -1, vendor::ptzUp, 4, 0, 0},
    };
    // A fixed camera and a channel that does not exist fail alike, with errBadArgument. The error
    // is read only after a failure, since a success leaves an older one standing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sdk.ptz(session, c.channel, c.command, 0, c.p2, 0, c.stop), c.expected);
        if (!c.expected) {
            EXPECT_EQ(sdk.lastError(), vendor::errBadArgument);
        }
    }
    // Handles are handed out in rising order, so one far above the current login belongs to
    // nothing.
    EXPECT_EQ(sdk.ptz(session + 1000, 0, vendor::ptzUp, 0, 1, 0, 0), 0);
    EXPECT_EQ(sdk.lastError(), vendor::errUnknownHandle);
}

TEST_F(NetsdkPtz, ConcurrentRequestsEachGetTheirOwnAnswer) {
    const int64_t session = login();
    ASSERT_GT(session, 0);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    // Eight threads send 25 requests each, 200 in all, over the same login, so answers have to
    // find their way back to the thread that asked.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                // Alternating cameras with and without PTZ makes a swapped answer visible.
                const bool ptzCamera = (i + t) % 2 == 0;
                // Channel 0 must answer 1 and channel 1 must answer 0. Threads with even and odd
                // numbers begin on opposite cameras, so both kinds of request are likely to be in
                // flight together. Every third request is a stop, which must get the same answers.
                const int32_t ok = sdk.ptz(session, ptzCamera ? 0 : 1, vendor::ptzLeft, 0, 2, 0, i % 3 == 0);
                if (ok != (ptzCamera ? 1 : 0))
                    ++wrong;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong, 0);
}

// ---------------------------------------------------------------------------
// Sessions, handles, callbacks

TEST_F(NetsdkSession, LogoutStopsTheStreamsOfThatLoginOnly) {
    // The two passwords lead to different recorders, and the surviving stream uses the same
    // channel number as the ones that end, so streams must be told apart by their login and not by
    // their channel.
    const int64_t leaving = login();
    const int64_t staying = login(tdPassword);
    ASSERT_GT(leaving, 0);
    ASSERT_GT(staying, 0);
    auto& leavingLive = newSink<LiveSink>();
    auto& leavingPlayback = newSink<PlaybackSink>();
    auto& stayingLive = newSink<LiveSink>();
    const int64_t live = startLive(leaving, 5, subStream, leavingLive);
    const int64_t playback = startPlayback(leaving, 5, yesterdayAtTen(3600), leavingPlayback);
    const int64_t other = startLive(staying, 5, subStream, stayingLive);
    ASSERT_GT(live, 0);
    ASSERT_GT(playback, 0);
    ASSERT_GT(other, 0);
    // Logging out is a real test only while data flows, so all three streams have to be delivering
    // first.
    ASSERT_TRUE(eventually([&] {
        return leavingLive.count() >= 5 && leavingPlayback.takenCount() >= 5 && stayingLive.count() >= 5;
    }));

    ASSERT_EQ(sdk.logout(leaving), 1);
    leavingLive.closed = true;
    leavingPlayback.closed = true;
    const size_t before = stayingLive.count();
    // Ten more calls show that the other login's stream goes on, and the time they take lets late
    // calls to the closed sinks arrive before their counters are checked.
    EXPECT_TRUE(eventually([&] { return stayingLive.count() >= before + 10; }));
    EXPECT_EQ(leavingLive.callsAfterClose, 0);
    EXPECT_EQ(leavingPlayback.callsAfterClose, 0);

    // Logging out releases the handles of the streams along with the login, so stopping them
    // afterwards is an error and not a second success.
    const std::pair<const char*, std::function<int64_t()>> gone[] = {
        {"stop live", [&] { return sdk.stopRealPlay(live); }},
        {"stop playback", [&] { return sdk.stopPlayBack(playback); }},
        {"logout again", [&] { return sdk.logout(leaving); }},
        {"open on the old login", [&] { return sdk.realPlay(leaving, 0, nullptr, subStream); }},
    };
    for (const auto& [name, call] : gone) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call(), 0);
        EXPECT_EQ(sdk.lastError(), vendor::errUnknownHandle);
    }
    EXPECT_EQ(sdk.stopRealPlay(other), 1);
    EXPECT_EQ(sdk.logout(staying), 1);
}

TEST_F(NetsdkSession, RecorderGoingAwayIsReportedThroughTheDisconnectCallback) {
    auto& disconnects = newSink<Disconnects>();
    // The fixture has already initialised the library without a callback, so this second init must
    // still install the one given here. The address of the sink travels as an integer, as with the
    // streams.
    ASSERT_EQ(sdk.init(&Disconnects::onDisconnect, reinterpret_cast<int64_t>(&disconnects)), 1);

    // Our own logout is not a disconnection.
    ASSERT_EQ(sdk.logout(login()), 1);

    // Uses a simulator of its own, because the shared one has to live on for the other tests.
    SimProcess doomed;
    ASSERT_TRUE(doomed.start(KALVOR_BIN_DIR "/kalvor-recsim", recsimArgs())) << doomed.error();
    const int port = std::stoi(doomed.firstLine());
    const int64_t session = loginTo(port, q1Password);
    ASSERT_GT(session, 0);
    auto& sink = newSink<PlaybackSink>();
    const int64_t playback = startPlayback(session, 0, yesterdayAtTen(3600), sink);
    ASSERT_GT(playback, 0);
    ASSERT_TRUE(eventually([&] { return sink.takenCount() >= 5; }));

    doomed.stop();
    // Losing the recorder shows up in two places, the disconnect callback for the login and the
    // position callback for the playback. Both are awaited, since their order is not fixed here.
    ASSERT_TRUE(eventually([&] { return disconnects.count() >= 1 && sink.hasFinished(); }));
    settle();
    {
        std::lock_guard lock(disconnects.mutex);
        // Exactly one entry after the extra wait rules out repeated reports, and also one caused
        // by the earlier logout.
        ASSERT_EQ(disconnects.seen.size(), 1u);
        EXPECT_EQ(disconnects.seen[0].login, session);
        EXPECT_EQ(disconnects.seen[0].address, "127.0.0.1");
        EXPECT_EQ(disconnects.seen[0].port, port);
    }
    {
        std::lock_guard lock(sink.mutex);
        EXPECT_EQ(sink.positions.back().second, vendor::positionError);
    }
    // The handle stays until the application lets go of it.
    EXPECT_EQ(sdk.ptz(session, 0, vendor::ptzUp, 0, 1, 0, 0), 0);
    // A lost connection has an error of its own, different from that of an unknown handle, because
    // the login handle is still valid. Stopping the playback and logging out must therefore
    // succeed below.
    EXPECT_EQ(sdk.lastError(), vendor::errConnectionLost);
    EXPECT_EQ(sdk.stopPlayBack(playback), 1);
    EXPECT_EQ(sdk.logout(session), 1);
}

TEST_F(NetsdkHandles, UnknownHandlesAreErrorsEverywhere) {
    const int64_t session = login();
    ASSERT_GT(session, 0);
    auto& liveSink = newSink<LiveSink>();
    auto& playbackSink = newSink<PlaybackSink>();
    const int64_t live = startLive(session, 7, subStream, liveSink);
    const int64_t playback = startPlayback(session, 7, yesterdayAtTen(3600), playbackSink);
    ASSERT_GT(live, 0);
    ASSERT_GT(playback, 0);
    // Valid times, so the handle is the only thing wrong with the playback call and the expected
    // error can come from nothing else.
    vendor::NetTime start = yesterdayAtTen(5).start;
    vendor::NetTime end = yesterdayAtTen(5).end;

    struct Call {
        const char* name;
        std::function<int64_t(int64_t)> call;
        std::vector<int64_t> wrongKinds; // real handles of another kind
    };
    const std::vector<int64_t> streams = {live, playback};
    const Call calls[] = {
        {"logout", [](int64_t h) { return sdk.logout(h); }, streams},
        {"real play", [](int64_t h) { return sdk.realPlay(h, 0, nullptr, 0); }, streams},
        {"playback",
         [&](int64_t h) { return sdk.playBack(h, 0, &start, &end, nullptr, nullptr, 0, nullptr, 0); },
         streams},
        {"device mode", [](int64_t h) { return sdk.setDeviceMode(h, 1, nullptr); }, streams},
        {"ptz", [](int64_t h) { return sdk.ptz(h, 0, vendor::ptzUp, 0, 1, 0, 0); }, streams},
        {"stop real play", [](int64_t h) { return sdk.stopRealPlay(h); }, {session, playback}},
        {"real data callback",
         [](int64_t h) { return sdk.setRealDataCallback(h, nullptr, 0, 0); },
         {session, playback}},
        {"stop playback", [](int64_t h) { return sdk.stopPlayBack(h); }, {session, live}},
        {"pause", [](int64_t h) { return sdk.pause(h, 1); }, {session, live}},
        {"speed", [](int64_t h) { return sdk.speed(h, 1); }, {session, live}},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.name);
        // Zero, negative, unused and extreme values are tried together with real handles of the
        // wrong kind, so a lookup by number alone, without the kind, would be noticed.
        std::vector<int64_t> handles = {0, -1, 987654321, std::numeric_limits<int64_t>::min(),
                                        std::numeric_limits<int64_t>::max()};
        handles.insert(handles.end(), c.wrongKinds.begin(), c.wrongKinds.end());
        for (const int64_t h : handles) {
            EXPECT_EQ(c.call(h), 0) << h;
            EXPECT_EQ(sdk.lastError(), vendor::errUnknownHandle) << h;
        }
    }

    // None of that touched the real ones.
    int mode = 1;
    EXPECT_EQ(sdk.setDeviceMode(session, 2, &mode), 1);
    // Among the calls above were ones that remove a callback, log out or stop. New live data, and
    // stops and a logout that each answer 1, show that none of them hit a real handle by mistake.
    const size_t seen = liveSink.count();
    EXPECT_TRUE(eventually([&] { return liveSink.count() > seen; }));
    EXPECT_EQ(sdk.stopRealPlay(live), 1);
    EXPECT_EQ(sdk.stopPlayBack(playback), 1);
    EXPECT_EQ(sdk.logout(session), 1);
}

TEST_F(NetsdkSession, StopsAndLogoutsFromInsideCallbacksReturn) {
    struct Case {
        const char* name;
        bool live;
        bool fromPosition;
        // From inside the callback, given the login and the stream.
        std::function<int32_t(int64_t login, int64_t stream)> action;
        bool streamSurvives;
    };
    const Case cases[] = {
        {"live stops itself", true, false, [](int64_t, int64_t s) { return sdk.stopRealPlay(s); }, false},
        {"live removes its callback", true, false,
         [](int64_t, int64_t s) { return sdk.setRealDataCallback(s, nullptr, 0, 0); }, true},
        {"live logs out", true, false, [](int64_t l, int64_t) { return sdk.logout(l); }, false},
        {"playback data stops itself", false, false, [](int64_t, int64_t s) { return sdk.stopPlayBack(s); },
         false},
        {"playback position logs out", false, true, [](int64_t l, int64_t) { return sdk.logout(l); }, false},
        {"live cleans the library up", true, false,
         [](int64_t, int64_t) {
             sdk.cleanup();
             return 1;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case ends with a cleanup, and one even cleans up inside a callback, so every round
        // needs its own init. In the first round this repeats the fixture's init, which is
        // allowed.
        ASSERT_EQ(sdk.init(nullptr, 0), 1);
        const int64_t session = login();
        ASSERT_GT(session, 0);
        auto& sink = newSink<ReentrantSink>();
        sink.fromPosition = c.fromPosition;
        // Captures the case and the session by reference. Both live until the end of the round,
        // after the cleanup, and the action is in place before the sink is registered.
        sink.action = [&](int64_t stream) { return c.action(session, stream); };
        int64_t handle = 0;
        if (c.live) {
            // Opened by hand instead of with `startLive`, which accepts only a LiveSink.
            handle = sdk.realPlay(session, 8, nullptr, subStream);
            ASSERT_GT(handle, 0);
            ASSERT_EQ(
                sdk.setRealDataCallback(handle, &ReentrantSink::onLive, reinterpret_cast<int64_t>(&sink), 0),
                1);
        } else {
            vendor::NetTime start = yesterdayAtTen(3600).start;
            vendor::NetTime end = yesterdayAtTen(3600).end;
            handle = sdk.playBack(session, 8, &start, &end, nullptr, &ReentrantSink::onPosition,
                                  reinterpret_cast<int64_t>(&sink), &ReentrantSink::onPlaybackData,
                                  reinterpret_cast<int64_t>(&sink));
            ASSERT_GT(handle, 0);
        }
        // `acted` is set only when the call inside the callback has returned, so a library that
        // waits there for its own thread fails by running into the time limit.
        ASSERT_TRUE(eventually([&] { return sink.acted.load(); }));
        EXPECT_EQ(sink.result, 1);
        settle();
        EXPECT_EQ(sink.callsAfter, 0);
        const int32_t stopped = c.live ? sdk.stopRealPlay(handle) : sdk.stopPlayBack(handle);
        // Only removing the callback leaves the stream open, so only then does the stop answer 1.
        // After a stop, logout or cleanup from inside the callback the handle must already be
        // gone.
        EXPECT_EQ(stopped, c.streamSurvives ? 1 : 0);
        sdk.cleanup();
    }
}

TEST_F(NetsdkSession, QuickStartStopCyclesNeitherHangNorCrash) {
    const int64_t session = login();
    ASSERT_GT(session, 0);
    const Range range = yesterdayAtTen(3600);
    std::atomic<int> failures{0};
    // Each cycle opens a live and a recorded stream on one of four channels and stops both again.
    // Failures are counted atomically because two threads run this at the same time on one login.
    const auto cycles = [&](int first, int count) {
        for (int i = first; i < first + count; ++i) {
            auto& live = newSink<LiveSink>();
            auto& recorded = newSink<PlaybackSink>();
            const int64_t liveHandle = startLive(session, i % 4, subStream, live);
            const int64_t playbackHandle = startPlayback(session, i % 4, range, recorded);
            if (liveHandle <= 0 || playbackHandle <= 0) {
                ++failures;
                // One of the two may have opened although the other failed. Stopping both covers
                // either case, as a stop with handle 0 is merely refused.
                sdk.stopRealPlay(liveHandle);
                sdk.stopPlayBack(playbackHandle);
                continue;
            }
            // Half the cycles stop at once, half once data flows.
            if (i % 2 == 1 && !eventually([&] { return live.count() > 0 && recorded.takenCount() > 0; }))
                ++failures;
            if (sdk.stopRealPlay(liveHandle) != 1 || sdk.stopPlayBack(playbackHandle) != 1)
                ++failures;
        }
    };
    // The threads take the numbers 0 to 24 and 25 to 49. Channels follow from i % 4, so both
    // threads keep using the same four.
    std::thread other(cycles, 0, 25);
    cycles(25, 25);
    other.join();
    EXPECT_EQ(failures, 0);
    // The login must still carry a request and its answer after 50 cycles, so the streams have not
    // upset the connection they share.
    EXPECT_EQ(sdk.ptz(session, 0, vendor::ptzUp, 0, 1, 0, 1), 1);
}

} // namespace
