#pragma once

// The test side of the call-recording stand-in for vidrelay. The stand-in is
// loaded by the binding under test; a test reaches these functions in the same
// loaded module (QLibrary on the same path) to set answers and read calls.
//
// Each bridge_* call appends one journal line, "name(arg, arg, ...)", with
// strings in double quotes as the bytes received and integers in decimal.
//
// Answers: each function answers the setting named after it (bridge_init
// answers 1 when unset, bridge_start_live the number of starts so far, the
// others 0). bridge_get_frame also fills the cells with "frame_width",
// "frame_height", "frame_size" and stub_pixels(), whatever it answers.
// bridge_start_live leaves the last error (the setting
// "bridge_get_last_error") at the channel it was asked for.

#include <cstdint>

#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

// Forgets the journal, the settings and the counters, and opens every gate.
STUB_EXPORT void stub_reset();
STUB_EXPORT void stub_set(const char* key, long long value);
// A setting, or "<function>.entered" / "<function>.max_in_flight" of a
// function with a gate (bridge_start_live, bridge_ptz_login). 0 when unknown.
STUB_EXPORT long long stub_get(const char* key);

// Copies the lines joined by '\n' into buffer (cut to size - 1 bytes, always
// terminated) and returns the full length. stub_journal_threads has one line
// per journal line: the name of the calling thread.
STUB_EXPORT int stub_journal(char* buffer, int size);
STUB_EXPORT int stub_journal_threads(char* buffer, int size);

// Calls of the function then wait, after their journal line, until a
// stub_release lets one through (releases given in advance are kept).
STUB_EXPORT void stub_hold(const char* function);
STUB_EXPORT void stub_release(const char* function);
// 1 once `count` calls of the function have entered, 0 when the limit passed first.
STUB_EXPORT int stub_wait_entered(const char* function, int count, int timeoutMs);

// The buffer bridge_get_frame hands out.
STUB_EXPORT uint8_t* stub_pixels();
