#pragma once

// vidrelay's exported functions: a C interface of plain integers and
// NUL-terminated UTF-8 strings that the caller owns.

#include <cstdint>

// What the exports answer in place of a stream id, a handle, a position or
// success. The values are fixed: callers compare against them. A value that
// means different things to different exports has one name per meaning.

// bridge_init
constexpr int32_t BRIDGE_ERR_NETSDK_NOT_LOADED = -1;  // dhnetsdk missing, or without a function streams need
constexpr int32_t BRIDGE_ERR_PLAYSDK_NOT_LOADED = -2; // play/dhplay missing, or likewise incomplete
constexpr int32_t BRIDGE_ERR_THREAD_NOT_CREATED = -5; // the worker thread could not be started
constexpr int32_t BRIDGE_ERR_SDK_INIT_FAILED = -6;    // CLIENT_Init failed on the worker thread

// bridge_start_live, bridge_start_playback (and bridge_ptz_login's -1)
constexpr int32_t BRIDGE_ERR_NOT_INITIALISED = -1;
constexpr int32_t BRIDGE_ERR_LOGIN_FAILED = -2;          // the recorder refused the login or was not reached
constexpr int32_t BRIDGE_ERR_NO_FREE_PORT = -3;          // the play library has no free decoder port
constexpr int32_t BRIDGE_ERR_STREAM_REFUSED = -6;        // the recorder refused the stream
constexpr int32_t BRIDGE_ERR_NO_PLAYBACK_FUNCTION = -10; // the network library cannot play back by time
constexpr int32_t BRIDGE_NO_ANSWER = 0;                  // no result from the worker thread within 30 s

// bridge_playback_pause, bridge_playback_speed, bridge_ptz: refused, or not
// answered within 30 s.
constexpr int32_t BRIDGE_REFUSED = 0;

// bridge_get_frame: no such stream (never started, or stopped).
constexpr int32_t BRIDGE_FRAME_UNKNOWN_STREAM = -1;

// bridge_get_playback_pos, besides the position the recorder reported.
constexpr int32_t BRIDGE_POS_END = -1;            // the whole range was sent
constexpr int32_t BRIDGE_POS_RECORDER_ERROR = -2; // the recorder reported an error
constexpr int32_t BRIDGE_POS_UNKNOWN_STREAM = -99;

// bridge_get_stream_state
constexpr int32_t BRIDGE_STREAM_ALIVE = 1;    // running, and its recorder connection not known to be lost
constexpr int32_t BRIDGE_STREAM_LOST = 0;     // the recorder's connection under its login closed
constexpr int32_t BRIDGE_STREAM_UNKNOWN = -1; // no such stream (never started, or its stop was asked for)

#if defined(_WIN32)
#define BRIDGE_EXPORT extern "C" __declspec(dllexport)
#else
#define BRIDGE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

BRIDGE_EXPORT int32_t bridge_init();
BRIDGE_EXPORT void bridge_cleanup();
BRIDGE_EXPORT int32_t bridge_get_last_error();

BRIDGE_EXPORT int64_t bridge_start_live(const char* address, int32_t port, const char* user,
                                        const char* password, int32_t channel, int32_t streamType);
BRIDGE_EXPORT void bridge_stop_live(int64_t streamId);
BRIDGE_EXPORT void bridge_stop_live_async(int64_t streamId);
BRIDGE_EXPORT int32_t bridge_get_frame(int32_t streamId, int32_t* width, int32_t* height, uint8_t** pixels,
                                       int32_t* size);
// Like bridge_get_frame, but the caller keeps the picture instead of borrowing
// it: the bridge neither writes nor frees it, even past the stream's stop,
// until bridge_release_frame gives it back; meanwhile the stream's pictures go
// to its other slots, and are skipped while every slot is held. Each 1
// answered is matched by one release. Optional: older bridges do not export
// it (nor bridge_release_frame).
BRIDGE_EXPORT int32_t bridge_hold_frame(int32_t streamId, int32_t* width, int32_t* height, uint8_t** pixels,
                                        int32_t* size);
// Gives back a picture of bridge_hold_frame by its pixels; any thread. 1 when
// they were held, 0 otherwise.
BRIDGE_EXPORT int32_t bridge_release_frame(uint8_t* pixels);
BRIDGE_EXPORT uint64_t bridge_get_stream_bytes(int32_t streamId);
// Whether a live or recorded stream still has its recorder: lost as soon as
// the network library reports the connection of the stream's login closed,
// long before the missing pictures would tell. Callers look it up as
// optional; older bridges do not export it.
BRIDGE_EXPORT int32_t bridge_get_stream_state(int32_t streamId);
// Asks for a live stream's pictures at width x height, converted straight to
// that size by the application's nearest-neighbour rule instead of at full
// size (0, 0, the default). A size larger than the picture in either direction
// gives the full size: the bridge never enlarges. Takes effect from the next
// picture. 1 when taken; 0 for an unknown or recorded stream or a size with
// one side 0 or a negative side. Optional: older bridges do not export it.
BRIDGE_EXPORT int32_t bridge_set_live_output_size(int32_t streamId, int32_t width, int32_t height);

BRIDGE_EXPORT int64_t bridge_start_playback(const char* address, int32_t port, const char* user,
                                            const char* password, int32_t channel, int32_t startYear,
                                            int32_t startMonth, int32_t startDay, int32_t startHour,
                                            int32_t startMinute, int32_t startSecond, int32_t endYear,
                                            int32_t endMonth, int32_t endDay, int32_t endHour,
                                            int32_t endMinute, int32_t endSecond);
// The same function as bridge_stop_live, exported under a second name.
BRIDGE_EXPORT void bridge_stop_playback(int64_t streamId);
BRIDGE_EXPORT int32_t bridge_playback_pause(int32_t streamId, int32_t pause);
BRIDGE_EXPORT int32_t bridge_playback_speed(int32_t streamId, int32_t speed);
BRIDGE_EXPORT int32_t bridge_get_playback_pos(int32_t streamId);

BRIDGE_EXPORT int64_t bridge_ptz_login(const char* address, int32_t port, const char* user,
                                       const char* password);
BRIDGE_EXPORT int32_t bridge_ptz(int64_t loginHandle, int32_t channel, int32_t command, int32_t speed,
                                 int32_t stop, int32_t preset);
BRIDGE_EXPORT void bridge_ptz_logout(int64_t loginHandle);
