// A stand-in for vidrelay that records its calls and answers what the test
// set. Variants leave exports out: STUB_NO_STOP_LIVE_ASYNC,
// STUB_NO_STREAM_BYTES, STUB_NO_STREAM_STATE, STUB_NO_OUTPUT_SIZE,
// STUB_NO_HOLD_FRAME, STUB_NO_PTZ.

#include "joined_lines.h"
#include "stub_control.h"
#include "vidrelay.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// A gate lets a test stop a bridge call at a known point. Each call adds to entered and inFlight,
// then waits while held is set and permits is 0. A held gate uses up one permit per call, an open
// one uses none. After one hold and one release, the first call passes and brings permits from 1
// back to 0, and the second call stays waiting.
struct Gate {
    bool held = false;
    int permits = 0;
    int entered = 0;
    int inFlight = 0;
    // The highest inFlight seen. Waiting calls count too, so it stays at 1 only if no second call
    // came in before the first had left.
    int maxInFlight = 0;
};

// Created once and never destroyed: a call may still wait at a gate when the
// process ends.
struct State {
    std::mutex mutex;
    std::condition_variable changed;           // gate or counter changes; mutex
    std::vector<std::string> journal;          // mutex
    std::vector<std::string> threads;          // mutex
    std::map<std::string, long long> settings; // mutex
    // std::map keeps its nodes in place when others are added, so a Gate& stays good while a
    // waiter has let go of the mutex.
    std::map<std::string, Gate> gates;         // mutex; entries never erased, waiters hold references
    // Not under the mutex: only the address is handed out here, and it stays the same for the life
    // of the process.
    uint8_t pixels[64] = {};
};

State& state() {
    // The static local is initialised once even when several threads make the first call together.
    static State* s = new State;
    return *s;
}

// The journal tells a null pointer from an empty string: null without quotes against a pair of
// quotes.
std::string text(const char* value) {
    return value ? '"' + std::string(value) + '"' : std::string("null");
}

template <typename T> std::string text(T value) requires std::is_integral_v<T> {
    return std::to_string(value);
}

// Writes one journal line, for example bridge_ptz_logout(5). The fold over the comma operator runs
// left to right, so the arguments keep their order, and first holds back the separator before the
// first one.
template <typename... Args> void record(const char* function, Args... args) {
    std::string line = function;
    line += '(';
    bool first = true;
    ((line += (first ? "" : ", ") + text(args), first = false), ...);
    line += ')';
    // Linux thread names take at most 16 bytes with the terminator, so 32 is enough.
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    State& s = state();
    const std::lock_guard lock(s.mutex);
    // Both lists grow under the same lock, so line i of threads names the caller of line i of
    // journal.
    s.journal.push_back(line);
    s.threads.emplace_back(name);
}

// Takes the lock for this one lookup, so the caller must not hold the mutex already. A stored 0
// counts as set and wins over the fallback.
long long setting(const char* key, long long fallback) {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    const auto it = s.settings.find(key);
    return it == s.settings.end() ? fallback : it->second;
}

// Counts the call in before it waits, which is how stub_wait_entered can see a call that is still
// blocked. The wait lets go of the mutex, so the test can go on setting answers, reading the
// journal and releasing. Each pass must be paired with a leaveGate.
void passGate(const char* function) {
    State& s = state();
    std::unique_lock lock(s.mutex);
    Gate& gate = s.gates[function];
    ++gate.entered;
    ++gate.inFlight;
    gate.maxInFlight = std::max(gate.maxInFlight, gate.inFlight);
    s.changed.notify_all();
    // The condition is tested before sleeping, so an open gate or a permit given earlier lets the
    // call straight through.
    s.changed.wait(lock, [&] { return !gate.held || gate.permits > 0; });
    if (gate.held)
        --gate.permits;
}

// Nothing waits for inFlight to fall, so there is no notify here.
void leaveGate(const char* function) {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    --s.gates[function].inFlight;
}

} // namespace

// Gates are overwritten where they stand and not erased, because a blocked call still holds a
// reference to its gate. The fresh value has held false, so the notify sends the waiting calls on.
STUB_EXPORT void stub_reset() {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    s.journal.clear();
    s.threads.clear();
    s.settings.clear();
    for (auto& [name, gate] : s.gates)
        gate = Gate{};
    s.changed.notify_all();
}

STUB_EXPORT void stub_set(const char* key, long long value) {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    s.settings[key] = value;
}

