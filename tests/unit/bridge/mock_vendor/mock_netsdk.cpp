// Call-recording stand-in for the recorder vendor's network library. Every
// export writes one journal line; answers come from the settings, handles
// from a process-wide counter so that no two handles of any kind are equal.
//
// Settings read here (absent → the default in brackets):
//   init_result [1]          CLIENT_Init's answer
//   login_result [new handle] CLIENT_LoginEx2's answer; ≤ 0 fails with login_error [100]
//   login_delay_ms [0]       CLIENT_LoginEx2 takes this long before answering
//   channels [4]             channel count in the login answer block
//   realplay_result [new handle] CLIENT_RealPlayEx; ≤ 0 fails with stream_error [104]
//   playback_result [new handle] CLIENT_PlayBackByTimeEx; ≤ 0 fails with stream_error
//   pause_result [1], speed_result [1], ptz_result [1]
//   ptz_delay_ms [0]         CLIENT_DHPTZControlEx takes this long (keeps SdkThread busy)
//   fast_refusals [0]        the next N CLIENT_FastPlayBack calls answer 0
//   disconnect_in_realplay [0] CLIENT_RealPlayEx reports its login disconnected before it answers
//   disconnect_in_logout [0] CLIENT_Logout reports the login disconnected before it closes it
// Disconnections are reported through the callback CLIENT_Init was given, on
// the thread of the call (mock_disconnect reports one from a test's thread).
//
// Build switches leave functions out, as older or trimmed vendor builds do.

#include "mock_control.h"

#ifdef MOCK_HIDDEN_WINDOW
#include <windows.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <type_traits>

using namespace vendor;

namespace {

// Asks mock_has_setting first because a stored 0 is a real answer here: with "login_result" set to
// 0 the result is 0 and the call fails, while without the key a fresh handle such as 1000 comes
// back. No handle is drawn from the counter when the setting decides.
int64_t answerOrNewHandle(const char* key) {
    return mock_has_setting(key) ? mock_setting(key, 0) : mock_new_handle();
}

// Guards the calls that need an open login. A stale or unknown handle leaves a misuse note and
// sets the last error, so callers only have to return 0.
bool knownLogin(const char* function, int64_t login) {
    if (mock_is_open(mockLogin, login))
        return true;
    mock_note_misuse("%s on login %lld that is not open", function, static_cast<long long>(login));
    mock_set_last_error(errUnknownHandle);
    return false;
}

// Only CLIENT_PlayBackByTimeEx uses this, so a build with MOCK_NO_PLAYBACK leaves it without a
// caller; the attribute keeps that build free of the unused-function warning. Fields are printed
// as stored, with no offset on month or year, and a null time becomes "(null)".
[[maybe_unused]] void formatTime(char* out, size_t size, const NetTime* t) {
    if (!t) {
        std::snprintf(out, size, "(null)");
        return;
    }
    std::snprintf(out, size, "%04d-%02d-%02d %02d:%02d:%02d", t->year, t->month, t->day, t->hour, t->minute,
                  t->second);
}

} // namespace

#ifdef MOCK_HIDDEN_WINDOW
// Like the vendor's library, a hidden window of its own on the thread that
// initialises it; it counts the messages it receives, and notes any that
// arrive on another thread.
namespace {
constexpr UINT hiddenWindowMessage = WM_APP + 1;
// Written by createHiddenWindow and compared in the window procedure.
DWORD hiddenWindowThread = 0;

// Only the private message is counted; everything else, including the messages sent while the
// window is being created, goes to DefWindowProcW. Creation would fail if WM_NCCREATE were
// answered with 0.
LRESULT CALLBACK hiddenWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != hiddenWindowMessage)
        return DefWindowProcW(window, message, wParam, lParam);
    mock_set("hidden_window_messages", mock_get("hidden_window_messages") + 1);
    if (GetCurrentThreadId() != hiddenWindowThread)
        mock_set("hidden_window_wrong_thread", 1);
    return 0;
}

