/*
 * Keeps one process-wide record of journal, settings, open resources and registered callbacks, and
 * delivers data to those callbacks on the calling thread. Library calls enter through the
 * recording, setting and open/close functions; tests enter through the feed functions, which look
 * a callback up, copy it and call it with no look-up lock held. One mutex guards the books, a
 * second lock the callback tables, and a third makes a close wait for running deliveries. Where
 * both callback locks are needed, inFlight is taken before callbacksMutex, and the books' mutex is
 * not held while callbacks run or are awaited.
 */
#include "joined_lines.h"
#include "mock_control.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif
#include <shared_mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// A null callback stands for "nothing registered", so a failed look-up and a default-constructed
// target are handled alike.
struct LiveCallback {
    vendor::RealDataCallback callback = nullptr;
    int64_t user = 0;
};

// Either callback may be null without the other: feeding data checks only data, reporting a
// position only position.
struct PlaybackCallbacks {
    vendor::PositionCallback position = nullptr;
    int64_t positionUser = 0;
    vendor::PlaybackDataCallback data = nullptr;
    int64_t dataUser = 0;
};

struct DecodeCallback {
    vendor::DecodeCallback callback = nullptr;
    void* user = nullptr;
};

struct State {
    std::mutex mutex;
    std::vector<std::string> journal;            // guarded by mutex
    // Parallel to journal: entry i names the thread that wrote journal line i, so the two must
    // grow and be cleared together.
    std::vector<std::string> threads;            // guarded by mutex
    std::vector<std::string> misuse;             // guarded by mutex
    std::map<std::string, long long> settings;   // guarded by mutex
    std::map<std::string, long long> remembered; // guarded by mutex
    // Keyed by kind and id, with the number of opens as the value. An entry exists only while its
    // count is above zero, so the presence of the key means open.
    std::map<std::pair<int, int64_t>, int> open; // guarded by mutex
    int64_t nextHandle = 1000;                   // guarded by mutex
    int32_t nextPort = 1;                        // guarded by mutex

    // A lock of its own: the threads that deliver data meet the threads that
    // call the libraries only when a callback is registered or dropped, as
    // with a real library. Sharing the journal's lock would order every
    // delivery after every call and hide the bridge's own races from TSan.
    std::shared_mutex callbacksMutex;     // shared for look-ups, so deliveries do not order each other
    std::map<int64_t, LiveCallback> live; // guarded by callbacksMutex
    std::map<int64_t, PlaybackCallbacks> playback;                     // guarded by callbacksMutex
    std::map<int32_t, DecodeCallback> decode;                          // guarded by callbacksMutex
    vendor::DisconnectCallback disconnect = nullptr;                   // guarded by callbacksMutex
    int64_t disconnectUser = 0;                                        // guarded by callbacksMutex
    std::map<int64_t, std::pair<std::string, int32_t>> loginAddresses; // guarded by callbacksMutex
    std::atomic<int32_t> lastError{0};

    // Held shared while a callback runs and exclusively while one is dropped:
    // once a stop returns, the bridge may free what the callback points at, as
    // a real recorder library allows.
    std::shared_mutex inFlight;
};

// Callbacks running on this thread: a stop from inside one of them must not
// wait for it to finish.
thread_local int callbackDepth = 0;

struct InCallback {
    InCallback() { ++callbackDepth; }
    ~InCallback() { --callbackDepth; }
};

// The local static is initialised exactly once, even when two threads make the first call
// together.
State& state() {
    static State* instance = new State; // outlives every thread that may still call in at exit
    return *instance;
}

// Lines longer than 1023 characters are cut. The caller starts and ends the argument list.
std::string format(const char* pattern, va_list args) {
    char line[1024];
    std::vsnprintf(line, sizeof line, pattern, args);
    return line;
}

