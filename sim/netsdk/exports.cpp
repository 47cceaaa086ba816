// The C entry points, with the vendor's conventions: ok values of 1 and 0,
// handles of 0 for failure, and a last error per calling thread.

#include "library.h"

#include "vendor_sdk.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <iterator>
#include <type_traits>

namespace {

// The code of the last call that failed, in any thread: a caller often asks
// for it from another thread than the one whose call failed (a worker logs in,
// the screen reads why). A success leaves it as it was.
std::atomic<int32_t> g_lastError{vendor::errNone};

// A code stored here stays until another failure replaces it or CLIENT_Cleanup clears it.
void noteFailure(int32_t error) {
    if (error != vendor::errNone)
        g_lastError = error;
}

// Turns an error code into the 1 or 0 the caller sees; the code itself survives only in
// g_lastError.
int32_t answer(int32_t error) {
    noteFailure(error);
    return error == vendor::errNone ? 1 : 0;
}

// The handle counts only when the error is errNone. Real handles are numbered from 1, so 0 cannot
// be mistaken for one.
int64_t answerHandle(int32_t error, int64_t handle) {
    noteFailure(error);
    return error == vendor::errNone ? handle : 0;
}

// Percent per speed level of CLIENT_SetPlayBackSpeed, from level -1 on.
constexpr int32_t levelSpeeds[] = {50, 100, 200, 400, 800, 1600, 3200};
// These two limits bound only the doubling and halving steps, not the speeds set directly by level
// or factor.
constexpr int32_t fastestSpeed = 1600;
constexpr int32_t slowestSpeed = 25;

} // namespace

// A repeated call succeeds too: it replaces the callback and its user value and leaves open logins
// and streams alone.
VENDOR_EXPORT int32_t VENDOR_CALL CLIENT_Init(vendor::DisconnectCallback disconnect, int64_t user) {
    return answer(netsdk::init(disconnect, user));
}

VENDOR_EXPORT void VENDOR_CALL CLIENT_Cleanup() {
    // Must come before the reset: callbacks may still run while the streams are being stopped, and
    // an export called from one fails and records its code.
    netsdk::cleanup();
    g_lastError = vendor::errNone;
}

// Returns nothing, so a failure shows only in the last error. A value of 0 or less restores that
// setting's default, 5000 ms or 1 attempt.
VENDOR_EXPORT void VENDOR_CALL CLIENT_SetConnectTime(int32_t waitMs, int32_t attempts) {
    answer(netsdk::setConnectTime(waitMs, attempts));
}

VENDOR_EXPORT int64_t VENDOR_CALL CLIENT_LoginEx2(const char* address, int32_t port, const char* user,
                                                  const char* password, int32_t /*mode*/,
                                                  void* /*capability*/, uint8_t* deviceInfo, int32_t* error) {
    netsdk::LoginResult result;
    const int32_t e = netsdk::login(address, port, user, password, result);
    // Written on success as well, so the caller's variable never keeps an older code.
    if (error)
        *error = e;
    // The buffer must hold deviceInfoSize bytes. It is cleared first, so all but the channel count
    // reads 0; after a failed login it is left untouched.
    if (e == vendor::errNone && deviceInfo) {
        std::memset(deviceInfo, 0, vendor::deviceInfoSize);
        std::memcpy(deviceInfo + vendor::deviceInfoChannelOffset, &result.channels, sizeof result.channels);
    }
    return answerHandle(e, result.handle);
}

// Stops the login's streams before ending its connection, and waits for their reader threads
// unless called from one of their own callbacks.
VENDOR_EXPORT int32_t VENDOR_CALL CLIENT_Logout(int64_t login) {
    return answer(netsdk::logout(login));
}

// The stream starts with no callback: its blocks are read and dropped until
// CLIENT_SetRealDataCallBackEx attaches one.
VENDOR_EXPORT int64_t VENDOR_CALL CLIENT_RealPlayEx(int64_t login, int32_t channel, void* /*window*/,
                                                    int32_t streamType) {
    int64_t handle = 0;
    const int32_t e = netsdk::openLive(login, channel, streamType, handle);
    return answerHandle(e, handle);
}

// Live and recorded streams share one handle sequence, but a playback handle passed here is
// refused as unknown.
VENDOR_EXPORT int32_t VENDOR_CALL CLIENT_StopRealPlayEx(int64_t realPlay) {
    return answer(netsdk::stopLive(realPlay));
}

// A null callback detaches the current one. Swapping one callback directly for another does not
// restart delivery at the header and a key frame; detaching first does.
VENDOR_EXPORT int32_t VENDOR_CALL CLIENT_SetRealDataCallBackEx(int64_t realPlay,
                                                               vendor::RealDataCallback callback,
                                                               int64_t user, uint32_t /*flags*/) {
    return answer(netsdk::setRealDataCallback(realPlay, callback, user));
}

VENDOR_EXPORT int32_t VENDOR_CALL CLIENT_GetLastError() {
    return g_lastError;
}

VENDOR_EXPORT int64_t VENDOR_CALL CLIENT_PlayBackByTimeEx(int64_t login, int32_t channel,
                                                          vendor::NetTime* start, vendor::NetTime* end,
                                                          void* /*window*/, vendor::PositionCallback position,
                                                          int64_t positionUser,
                                                          vendor::PlaybackDataCallback data,
                                                          int64_t dataUser) {
    // Both times are copied into the open request before the call returns, so the caller's
    // structures are not needed later. The callbacks can already run before the caller has the
    // returned handle.
    netsdk::PlaybackRequest request;
    request.channel = channel;
    request.start = start;
    request.end = end;
    request.position = position;
    request.positionUser = positionUser;
    request.data = data;
    request.dataUser = dataUser;
    int64_t handle = 0;
    const int32_t e = netsdk::openPlayback(login, request, handle);
    return answerHandle(e, handle);
}

