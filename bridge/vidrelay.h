#pragma once

// vidrelay's exported functions: a C interface of plain integers and
// NUL-terminated UTF-8 strings that the caller owns.

#include <cstdint>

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
BRIDGE_EXPORT uint64_t bridge_get_stream_bytes(int32_t streamId);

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