// Must run on the thread being named, since it asks about the current one.
std::string threadName() {
#ifdef _WIN32
    // The bridge names its threads with SetThreadDescription, which exists
    // from Windows 10 on.
    using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    const auto getDescription = reinterpret_cast<GetDescription>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    // GetThreadDescription is looked up at run time because older systems lack it; there, and on
    // failure, the name is empty. The string it returns is allocated for the caller, hence the
    // LocalFree below.
    PWSTR description = nullptr;
    if (!getDescription || FAILED(getDescription(GetCurrentThread(), &description)) || !description)
        return {};
    char name[64] = {};
    WideCharToMultiByte(CP_UTF8, 0, description, -1, name, sizeof name, nullptr, nullptr);
    LocalFree(description);
    return name;
#else
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
#endif
}

// The caller must hold s.mutex. Counts are summed, so one port opened twice counts as 2.
long long countOpen(const State& s, int kind) {
    long long n = 0;
    for (const auto& [key, count] : s.open)
        if (key.first == kind)
            n += count;
    return n;
}

// Removes the callbacks of a real-play, playback or port. Logins and streams return at once, so
// closing them never waits. Callers must hold neither s.mutex nor callbacksMutex.
void dropCallbacks(State& s, int kind, int64_t id) {
    if (kind != mockRealPlay && kind != mockPlayback && kind != mockPort) {
        return;
    }
    std::unique_lock wait(s.inFlight, std::defer_lock);
    // At depth above 0 this thread already holds inFlight shared through the feed function that
    // called it; asking for it exclusively would deadlock. The entry is still erased, so the next
    // delivery finds nothing.
    if (callbackDepth == 0) {
        wait.lock();
    }
    std::lock_guard lock(s.callbacksMutex);
    if (kind == mockRealPlay)
        s.live.erase(id);
    else if (kind == mockPlayback)
        s.playback.erase(id);
    else if (kind == mockPort)
        s.decode.erase(static_cast<int32_t>(id));
}

} // namespace

MOCK_EXPORT void mock_reset() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.journal.clear();
    s.threads.clear();
    s.misuse.clear();
    // The settings include counters such as fast_refusals, which go back to their defaults too.
    // The remembered last_ values and the handle and port counters are kept, so later handles
    // still differ from those already given out.
    s.settings.clear();
    s.lastError = 0;
}

MOCK_EXPORT void mock_clear_journal() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.journal.clear();
    s.threads.clear();
}

MOCK_EXPORT void mock_set(const char* key, long long value) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.settings[key] = value;
}

// Looks among the open counts first, then the remembered values, then the settings. A setting
// named like one of the earlier keys, such as "last_port" once a port was handed out, is therefore
// hidden.
MOCK_EXPORT long long mock_get(const char* key) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    const std::string k = key;
    static const std::map<std::string, int> openKinds = {{"open_logins", mockLogin},
                                                         {"open_realplays", mockRealPlay},
                                                         {"open_playbacks", mockPlayback},
                                                         {"open_ports", mockPort},
                                                         {"open_streams", mockStream}};
    if (auto kind = openKinds.find(k); kind != openKinds.end())
        return countOpen(s, kind->second);
    if (auto it = s.remembered.find(k); it != s.remembered.end())
        return it->second;
    if (auto it = s.settings.find(k); it != s.settings.end())
        return it->second;
    return 0;
}

MOCK_EXPORT int mock_journal(char* buffer, int size) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return copyJoinedLines(s.journal, buffer, size);
}

MOCK_EXPORT int mock_journal_threads(char* buffer, int size) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return copyJoinedLines(s.threads, buffer, size);
}

MOCK_EXPORT int mock_misuse(char* buffer, int size) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return copyJoinedLines(s.misuse, buffer, size);
}

