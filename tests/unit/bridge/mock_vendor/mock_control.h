#pragma once

// The shared half of the call-recording stand-ins for the vendor's network
// and play libraries. Both stand-ins and the test executables link this one
// library, so the bridge's calls, the tests' settings and the callbacks the
// bridge registered all meet in one place per process.

#include "vendor_sdk.h"

#include <cstdint>

#define MOCK_EXPORT extern "C" __attribute__((visibility("default")))

// ---- Used by the tests ----

// Forgets the journal, the settings and the misuse notes. Open handles,
// ports and registered callbacks stay: they mirror what the bridge holds.
MOCK_EXPORT void mock_reset();
MOCK_EXPORT void mock_clear_journal();
// Behaviour switches and counters; see mock_netsdk.cpp / mock_playsdk.cpp for
// the keys each call reads.
MOCK_EXPORT void mock_set(const char* key, long long value);
// A setting, or one of: last_login, last_realplay, last_playback, last_port,
// open_logins, open_realplays, open_playbacks, open_ports, open_streams.
// Zero for an unknown key.
MOCK_EXPORT long long mock_get(const char* key);

// Each copies its lines joined by '\n' into buffer (cut to size - 1 bytes,
// always terminated) and returns the full length. mock_journal_threads has
// one line per journal line: the name of the thread that made the call.
MOCK_EXPORT int mock_journal(char* buffer, int size);
MOCK_EXPORT int mock_journal_threads(char* buffer, int size);
// Calls a real recorder library would have refused: unknown handles, ports
// released with their stream open, streams opened twice.
MOCK_EXPORT int mock_misuse(char* buffer, int size);

// Drive the callbacks the bridge registered, on the calling thread. Each
// answers 0 when nothing is registered for the handle or port.
MOCK_EXPORT int mock_feed_live(int64_t realPlay, uint32_t type, const uint8_t* data, uint32_t size);
// The callback's own answer, or -1 when nothing is registered.
MOCK_EXPORT int32_t mock_feed_playback(int64_t playback, uint32_t type, const uint8_t* data, uint32_t size);
MOCK_EXPORT int mock_report_position(int64_t playback, uint32_t total, uint32_t delivered);
// Hands a planar YUV 4:2:0 picture with FrameInfo {width, height, 0, 3, 25}.
MOCK_EXPORT int mock_decode(int32_t port, int width, int height, const uint8_t* yuv, int32_t size);
// Reports the connection of a login closed, with the address and port it
// logged in to, through the disconnect callback given to CLIENT_Init. 0 when
// none was given.
MOCK_EXPORT int mock_disconnect(int64_t login);

// ---- Used by the stand-ins ----

MOCK_EXPORT void mock_record(const char* format, ...) __attribute__((format(printf, 1, 2)));
MOCK_EXPORT void mock_note_misuse(const char* format, ...) __attribute__((format(printf, 1, 2)));
MOCK_EXPORT long long mock_setting(const char* key, long long fallback);
MOCK_EXPORT int mock_has_setting(const char* key);
// For counters such as input_refusals: when the setting is positive, lowers
// it by one and answers 1.
MOCK_EXPORT int mock_take(const char* key);
MOCK_EXPORT void mock_remember(const char* key, long long value);
MOCK_EXPORT int64_t mock_new_handle();
MOCK_EXPORT int32_t mock_new_port();

enum MockResource { mockLogin, mockRealPlay, mockPlayback, mockPort, mockStream, mockResourceKinds };
MOCK_EXPORT void mock_open(int kind, int64_t id);
// 0 when the resource was not open. Closing a real-play, playback or port
// also drops its callbacks, waiting for any that are running.
MOCK_EXPORT int mock_close(int kind, int64_t id);
MOCK_EXPORT int mock_is_open(int kind, int64_t id);

// A null callback unregisters, waiting for any call of it still running.
MOCK_EXPORT void mock_register_live(int64_t realPlay, vendor::RealDataCallback callback, int64_t user);
MOCK_EXPORT void mock_register_playback(int64_t playback, vendor::PositionCallback position,
                                        int64_t positionUser, vendor::PlaybackDataCallback data,
                                        int64_t dataUser);
MOCK_EXPORT void mock_register_decode(int32_t port, vendor::DecodeCallback callback, void* user);
MOCK_EXPORT void mock_register_disconnect(vendor::DisconnectCallback callback, int64_t user);
// Where a login went, for its disconnect report.
MOCK_EXPORT void mock_note_login(int64_t login, const char* address, int32_t port);

MOCK_EXPORT void mock_set_last_error(int32_t error);
MOCK_EXPORT int32_t mock_last_error();