// A dot in the key selects a gate counter: "bridge_start_live.entered" splits into the gate
// bridge_start_live and the counter entered. A key without a dot is looked up in the settings.
STUB_EXPORT long long stub_get(const char* key) {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    const std::string name = key;
    const size_t dot = name.find('.');
    if (dot != std::string::npos) {
        // find instead of operator[], so that asking about a gate does not create one.
        const auto gate = s.gates.find(name.substr(0, dot));
        if (gate == s.gates.end())
            return 0;
        const std::string counter = name.substr(dot + 1);
        if (counter == "entered")
            return gate->second.entered;
        if (counter == "max_in_flight")
            return gate->second.maxInFlight;
        return 0;
    }
    const auto it = s.settings.find(name);
    return it == s.settings.end() ? 0 : it->second;
}

STUB_EXPORT int stub_journal(char* buffer, int size) {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    return copyJoinedLines(s.journal, buffer, size);
}

STUB_EXPORT int stub_journal_threads(char* buffer, int size) {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    return copyJoinedLines(s.threads, buffer, size);
}

STUB_EXPORT void stub_hold(const char* function) {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    // Only the flag changes. Permits from earlier releases stay and let that many calls pass.
    s.gates[function].held = true;
}

STUB_EXPORT void stub_release(const char* function) {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    ++s.gates[function].permits;
    // One condition variable serves the waiters of each gate and also stub_wait_entered.
    // notify_one could wake a thread whose condition is still false and leave the right one
    // asleep.
    s.changed.notify_all();
}

STUB_EXPORT int stub_wait_entered(const char* function, int count, int timeoutMs) {
    State& s = state();
    std::unique_lock lock(s.mutex);
    // operator[] creates the gate if no call has come yet, so a test may start waiting before the
    // first call. The count runs from the last stub_reset, not from the start of this wait.
    const Gate& gate = s.gates[function];
    return s.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return gate.entered >= count; })
               ? 1
               : 0;
}

STUB_EXPORT uint8_t* stub_pixels() {
    return state().pixels;
}

BRIDGE_EXPORT int32_t bridge_init() {
    record("bridge_init");
    return static_cast<int32_t>(setting("bridge_init", 1));
}

BRIDGE_EXPORT void bridge_cleanup() {
    record("bridge_cleanup");
}

// The last error is a single setting shared by all threads, so a start on one thread replaces what
// another would read.
BRIDGE_EXPORT int32_t bridge_get_last_error() {
    record("bridge_get_last_error");
    return static_cast<int32_t>(setting("bridge_get_last_error", 0));
}

// Journals first, then waits at the gate, and sets the last error only once it is through. While a
// start is held, the last error is therefore still whatever the test set. With starts one at a
// time and no answer set, the third start returns 3 and leaves its own channel as the last error.
BRIDGE_EXPORT int64_t bridge_start_live(const char* address, int32_t port, const char* user,
                                        const char* password, int32_t channel, int32_t streamType) {
    record("bridge_start_live", address, port, user, password, channel, streamType);
    passGate("bridge_start_live");
    leaveGate("bridge_start_live");
    State& s = state();
    const std::lock_guard lock(s.mutex);
    s.settings["bridge_get_last_error"] = channel;
    const auto answer = s.settings.find("bridge_start_live");
    return answer == s.settings.end() ? s.gates["bridge_start_live"].entered : answer->second;
}

BRIDGE_EXPORT void bridge_stop_live(int64_t streamId) {
    record("bridge_stop_live", streamId);
}

#ifndef STUB_NO_STOP_LIVE_ASYNC
// A build that defines the macro lacks the symbol altogether, so looking it up by name fails as it
// would with a library that does not have it.
BRIDGE_EXPORT void bridge_stop_live_async(int64_t streamId) {
    record("bridge_stop_live_async", streamId);
}
#endif

BRIDGE_EXPORT int32_t bridge_get_frame(int32_t streamId, int32_t* width, int32_t* height, uint8_t** pixels,
                                       int32_t* size) {
    record("bridge_get_frame", streamId);
    *width = static_cast<int32_t>(setting("frame_width", 0));
    *height = static_cast<int32_t>(setting("frame_height", 0));
    *pixels = state().pixels;
    *size = static_cast<int32_t>(setting("frame_size", 0));
    return static_cast<int32_t>(setting("bridge_get_frame", 0));
}