// Registers the class and creates a message-only window, which is never shown and gets no
// broadcasts. Posted messages reach its procedure only while the creating thread runs a message
// loop.
void createHiddenWindow() {
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = hiddenWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"MockNetSdkHidden";
    // A repeated CLIENT_Init makes this registration fail because the class already exists; the
    // window is then created from the class registered the first time.
    RegisterClassW(&windowClass);
    hiddenWindowThread = GetCurrentThreadId();
    const HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                        nullptr, windowClass.hInstance, nullptr);
    // Published as a number so that a test can read "hidden_window" with mock_get and post to the
    // window. It lives among the settings, so mock_reset forgets it although the window remains.
    mock_set("hidden_window", reinterpret_cast<long long>(window));
}
} // namespace
#endif

// The callback is registered whatever init_result says, so a failed initialisation still leaves it
// in place. A second call replaces the callback and user value of the first.
VENDOR_EXPORT int32_t VENDOR_CALL CLIENT_Init(DisconnectCallback disconnect, int64_t user) {
    mock_record("CLIENT_Init");
    mock_register_disconnect(disconnect, user);
#ifdef MOCK_HIDDEN_WINDOW
    createHiddenWindow();
#endif
    return static_cast<int32_t>(mock_setting("init_result", 1));
}

#ifndef MOCK_NO_CLEANUP
// Leaves only its journal line: logins, streams and callbacks keep their state, so the open_
// counters still show what was not closed before the cleanup.
VENDOR_EXPORT void VENDOR_CALL CLIENT_Cleanup() {
    mock_record("CLIENT_Cleanup");
}
#endif

#ifndef MOCK_NO_CONNECT_TIME
VENDOR_EXPORT void VENDOR_CALL CLIENT_SetConnectTime(int32_t waitMs, int32_t attempts) {
    mock_record("CLIENT_SetConnectTime wait=%d tries=%d", waitMs, attempts);
}
#endif