MOCK_EXPORT int mock_feed_live(int64_t realPlay, uint32_t type, const uint8_t* data, uint32_t size) {
    State& s = state();
    // Taken before the look-up: otherwise a stop could finish between finding the callback and
    // calling it, and the call would reach data the bridge has already freed.
    std::shared_lock running(s.inFlight);
    LiveCallback target;
    {
        // Held only while the entry is copied. The callback itself may register or stop something,
        // which needs this lock exclusively.
        std::shared_lock lock(s.callbacksMutex);
        if (auto it = s.live.find(realPlay); it != s.live.end())
            target = it->second;
    }
    if (!target.callback)
        return 0;
    InCallback marker;
    target.callback(realPlay, type, const_cast<uint8_t*>(data), size, 0, target.user);
    return 1;
}

MOCK_EXPORT int32_t mock_feed_playback(int64_t playback, uint32_t type, const uint8_t* data, uint32_t size) {
    State& s = state();
    std::shared_lock running(s.inFlight);
    PlaybackCallbacks target;
    {
        std::shared_lock lock(s.callbacksMutex);
        if (auto it = s.playback.find(playback); it != s.playback.end())
            target = it->second;
    }
    if (!target.data)
        return -1;
    InCallback marker;
    return target.data(playback, type, const_cast<uint8_t*>(data), size, target.dataUser);
}

// Shares the playback entry with mock_feed_playback but needs only the position callback, and
// follows the same order of locks.
MOCK_EXPORT int mock_report_position(int64_t playback, uint32_t total, uint32_t delivered) {
    State& s = state();
    std::shared_lock running(s.inFlight);
    PlaybackCallbacks target;
    {
        std::shared_lock lock(s.callbacksMutex);
        if (auto it = s.playback.find(playback); it != s.playback.end())
            target = it->second;
    }
    if (!target.position)
        return 0;
    InCallback marker;
    target.position(playback, total, delivered, target.positionUser);
    return 1;
}

// The size is passed on unchecked: a 4x2 picture takes 8 + 2 + 2 = 12 bytes, and the test must
// supply a buffer that fits. The frame info lives on this stack frame, so its pointer is valid
// only during the callback.
MOCK_EXPORT int mock_decode(int32_t port, int width, int height, const uint8_t* yuv, int32_t size) {
    State& s = state();
    std::shared_lock running(s.inFlight);
    DecodeCallback target;
    {
        std::shared_lock lock(s.callbacksMutex);
        if (auto it = s.decode.find(port); it != s.decode.end())
            target = it->second;
    }
    if (!target.callback)
        return 0;
    vendor::FrameInfo info{width, height, 0, vendor::frameTypeYuv420, 25};
    InCallback marker;
    target.callback(port, reinterpret_cast<char*>(const_cast<uint8_t*>(yuv)), size, &info, target.user, 0);
    return 1;
}

// Does not take inFlight, so the disconnect callback may stop streams, which locks it exclusively.
// An unknown login is reported with an empty address and port 0, and the login is not closed here.
MOCK_EXPORT int mock_disconnect(int64_t login) {
    State& s = state();
    vendor::DisconnectCallback callback = nullptr;
    int64_t user = 0;
    std::string address;
    int32_t port = 0;
    {
        std::shared_lock lock(s.callbacksMutex);
        callback = s.disconnect;
        user = s.disconnectUser;
        if (auto it = s.loginAddresses.find(login); it != s.loginAddresses.end())
            std::tie(address, port) = it->second;
    }
    if (!callback)
        return 0;
    // Points into the local copy of the address, which lives until the callback returns.
    callback(login, address.data(), port, user);
    return 1;
}

MOCK_EXPORT void mock_record(const char* pattern, ...) {
    va_list args;
    va_start(args, pattern);
    std::string line = format(pattern, args);
    va_end(args);
    std::string thread = threadName();
    State& s = state();
    // Formatting and the thread name are done before locking, which keeps the lock short. Both
    // lines are added under one lock, so threads that record at the same time cannot mix up the
    // pairing.
    std::lock_guard lock(s.mutex);
    s.journal.push_back(std::move(line));
    s.threads.push_back(std::move(thread));
}

