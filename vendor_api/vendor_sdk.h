#pragma once

// Our own declarations of the recorder vendor's two libraries as the bridge
// uses them: the network library (CLIENT_*) and the play library (PLAY_*).
// The stand-in libraries in sim/ implement exactly these; the bridge loads
// them by name at run time. "ok" results are non-zero on success.

#include <cstdint>

#if defined(_WIN32)
#define VENDOR_CALL __stdcall
#define VENDOR_EXPORT extern "C" __declspec(dllexport)
#else
#define VENDOR_CALL
#define VENDOR_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace vendor {

// A recorder time: six int32 fields.
struct NetTime {
    int32_t year;
    int32_t month;
    int32_t day;
    int32_t hour;
    int32_t minute;
    int32_t second;
};

// Login answer block: 100 bytes, the channel count as int32 at byte 64.
constexpr int deviceInfoSize = 100;
constexpr int deviceInfoChannelOffset = 64;

// Frame information handed to the decode callback.
struct FrameInfo {
    int32_t width;     // byte 0
    int32_t height;    // byte 4
    int32_t stamp;     // byte 8: picture time in ms (low 32 bits)
    int32_t type;      // byte 12: 3 = planar YUV 4:2:0 (Y, then U, then V)
    int32_t frameRate; // byte 16
};
constexpr int32_t frameTypeYuv420 = 3;

// Stream data type of the real-data and playback-data callbacks.
constexpr uint32_t dataTypeStream = 0;

// Position callback: delivered value for the end and for an error.
constexpr uint32_t positionEnd = 0xFFFFFFFFu;   // -1
constexpr uint32_t positionError = 0xFFFFFFFEu; // -2

// Last-error codes of the network library.
enum ErrorCode : int32_t {
    errNone = 0,
    errBadCredentials = 100,
    errTimeout = 101,
    errConnectRefused = 102,
    errUnknownHandle = 103,
    errStreamRefused = 104,
    errNotInitialised = 105,
    errBadArgument = 106,
    errConnectionLost = 107,
    errHostUnreachable = 108,
};

// PTZ command codes.
enum PtzCommand : int32_t {
    ptzUp = 0,
    ptzDown = 1,
    ptzLeft = 2,
    ptzRight = 3,
    ptzZoomIn = 4,
    ptzZoomOut = 5,
    ptzPresetGoto = 10,
};

using DisconnectCallback = void(VENDOR_CALL*)(int64_t login, char* address, int32_t port, int64_t user);
using RealDataCallback = void(VENDOR_CALL*)(int64_t realPlay, uint32_t dataType, uint8_t* data, uint32_t size,
                                            int64_t param, int64_t user);
// Answers 1 when the block was taken. 0 means not taken: the library offers
// the same block again a little later, holding back the blocks after it, so a
// block answered 0 is not lost and reaches the callback once more.
using PlaybackDataCallback = int32_t(VENDOR_CALL*)(int64_t playback, uint32_t dataType, uint8_t* data,
                                                   uint32_t size, int64_t user);
using PositionCallback = void(VENDOR_CALL*)(int64_t playback, uint32_t total, uint32_t delivered,
                                            int64_t user);
using DecodeCallback = void(VENDOR_CALL*)(int32_t port, char* picture, int32_t size, FrameInfo* info,
                                          void* user, int32_t reserved);

} // namespace vendor

// Function types of every export, for run-time lookup.
namespace vendor::fn {
using CLIENT_Init = int32_t(VENDOR_CALL*)(DisconnectCallback, int64_t user);
using CLIENT_Cleanup = void(VENDOR_CALL*)();
using CLIENT_SetConnectTime = void(VENDOR_CALL*)(int32_t waitMs, int32_t attempts);
using CLIENT_LoginEx2 = int64_t(VENDOR_CALL*)(const char* address, int32_t port, const char* user,
                                              const char* password, int32_t mode, void* capability,
                                              uint8_t* deviceInfo, int32_t* error);
using CLIENT_Logout = int32_t(VENDOR_CALL*)(int64_t login);
using CLIENT_RealPlayEx = int64_t(VENDOR_CALL*)(int64_t login, int32_t channel, void* window,
                                                int32_t streamType);
using CLIENT_StopRealPlayEx = int32_t(VENDOR_CALL*)(int64_t realPlay);
using CLIENT_SetRealDataCallBackEx = int32_t(VENDOR_CALL*)(int64_t realPlay, RealDataCallback, int64_t user,
                                                           uint32_t flags);
using CLIENT_GetLastError = int32_t(VENDOR_CALL*)();
using CLIENT_PlayBackByTimeEx = int64_t(VENDOR_CALL*)(int64_t login, int32_t channel, NetTime* start,
                                                      NetTime* end, void* window, PositionCallback,
                                                      int64_t positionUser, PlaybackDataCallback,
                                                      int64_t dataUser);
using CLIENT_StopPlayBack = int32_t(VENDOR_CALL*)(int64_t playback);
using CLIENT_PausePlayBack = int32_t(VENDOR_CALL*)(int64_t playback, int32_t pause);
using CLIENT_SetPlayBackSpeedEx = int32_t(VENDOR_CALL*)(int64_t playback, double factor);
using CLIENT_SetPlayBackSpeed = int32_t(VENDOR_CALL*)(int64_t playback, int32_t level);
using CLIENT_NormalPlayBack = int32_t(VENDOR_CALL*)(int64_t playback);
using CLIENT_FastPlayBack = int32_t(VENDOR_CALL*)(int64_t playback);
using CLIENT_SlowPlayBack = int32_t(VENDOR_CALL*)(int64_t playback);
using CLIENT_SetDeviceMode = int32_t(VENDOR_CALL*)(int64_t login, int32_t mode, void* value);
using CLIENT_DHPTZControlEx = int32_t(VENDOR_CALL*)(int64_t login, int32_t channel, int32_t command,
                                                    int32_t p1, int32_t p2, int32_t p3, int32_t stop);

using PLAY_GetFreePort = int32_t(VENDOR_CALL*)(int32_t* port);
using PLAY_ReleasePort = int32_t(VENDOR_CALL*)(int32_t port);
using PLAY_SetStreamOpenMode = int32_t(VENDOR_CALL*)(int32_t port, uint32_t mode);
using PLAY_OpenStream = int32_t(VENDOR_CALL*)(int32_t port, uint8_t* header, uint32_t headerSize,
                                              uint32_t bufferSize);
using PLAY_CloseStream = int32_t(VENDOR_CALL*)(int32_t port);
using PLAY_Play = int32_t(VENDOR_CALL*)(int32_t port, void* window);
using PLAY_Stop = int32_t(VENDOR_CALL*)(int32_t port);
using PLAY_InputData = int32_t(VENDOR_CALL*)(int32_t port, uint8_t* data, uint32_t size);
using PLAY_SetDecCallBackEx = int32_t(VENDOR_CALL*)(int32_t port, DecodeCallback, void* user);
using PLAY_SetPlaySpeed = int32_t(VENDOR_CALL*)(int32_t port, float factor);
using PLAY_GetSourceBufferRemain = uint32_t(VENDOR_CALL*)(int32_t port);
using PLAY_SetDecodeThreadNum = int32_t(VENDOR_CALL*)(int32_t port, uint32_t count);
using PLAY_SetDelayTime = int32_t(VENDOR_CALL*)(int32_t port, int32_t delay, int32_t threshold);
} // namespace vendor::fn
