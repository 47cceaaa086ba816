// The recorder login and decoder port that every stream holds.

#include "recorder_session.h"

#include "bridge_state.h"
#include "log.h"
#include "vidrelay.h"

#include <cstring>

namespace bridge {

// Does not judge the outcome: the handle, error and channel count go back together, and the caller
// tests for a handle above zero. The device block starts zeroed, so the count reads 0 if the login
// writes nothing there.
RecorderLogin loginToRecorder(const VendorTable& v, const char* address, int32_t port, const char* user,
                              const char* password) {
    uint8_t device[vendor::deviceInfoSize] = {};
    RecorderLogin login;
    login.handle = v.CLIENT_LoginEx2(address, port, user, password, 0, nullptr, device, &login.error);
    // Copied bytewise, because the offset into a byte array need not be aligned for the field's
    // type.
    std::memcpy(&login.channels, device + vendor::deviceInfoChannelOffset, sizeof login.channels);
    return login;
}

// Logs in, then takes a decoder port, and undoes the login when no port is free. Sets failure only
// when it returns null. On success the login and port belong to the record, and a caller that
// gives up must pass it to closeSession, as startPlayback does.
std::unique_ptr<StreamRecord> openSession(const Recorder& recorder, StreamKind kind, int32_t& failure) {
    const VendorTable& v = state().vendor;
    const bool playback = kind == StreamKind::playback;
    const RecorderLogin login =
        loginToRecorder(v, recorder.address, recorder.port, recorder.user, recorder.password);
    if (playback)
        log("  PB LoginEx2=%lld err=%d", static_cast<long long>(login.handle), login.error);
    else
        log("  LoginEx2=%lld err=%d ch=%d", static_cast<long long>(login.handle), login.error,
            login.channels);
    if (login.handle <= 0) {
        failure = BRIDGE_ERR_LOGIN_FAILED;
        return nullptr;
    }
    state().streams.beginStart(login.handle);
    if (playback && v.CLIENT_SetDeviceMode) {
        int32_t on = 1, off = 0;
        v.CLIENT_SetDeviceMode(login.handle, 6, &on);
        v.CLIENT_SetDeviceMode(login.handle, 8, &off);
    }
    int32_t port = -1;
    if (!v.PLAY_GetFreePort(&port)) {
        if (!playback)
            log("  FAIL GetFreePort");
        v.CLIENT_Logout(login.handle);
        failure = BRIDGE_ERR_NO_FREE_PORT;
        return nullptr;
    }
    auto record = std::make_unique<StreamRecord>();
    record->loginHandle = login.handle;
    record->port = port;
    record->playback = playback;
    v.PLAY_SetStreamOpenMode(port, playback ? 1 : 0);
    return record;
}

// Releases in the reverse order of opening: decoder, port, login. When streamOpened is false there
// is no playing stream to stop, but the port and login are still given back.
void closeSession(const VendorTable& v, const StreamRecord& record) {
    if (record.streamOpened) {
        v.PLAY_Stop(record.port);
        v.PLAY_CloseStream(record.port);
    }
    v.PLAY_ReleasePort(record.port);
    if (record.loginHandle > 0)
        v.CLIENT_Logout(record.loginHandle);
}

} // namespace bridge
