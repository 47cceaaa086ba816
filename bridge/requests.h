#pragma once

#include "os/os.h"

#include <atomic>
#include <cstdint>
#include <cstring>

namespace bridge {

constexpr uint32_t MSG_START_LIVE = 1124;
constexpr uint32_t MSG_STOP_STREAM = 1125;
constexpr uint32_t MSG_QUIT_LOOP = 1126;
constexpr uint32_t MSG_START_PLAYBACK = 1127;
constexpr uint32_t MSG_PLAYBACK_PAUSE = 1129;
constexpr uint32_t MSG_PLAYBACK_SPEED = 1130;
constexpr uint32_t MSG_PTZ = 1131;

constexpr uint32_t requestTimeoutMs = 30000;

// The recorder a stream comes from and the account it logs in with.
struct Recorder {
    char address[128];
    int32_t port;
    char user[64];
    char password[64];
};

struct LiveStartRequest {
    Recorder recorder;
    int32_t channel;
    int32_t streamType;
    int64_t result;
};

struct PlaybackStartRequest {
    Recorder recorder;
    int32_t channel;
    int32_t start[6];
    int32_t end[6];
    int64_t result;
};

struct PlaybackControlRequest {
    int32_t streamId;
    int32_t value;
    int32_t result;
};

struct PtzRequest {
    int64_t loginHandle;
    int32_t channel;
    int32_t command;
    int32_t param1;
    int32_t param2;
    int32_t param3;
    int32_t stop;
    int32_t result;
};

// A request with shared ownership: the caller may give up waiting, and
// SdkThread may still be working on it; whoever lets go last frees it. The
// request comes first, so its address is the box's (what wParam carries).
constexpr int requestPending = 0;
constexpr int requestClaimed = 1;
constexpr int requestCompleted = 2;
constexpr int requestAbandoned = 3;

template <typename Request> struct RequestBox {
    Request request;
    std::atomic<int> refs{2};
    // pending → claimed → completed by SdkThread; pending or claimed →
    // abandoned by a caller that stopped waiting. Whoever gets there first
    // decides.
    std::atomic<int> state{requestPending};

    RequestBox() { std::memset(&request, 0, sizeof request); }
    void release() {
        if (--refs == 0)
            delete this;
    }
    // SdkThread, before the work starts: false when the caller has already
    // given up, and the work is not worth doing.
    bool claim() {
        int expected = requestPending;
        return state.compare_exchange_strong(expected, requestClaimed);
    }
    // SdkThread, after the result is written: false when the caller gave up
    // meanwhile and will never read it.
    bool complete() {
        int expected = requestClaimed;
        return state.compare_exchange_strong(expected, requestCompleted);
    }
    // The caller, when it stops waiting: true when the result is there after
    // all and may be read.
    bool abandon() {
        int seen = state.load();
        while (seen != requestCompleted)
            if (state.compare_exchange_weak(seen, requestAbandoned))
                return false;
        return true;
    }
    static RequestBox* from(uintptr_t wParam) { return reinterpret_cast<RequestBox*>(wParam); }
};

// Copies at most capacity − 1 bytes; the zeroed record keeps it terminated.
inline void copyText(char* target, size_t capacity, const char* source) {
    if (source)
        std::strncpy(target, source, capacity - 1);
}

inline void setRecorder(Recorder& target, const char* address, int32_t port, const char* user,
                        const char* password) {
    copyText(target.address, sizeof target.address, address);
    target.port = port;
    copyText(target.user, sizeof target.user, user);
    copyText(target.password, sizeof target.password, password);
}

} // namespace bridge
