/*
 * Fills the table of vendor function pointers by looking each name up in a loaded library, and
 * tells whether the required ones were found. The three lookup functions each fill their own group
 * of entries, and the two checks make sense only after the matching lookup has run.
 */
#include "vendor_table.h"

#include "os/os.h"

namespace bridge {

namespace {
// The slot's own type picks the cast, so nothing checks that the exported function really has that
// signature.
template <typename F> void bind(F& slot, void* library, const char* name) {
    slot = reinterpret_cast<F>(os::findSymbol(library, name));
}
} // namespace

// One name serves as field and export: BIND(t, netsdk, CLIENT_Init) becomes bind(t.CLIENT_Init,
// netsdk, "CLIENT_Init"), so a renamed field would look up another symbol.
#define BIND(table, library, name) bind(table.name, library, #name)

void lookUpNetwork(VendorTable& t, void* netsdk) {
    BIND(t, netsdk, CLIENT_Init);
    BIND(t, netsdk, CLIENT_Cleanup);
    BIND(t, netsdk, CLIENT_LoginEx2);
    BIND(t, netsdk, CLIENT_Logout);
    BIND(t, netsdk, CLIENT_RealPlayEx);
    BIND(t, netsdk, CLIENT_StopRealPlayEx);
    BIND(t, netsdk, CLIENT_SetRealDataCallBackEx);
    BIND(t, netsdk, CLIENT_GetLastError);
}

void lookUpPlay(VendorTable& t, void* playsdk) {
    BIND(t, playsdk, PLAY_GetFreePort);
    BIND(t, playsdk, PLAY_SetStreamOpenMode);
    BIND(t, playsdk, PLAY_OpenStream);
    BIND(t, playsdk, PLAY_Play);
    BIND(t, playsdk, PLAY_InputData);
    BIND(t, playsdk, PLAY_Stop);
    BIND(t, playsdk, PLAY_CloseStream);
    BIND(t, playsdk, PLAY_ReleasePort);
    BIND(t, playsdk, PLAY_SetDecCallBackEx);
    BIND(t, playsdk, PLAY_SetPlaySpeed);
    BIND(t, playsdk, PLAY_GetSourceBufferRemain);
    BIND(t, playsdk, PLAY_SetDecodeThreadNum);
    BIND(t, playsdk, PLAY_SetDelayTime);
}

// Neither check below covers these entries, so a table that passes both can still hold null here.
void lookUpNetworkPlayback(VendorTable& t, void* netsdk) {
    BIND(t, netsdk, CLIENT_PlayBackByTimeEx);
    BIND(t, netsdk, CLIENT_StopPlayBack);
    BIND(t, netsdk, CLIENT_PausePlayBack);
    BIND(t, netsdk, CLIENT_NormalPlayBack);
    BIND(t, netsdk, CLIENT_FastPlayBack);
    BIND(t, netsdk, CLIENT_SlowPlayBack);
    BIND(t, netsdk, CLIENT_SetPlayBackSpeed);
    BIND(t, netsdk, CLIENT_SetPlayBackSpeedEx);
    BIND(t, netsdk, CLIENT_SetDeviceMode);
    BIND(t, netsdk, CLIENT_DHPTZControlEx);
}

#undef BIND

bool VendorTable::hasNetworkEssentials() const {
    return CLIENT_Init && CLIENT_LoginEx2 && CLIENT_Logout && CLIENT_RealPlayEx && CLIENT_StopRealPlayEx &&
           CLIENT_SetRealDataCallBackEx;
}

bool VendorTable::hasPlayEssentials() const {
    // Speed, buffer level, decode threads and delay time are not required and may be null.
    return PLAY_GetFreePort && PLAY_SetStreamOpenMode && PLAY_OpenStream && PLAY_Play && PLAY_InputData &&
           PLAY_Stop && PLAY_CloseStream && PLAY_ReleasePort && PLAY_SetDecCallBackEx;
}

int32_t lastVendorError(const VendorTable& table) {
    return table.CLIENT_GetLastError ? table.CLIENT_GetLastError() : -1;
}

} // namespace bridge
