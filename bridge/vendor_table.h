#pragma once

#include "vendor_sdk.h"

namespace bridge {

// The vendor functions the bridge uses; an entry is null when its library
// does not export it. Filled by bridge_init, read-only afterwards.
struct VendorTable {
    vendor::fn::CLIENT_Init CLIENT_Init = nullptr;
    vendor::fn::CLIENT_Cleanup CLIENT_Cleanup = nullptr;
    vendor::fn::CLIENT_LoginEx2 CLIENT_LoginEx2 = nullptr;
    vendor::fn::CLIENT_Logout CLIENT_Logout = nullptr;
    vendor::fn::CLIENT_RealPlayEx CLIENT_RealPlayEx = nullptr;
    vendor::fn::CLIENT_StopRealPlayEx CLIENT_StopRealPlayEx = nullptr;
    vendor::fn::CLIENT_SetRealDataCallBackEx CLIENT_SetRealDataCallBackEx = nullptr;
    vendor::fn::CLIENT_GetLastError CLIENT_GetLastError = nullptr;

    vendor::fn::PLAY_GetFreePort PLAY_GetFreePort = nullptr;
    vendor::fn::PLAY_SetStreamOpenMode PLAY_SetStreamOpenMode = nullptr;
    vendor::fn::PLAY_OpenStream PLAY_OpenStream = nullptr;
    vendor::fn::PLAY_Play PLAY_Play = nullptr;
    vendor::fn::PLAY_InputData PLAY_InputData = nullptr;
    vendor::fn::PLAY_Stop PLAY_Stop = nullptr;
    vendor::fn::PLAY_CloseStream PLAY_CloseStream = nullptr;
    vendor::fn::PLAY_ReleasePort PLAY_ReleasePort = nullptr;
    vendor::fn::PLAY_SetDecCallBackEx PLAY_SetDecCallBackEx = nullptr;
    vendor::fn::PLAY_SetPlaySpeed PLAY_SetPlaySpeed = nullptr;
    vendor::fn::PLAY_GetSourceBufferRemain PLAY_GetSourceBufferRemain = nullptr;
    vendor::fn::PLAY_SetDecodeThreadNum PLAY_SetDecodeThreadNum = nullptr;
    vendor::fn::PLAY_SetDelayTime PLAY_SetDelayTime = nullptr;

    vendor::fn::CLIENT_PlayBackByTimeEx CLIENT_PlayBackByTimeEx = nullptr;
    vendor::fn::CLIENT_StopPlayBack CLIENT_StopPlayBack = nullptr;
    vendor::fn::CLIENT_PausePlayBack CLIENT_PausePlayBack = nullptr;
    vendor::fn::CLIENT_NormalPlayBack CLIENT_NormalPlayBack = nullptr;
    vendor::fn::CLIENT_FastPlayBack CLIENT_FastPlayBack = nullptr;
    vendor::fn::CLIENT_SlowPlayBack CLIENT_SlowPlayBack = nullptr;
    vendor::fn::CLIENT_SetPlayBackSpeed CLIENT_SetPlayBackSpeed = nullptr;
    vendor::fn::CLIENT_SetPlayBackSpeedEx CLIENT_SetPlayBackSpeedEx = nullptr;
    vendor::fn::CLIENT_SetDeviceMode CLIENT_SetDeviceMode = nullptr;
    vendor::fn::CLIENT_DHPTZControlEx CLIENT_DHPTZControlEx = nullptr;

    // The functions every path calls without a check; a library missing one
    // of them turns bridge_init into a load failure instead of a crash later.
    bool hasNetworkEssentials() const;
    bool hasPlayEssentials() const;
};

void lookUpNetwork(VendorTable& table, void* netsdk);
void lookUpPlay(VendorTable& table, void* playsdk);
void lookUpNetworkPlayback(VendorTable& table, void* netsdk);

// The vendor's last error, or -1 without the function.
int32_t lastVendorError(const VendorTable& table);

} // namespace bridge