MOCK_EXPORT void mock_note_misuse(const char* pattern, ...) {
    va_list args;
    va_start(args, pattern);
    std::string line = format(pattern, args);
    va_end(args);
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.misuse.push_back(std::move(line));
}

// The fallback applies only to a missing key; a stored 0 is returned as 0.
MOCK_EXPORT long long mock_setting(const char* key, long long fallback) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.settings.find(key);
    return it == s.settings.end() ? fallback : it->second;
}

MOCK_EXPORT int mock_has_setting(const char* key) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.settings.count(key) ? 1 : 0;
}

// Test and decrement happen under one lock, so two threads cannot take the same count. A value of
// 2 gives 1, 1, then 0, and the key stays present with value 0.
MOCK_EXPORT int mock_take(const char* key) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.settings.find(key);
    if (it == s.settings.end() || it->second <= 0)
        return 0;
    --it->second;
    return 1;
}

MOCK_EXPORT void mock_remember(const char* key, long long value) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.remembered[key] = value;
}

MOCK_EXPORT int64_t mock_new_handle() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.nextHandle++;
}

MOCK_EXPORT int32_t mock_new_port() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.nextPort++;
}

MOCK_EXPORT void mock_open(int kind, int64_t id) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    ++s.open[{kind, id}];
}

// Takes back one open: a port opened twice is still open after the first close.
MOCK_EXPORT int mock_close(int kind, int64_t id) {
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        auto it = s.open.find({kind, id});
        if (it == s.open.end())
            return 0;
        if (--it->second == 0)
            s.open.erase(it);
    }
    // Called after s.mutex is released. Waiting under it would deadlock, because a running
    // callback may call a library function that needs the mutex to write its journal line.
    dropCallbacks(s, kind, id);
    return 1;
}

MOCK_EXPORT int mock_is_open(int kind, int64_t id) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.open.count({kind, id}) ? 1 : 0;
}

// Registering over an existing callback replaces it without waiting for a running call of the old
// one; only a null callback waits.
MOCK_EXPORT void mock_register_live(int64_t realPlay, vendor::RealDataCallback callback, int64_t user) {
    State& s = state();
    if (!callback) {
        dropCallbacks(s, mockRealPlay, realPlay);
        return;
    }
    std::lock_guard lock(s.callbacksMutex);
    s.live[realPlay] = LiveCallback{callback, user};
}

// Null callbacks are stored as they are and do not unregister; the entry goes when the playback is
// closed.
MOCK_EXPORT void mock_register_playback(int64_t playback, vendor::PositionCallback position,
                                        int64_t positionUser, vendor::PlaybackDataCallback data,
                                        int64_t dataUser) {
    State& s = state();
    std::lock_guard lock(s.callbacksMutex);
    s.playback[playback] = PlaybackCallbacks{position, positionUser, data, dataUser};
}

MOCK_EXPORT void mock_register_decode(int32_t port, vendor::DecodeCallback callback, void* user) {
    State& s = state();
    if (!callback) {
        dropCallbacks(s, mockPort, port);
        return;
    }
    std::lock_guard lock(s.callbacksMutex);
    s.decode[port] = DecodeCallback{callback, user};
}

MOCK_EXPORT void mock_register_disconnect(vendor::DisconnectCallback callback, int64_t user) {
    State& s = state();
    std::lock_guard lock(s.callbacksMutex);
    s.disconnect = callback;
    s.disconnectUser = user;
}

// A null address is stored as an empty string, since a std::string must not be built from null.
// Entries outlive the logout and are replaced only when the same handle is noted again.
MOCK_EXPORT void mock_note_login(int64_t login, const char* address, int32_t port) {
    State& s = state();
    std::lock_guard lock(s.callbacksMutex);
    s.loginAddresses[login] = {address ? address : "", port};
}

// The value is atomic, so it needs no lock here or when it is read.
MOCK_EXPORT void mock_set_last_error(int32_t error) {
    state().lastError = error;
}

MOCK_EXPORT int32_t mock_last_error() {
    return state().lastError;
}