// Journals first, then waits, then decides. A test can therefore see the call in the journal while
// login_delay_ms is still running. On success the login is opened before it is published as
// last_login, so whoever reads that key finds a handle that is already open.
VENDOR_EXPORT int64_t VENDOR_CALL CLIENT_LoginEx2(const char* address, int32_t port, const char* user,
                                                  const char* password, int32_t mode, void*,
                                                  uint8_t* deviceInfo, int32_t* error) {
    mock_record("CLIENT_LoginEx2 %s:%d %s/%s mode=%d", address ? address : "(null)", port,
                user ? user : "(null)", password ? password : "(null)", mode);
    if (const long long delay = mock_setting("login_delay_ms", 0); delay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    const int64_t login = answerOrNewHandle("login_result");
    // With login_result 0 and no login_error, both the caller's error and the last error become
    // errBadCredentials. Nothing is opened and last_login keeps its earlier value.
    if (login <= 0) {
        const auto code = static_cast<int32_t>(mock_setting("login_error", errBadCredentials));
        mock_set_last_error(code);
        if (error)
            *error = code;
        return login;
    }
    if (deviceInfo) {
        const auto channels = static_cast<int32_t>(mock_setting("channels", 4));
        // Copied bytewise because the block is a plain byte array, and the offset need not suit an
        // aligned int32_t. The caller's block must reach at least four bytes past
        // deviceInfoChannelOffset.
        std::memcpy(deviceInfo + deviceInfoChannelOffset, &channels, sizeof channels);
    }
    if (error)
        *error = errNone;
    mock_open(mockLogin, login);
    mock_note_login(login, address, port);
    mock_remember("last_login", login);
    return login;
}

// Closing a login drops no callbacks and does not wait for running ones. The noted address also
// stays, so mock_disconnect can still report this login afterwards. A second logout of the same
// handle answers 0 and leaves a misuse note.
VENDOR_EXPORT int32_t VENDOR_CALL CLIENT_Logout(int64_t login) {
    mock_record("CLIENT_Logout h=%lld", static_cast<long long>(login));
    // Runs before mock_close, so the disconnect callback arrives on the thread that is logging
    // out, while the login still counts as open.
    if (mock_setting("disconnect_in_logout", 0))
        mock_disconnect(login);
    if (!mock_close(mockLogin, login)) {
        mock_note_misuse("CLIENT_Logout of login %lld that is not open", static_cast<long long>(login));
        return 0;
    }
    return 1;
}

#ifndef MOCK_NO_REALPLAY
// Starts a stream without any data callback; mock_feed_live answers 0 for it until
// CLIENT_SetRealDataCallBackEx has registered one.
VENDOR_EXPORT int64_t VENDOR_CALL CLIENT_RealPlayEx(int64_t login, int32_t channel, void*,
                                                    int32_t streamType) {
    mock_record("CLIENT_RealPlayEx h=%lld ch=%d type=%d", static_cast<long long>(login), channel, streamType);
    if (!knownLogin("CLIENT_RealPlayEx", login))
        return 0;
    // The report comes before a real-play handle exists, so the callback runs while the caller is
    // still waiting for its answer. The login itself stays open and the start carries on normally.
    if (mock_setting("disconnect_in_realplay", 0))
        mock_disconnect(login);
    const int64_t realPlay = answerOrNewHandle("realplay_result");
    if (realPlay <= 0) {
        mock_set_last_error(static_cast<int32_t>(mock_setting("stream_error", errStreamRefused)));
        return realPlay;
    }
    mock_open(mockRealPlay, realPlay);
    mock_remember("last_realplay", realPlay);
    return realPlay;
}
#endif

// mock_close also drops the data callback and, unless called from inside a callback, returns only
// when running deliveries have ended. After a 1 the caller gets no more data for this handle.
VENDOR_EXPORT int32_t VENDOR_CALL CLIENT_StopRealPlayEx(int64_t realPlay) {
    mock_record("CLIENT_StopRealPlayEx h=%lld", static_cast<long long>(realPlay));
    if (!mock_close(mockRealPlay, realPlay)) {
        mock_note_misuse("CLIENT_StopRealPlayEx of %lld that is not playing",
                         static_cast<long long>(realPlay));
        return 0;
    }
    return 1;
}

// A null callback unregisters and waits for running deliveries. It has to come before
// CLIENT_StopRealPlayEx, because afterwards the handle is no longer open and the call counts as
// misuse.
VENDOR_EXPORT int32_t VENDOR_CALL CLIENT_SetRealDataCallBackEx(int64_t realPlay, RealDataCallback callback,
                                                               int64_t user, uint32_t flags) {
    mock_record("CLIENT_SetRealDataCallBackEx h=%lld cb=%s flags=0x%x", static_cast<long long>(realPlay),
                callback ? "set" : "null", flags);
    if (!mock_is_open(mockRealPlay, realPlay)) {
        mock_note_misuse("CLIENT_SetRealDataCallBackEx on %lld that is not playing",
                         static_cast<long long>(realPlay));
        return 0;
    }
    mock_register_live(realPlay, callback, user);
    return 1;
}

#ifndef MOCK_NO_LAST_ERROR
// Reading does not clear the value, and a later successful call does not either: after a refused
// login the code stays until another failure overwrites it or mock_reset sets it to 0.
VENDOR_EXPORT int32_t VENDOR_CALL CLIENT_GetLastError() {
    mock_record("CLIENT_GetLastError");
    return mock_last_error();
}
#endif

#ifndef MOCK_NO_PLAYBACK
// Both callbacks arrive with the start itself, unlike real-play. They are registered before
// last_playback is published, so a test that waits for that key can feed data at once, even before
// the caller has the handle.
VENDOR_EXPORT int64_t VENDOR_CALL CLIENT_PlayBackByTimeEx(int64_t login, int32_t channel, NetTime* start,
                                                          NetTime* end, void*, PositionCallback position,
                                                          int64_t positionUser, PlaybackDataCallback data,
                                                          int64_t dataUser) {
    // A usual time such as "2024-01-02 03:04:05" needs 20 bytes with its terminator; snprintf cuts
    // longer output.
    char from[32], to[32];
    formatTime(from, sizeof from, start);
    formatTime(to, sizeof to, end);
    mock_record("CLIENT_PlayBackByTimeEx h=%lld ch=%d %s -> %s", static_cast<long long>(login), channel, from,
                to);
    if (!knownLogin("CLIENT_PlayBackByTimeEx", login))
        return 0;
    const int64_t playback = answerOrNewHandle("playback_result");
    if (playback <= 0) {
        mock_set_last_error(static_cast<int32_t>(mock_setting("stream_error", errStreamRefused)));
        return playback;
    }
    mock_open(mockPlayback, playback);
    mock_register_playback(playback, position, positionUser, data, dataUser);
    mock_remember("last_playback", playback);
    return playback;
}
#endif

VENDOR_EXPORT int32_t VENDOR_CALL CLIENT_StopPlayBack(int64_t playback) {
    mock_record("CLIENT_StopPlayBack h=%lld", static_cast<long long>(playback));
    if (!mock_close(mockPlayback, playback)) {
        mock_note_misuse("CLIENT_StopPlayBack of %lld that is not playing", static_cast<long long>(playback));
        return 0;
    }
    return 1;
}

namespace {
// Shared by the pause and speed calls. A handle that is not open answers 0 whatever the setting
// says; otherwise the setting is the answer, 1 when absent. The last error is not touched in
// either case.
int32_t playbackControl(const char* function, int64_t playback, const char* resultKey) {
    if (!mock_is_open(mockPlayback, playback)) {
        mock_note_misuse("%s on %lld that is not playing", function, static_cast<long long>(playback));
        return 0;
    }
    return static_cast<int32_t>(mock_setting(resultKey, 1));
}
} // namespace

VENDOR_EXPORT int32_t VENDOR_CALL CLIENT_PausePlayBack(int64_t playback, int32_t pause) {
    mock_record("CLIENT_PausePlayBack h=%lld pause=%d", static_cast<long long>(playback), pause);
    return playbackControl("CLIENT_PausePlayBack", playback, "pause_result");
}

#ifndef MOCK_NO_SPEED_EX
// The factor is journalled with two decimals, so 0.5 reads "0.50". The speed calls of all three
// families answer from the same speed_result, so setting it to 0 refuses them together.
VENDOR_EXPORT int32_t VENDOR_CALL CLIENT_SetPlayBackSpeedEx(int64_t playback, double factor) {
    mock_record("CLIENT_SetPlayBackSpeedEx h=%lld factor=%.2f", static_cast<long long>(playback), factor);
    return playbackControl("CLIENT_SetPlayBackSpeedEx", playback, "speed_result");
}
#endif

#ifndef MOCK_NO_SPEED_LEVEL
VENDOR_EXPORT int32_t VENDOR_CALL CLIENT_SetPlayBackSpeed(int64_t playback, int32_t level) {
    mock_record("CLIENT_SetPlayBackSpeed h=%lld level=%d", static_cast<long long>(playback), level);
    return playbackControl("CLIENT_SetPlayBackSpeed", playback, "speed_result");
}
#endif

#ifndef MOCK_NO_STEP_SPEED
VENDOR_EXPORT int32_t VENDOR_CALL CLIENT_NormalPlayBack(int64_t playback) {
    mock_record("CLIENT_NormalPlayBack h=%lld", static_cast<long long>(playback));
    return playbackControl("CLIENT_NormalPlayBack", playback, "speed_result");
}

// With fast_refusals at 2, the first two calls answer 0 and the third gives speed_result. The
// handle is checked first, so a refused call on an unknown handle still leaves its misuse note,
// and it uses up a refusal too.
VENDOR_EXPORT int32_t VENDOR_CALL CLIENT_FastPlayBack(int64_t playback) {
    mock_record("CLIENT_FastPlayBack h=%lld", static_cast<long long>(playback));
    const int32_t answer = playbackControl("CLIENT_FastPlayBack", playback, "speed_result");
    return mock_take("fast_refusals") ? 0 : answer;
}

VENDOR_EXPORT int32_t VENDOR_CALL CLIENT_SlowPlayBack(int64_t playback) {
    mock_record("CLIENT_SlowPlayBack h=%lld", static_cast<long long>(playback));
    return playbackControl("CLIENT_SlowPlayBack", playback, "speed_result");
}
#endif

#ifndef MOCK_NO_DEVICE_MODE
// Reads value as a pointer to int32_t, so callers must pass one or null. Null is journalled as -1,
// which looks the same as a real -1.
VENDOR_EXPORT int32_t VENDOR_CALL CLIENT_SetDeviceMode(int64_t login, int32_t mode, void* value) {
    mock_record("CLIENT_SetDeviceMode h=%lld mode=%d value=%d", static_cast<long long>(login), mode,
                value ? *static_cast<int32_t*>(value) : -1);
    return knownLogin("CLIENT_SetDeviceMode", login) ? 1 : 0;
}
#endif

#ifndef MOCK_NO_PTZ
VENDOR_EXPORT int32_t VENDOR_CALL CLIENT_DHPTZControlEx(int64_t login, int32_t channel, int32_t command,
                                                        int32_t p1, int32_t p2, int32_t p3, int32_t stop) {
    mock_record("CLIENT_DHPTZControlEx h=%lld ch=%d cmd=%d p1=%d p2=%d p3=%d stop=%d",
                static_cast<long long>(login), channel, command, p1, p2, p3, stop);
    // The login is checked only after the wait, so a logout made by another thread during the
    // delay shows up as misuse. The journal line is already written when the wait begins.
    if (const long long delay = mock_setting("ptz_delay_ms", 0); delay > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    }
    if (!knownLogin("CLIENT_DHPTZControlEx", login))
        return 0;
    return static_cast<int32_t>(mock_setting("ptz_result", 1));
}
#endif

// Every export has exactly the type the bridge looks it up with.
#define MOCK_SAME_TYPE(name) static_assert(std::is_same_v<decltype(&name), vendor::fn::name>)
// Taking the address of a function that a switch left out would not compile, so each assertion
// sits under the same switch as its function. A changed signature fails the build here instead of
// going through a mismatched pointer at run time.
MOCK_SAME_TYPE(CLIENT_Init);
#ifndef MOCK_NO_CLEANUP
MOCK_SAME_TYPE(CLIENT_Cleanup);
#endif
#ifndef MOCK_NO_CONNECT_TIME
MOCK_SAME_TYPE(CLIENT_SetConnectTime);
#endif
MOCK_SAME_TYPE(CLIENT_LoginEx2);
MOCK_SAME_TYPE(CLIENT_Logout);
#ifndef MOCK_NO_REALPLAY
MOCK_SAME_TYPE(CLIENT_RealPlayEx);
#endif
MOCK_SAME_TYPE(CLIENT_StopRealPlayEx);
MOCK_SAME_TYPE(CLIENT_SetRealDataCallBackEx);
#ifndef MOCK_NO_LAST_ERROR
MOCK_SAME_TYPE(CLIENT_GetLastError);
#endif
#ifndef MOCK_NO_PLAYBACK
MOCK_SAME_TYPE(CLIENT_PlayBackByTimeEx);
#endif
// Stop and pause have no switch: they remain even in a build with MOCK_NO_PLAYBACK, where no
// playback can be started.
MOCK_SAME_TYPE(CLIENT_StopPlayBack);
MOCK_SAME_TYPE(CLIENT_PausePlayBack);
#ifndef MOCK_NO_SPEED_EX
MOCK_SAME_TYPE(CLIENT_SetPlayBackSpeedEx);
#endif
#ifndef MOCK_NO_SPEED_LEVEL
MOCK_SAME_TYPE(CLIENT_SetPlayBackSpeed);
#endif
#ifndef MOCK_NO_STEP_SPEED
MOCK_SAME_TYPE(CLIENT_NormalPlayBack);
MOCK_SAME_TYPE(CLIENT_FastPlayBack);
MOCK_SAME_TYPE(CLIENT_SlowPlayBack);
#endif
#ifndef MOCK_NO_DEVICE_MODE
MOCK_SAME_TYPE(CLIENT_SetDeviceMode);
#endif
#ifndef MOCK_NO_PTZ
MOCK_SAME_TYPE(CLIENT_DHPTZControlEx);
#endif