#ifndef STUB_NO_HOLD_FRAME
BRIDGE_EXPORT int32_t bridge_hold_frame(int32_t streamId, int32_t* width, int32_t* height, uint8_t** pixels,
                                        int32_t* size) {
    record("bridge_hold_frame", streamId);
    *width = static_cast<int32_t>(setting("frame_width", 0));
    *height = static_cast<int32_t>(setting("frame_height", 0));
    *pixels = state().pixels;
    *size = static_cast<int32_t>(setting("frame_size", 0));
    return static_cast<int32_t>(setting("bridge_hold_frame", 0));
}

// The journal names the pixels by whether they are the ones handed out.
BRIDGE_EXPORT int32_t bridge_release_frame(uint8_t* pixels) {
    record("bridge_release_frame", pixels == state().pixels ? "pixels" : "other");
    return 1;
}
#endif

#ifndef STUB_NO_STREAM_BYTES
BRIDGE_EXPORT uint64_t bridge_get_stream_bytes(int32_t streamId) {
    record("bridge_get_stream_bytes", streamId);
    return static_cast<uint64_t>(setting("bridge_get_stream_bytes", 0));
}
#endif

#ifndef STUB_NO_STREAM_STATE
BRIDGE_EXPORT int32_t bridge_get_stream_state(int32_t streamId) {
    record("bridge_get_stream_state", streamId);
    return static_cast<int32_t>(setting("bridge_get_stream_state", 0));
}
#endif

#ifndef STUB_NO_OUTPUT_SIZE
BRIDGE_EXPORT int32_t bridge_set_live_output_size(int32_t streamId, int32_t width, int32_t height) {
    record("bridge_set_live_output_size", streamId, width, height);
    return static_cast<int32_t>(setting("bridge_set_live_output_size", 1));
}
#endif

BRIDGE_EXPORT int64_t bridge_start_playback(const char* address, int32_t port, const char* user,
                                            const char* password, int32_t channel, int32_t startYear,
                                            int32_t startMonth, int32_t startDay, int32_t startHour,
                                            int32_t startMinute, int32_t startSecond, int32_t endYear,
                                            int32_t endMonth, int32_t endDay, int32_t endHour,
                                            int32_t endMinute, int32_t endSecond) {
    record("bridge_start_playback", address, port, user, password, channel, startYear, startMonth, startDay,
           startHour, startMinute, startSecond, endYear, endMonth, endDay, endHour, endMinute, endSecond);
    // Returned without a cast, as the stream id is 64 bits wide here.
    return setting("bridge_start_playback", 0);
}

BRIDGE_EXPORT void bridge_stop_playback(int64_t streamId) {
    record("bridge_stop_playback", streamId);
}

BRIDGE_EXPORT int32_t bridge_playback_pause(int32_t streamId, int32_t pause) {
    record("bridge_playback_pause", streamId, pause);
    return static_cast<int32_t>(setting("bridge_playback_pause", 0));
}

BRIDGE_EXPORT int32_t bridge_playback_speed(int32_t streamId, int32_t speed) {
    record("bridge_playback_speed", streamId, speed);
    return static_cast<int32_t>(setting("bridge_playback_speed", 0));
}

BRIDGE_EXPORT int32_t bridge_get_playback_pos(int32_t streamId) {
    record("bridge_get_playback_pos", streamId);
    return static_cast<int32_t>(setting("bridge_get_playback_pos", 0));
}

// Has a gate like bridge_start_live but leaves the last error alone. The answer is looked up after
// the gate, so a test can still set it while the login is held.
BRIDGE_EXPORT int64_t bridge_ptz_login(const char* address, int32_t port, const char* user,
                                       const char* password) {
    record("bridge_ptz_login", address, port, user, password);
    passGate("bridge_ptz_login");
    leaveGate("bridge_ptz_login");
    return setting("bridge_ptz_login", 0);
}

#ifndef STUB_NO_PTZ
BRIDGE_EXPORT int32_t bridge_ptz(int64_t loginHandle, int32_t channel, int32_t command, int32_t speed,
                                 int32_t stop, int32_t preset) {
    record("bridge_ptz", loginHandle, channel, command, speed, stop, preset);
    return static_cast<int32_t>(setting("bridge_ptz", 0));
}
#endif

BRIDGE_EXPORT void bridge_ptz_logout(int64_t loginHandle) {
    record("bridge_ptz_logout", loginHandle);
}