VENDOR_EXPORT int32_t VENDOR_CALL CLIENT_StopPlayBack(int64_t playback) {
    return answer(netsdk::stopPlayback(playback));
}

// An answer of 1 means the request was sent, not that the recorder has acted on it.
VENDOR_EXPORT int32_t VENDOR_CALL CLIENT_PausePlayBack(int64_t playback, int32_t pause) {
    return answer(netsdk::pausePlayback(playback, pause != 0));
}

VENDOR_EXPORT int32_t VENDOR_CALL CLIENT_SetPlayBackSpeedEx(int64_t playback, double factor) {
    return answer(netsdk::changePlaybackSpeed(playback, [factor](int32_t) -> int32_t {
        // Also keeps NaN and absurd factors from overflowing the conversion.
        if (!(factor > 0.0 && factor <= 10000.0))
            return 0;
        // Factor 1.5 becomes 150 percent. A tiny factor such as 0.004 rounds to 0, which
        // changePlaybackSpeed refuses as a bad argument.
        return static_cast<int32_t>(std::lround(factor * 100.0));
    }));
}

VENDOR_EXPORT int32_t VENDOR_CALL CLIENT_SetPlayBackSpeed(int64_t playback, int32_t level) {
    return answer(netsdk::changePlaybackSpeed(playback, [level](int32_t) -> int32_t {
        // Level -1 gives index 0 and 50 percent, level 0 gives 100, level 5 gives 3200; level 6
        // falls outside the table and is refused.
        const int32_t index = level + 1;
        return index >= 0 && index < static_cast<int32_t>(std::size(levelSpeeds)) ? levelSpeeds[index] : 0;
    }));
}

VENDOR_EXPORT int32_t VENDOR_CALL CLIENT_NormalPlayBack(int64_t playback) {
    return answer(netsdk::changePlaybackSpeed(playback, [](int32_t) { return 100; }));
}

// From 100, repeated calls give 200, 400, 800 and 1600, then stay there. The stored speed changes
// only once the request is sent, so a failed step is not counted.
VENDOR_EXPORT int32_t VENDOR_CALL CLIENT_FastPlayBack(int64_t playback) {
    return answer(netsdk::changePlaybackSpeed(
        playback, [](int32_t current) { return std::min(current * 2, fastestSpeed); }));
}

// From 100 this gives 50, then 25; the next halving yields 12, which is raised back to 25.
VENDOR_EXPORT int32_t VENDOR_CALL CLIENT_SlowPlayBack(int64_t playback) {
    return answer(netsdk::changePlaybackSpeed(
        playback, [](int32_t current) { return std::max(current / 2, slowestSpeed); }));
}

// The pointer is stored as a plain number under its mode and never dereferenced; a later call with
// the same mode replaces it.
VENDOR_EXPORT int32_t VENDOR_CALL CLIENT_SetDeviceMode(int64_t login, int32_t mode, void* value) {
    return answer(netsdk::setDeviceMode(login, mode, value));
}

VENDOR_EXPORT int32_t VENDOR_CALL CLIENT_DHPTZControlEx(int64_t login, int32_t channel, int32_t command,
                                                        int32_t p1, int32_t p2, int32_t p3, int32_t stop) {
    bool accepted = false;
    // Waits for the recorder's answer, one request at a time per login. `accepted` is meaningful
    // only when this returns errNone.
    const int32_t e = netsdk::ptz(login, {channel, command, p1, p2, p3, stop != 0}, accepted);
    if (e != vendor::errNone)
        return answer(e);
    // The recorder turned it down: no PTZ on that channel, or not that command.
    return answer(accepted ? vendor::errNone : vendor::errBadArgument);
}

// The bridge looks these up by name and casts to the vendor::fn types, so a
// signature that drifts from them must not build.
#define KALVOR_SAME_TYPE(name) static_assert(std::is_same_v<decltype(&name), vendor::fn::name>, #name)
// An export added above needs its own line here, or its signature goes unchecked.
KALVOR_SAME_TYPE(CLIENT_Init);
KALVOR_SAME_TYPE(CLIENT_Cleanup);
KALVOR_SAME_TYPE(CLIENT_SetConnectTime);
KALVOR_SAME_TYPE(CLIENT_LoginEx2);
KALVOR_SAME_TYPE(CLIENT_Logout);
KALVOR_SAME_TYPE(CLIENT_RealPlayEx);
KALVOR_SAME_TYPE(CLIENT_StopRealPlayEx);
KALVOR_SAME_TYPE(CLIENT_SetRealDataCallBackEx);
KALVOR_SAME_TYPE(CLIENT_GetLastError);
KALVOR_SAME_TYPE(CLIENT_PlayBackByTimeEx);
KALVOR_SAME_TYPE(CLIENT_StopPlayBack);
KALVOR_SAME_TYPE(CLIENT_PausePlayBack);
KALVOR_SAME_TYPE(CLIENT_SetPlayBackSpeedEx);
KALVOR_SAME_TYPE(CLIENT_SetPlayBackSpeed);
KALVOR_SAME_TYPE(CLIENT_NormalPlayBack);
KALVOR_SAME_TYPE(CLIENT_FastPlayBack);
KALVOR_SAME_TYPE(CLIENT_SlowPlayBack);
KALVOR_SAME_TYPE(CLIENT_SetDeviceMode);
KALVOR_SAME_TYPE(CLIENT_DHPTZControlEx);
#undef KALVOR_SAME_TYPE
