// Call-recording stand-in for the vendor's play library. Nothing is decoded:
// the tests hand pictures to the registered decode callback themselves.
//
// Settings read here (absent → the default in brackets):
//   free_port [new port]   PLAY_GetFreePort's port; 0 makes it fail
//   open_result [1]        PLAY_OpenStream's answer
//   open_refusals [0]      the next N PLAY_OpenStream calls answer 0
//   play_result [1]        PLAY_Play's answer
//   play_refusals [0]      the next N PLAY_Play calls answer 0
//   input_refusals [0]     the next N PLAY_InputData calls answer 0 (buffer full)
//   play_speed_result [1]  PLAY_SetPlaySpeed's answer
//   remain [0]             PLAY_GetSourceBufferRemain's answer

#include "mock_control.h"

#include <type_traits>

using namespace vendor;

namespace {

// Ports and streams are separate resources under the same number: a port can be taken without a
// stream. This checks the port alone and, unlike the network side's login check, sets no last
// error.
bool knownPort(const char* function, int32_t port) {
    if (mock_is_open(mockPort, port))
        return true;
    mock_note_misuse("%s on port %d that is not taken", function, port);
    return false;
}

// For calls that need PLAY_OpenStream to have succeeded on the port. It looks only at the stream
// entry.
bool openStream(const char* function, int32_t port) {
    if (mock_is_open(mockStream, port))
        return true;
    mock_note_misuse("%s on port %d without an open stream", function, port);
    return false;
}

} // namespace

// New ports start at 1, which leaves 0 free to mean failure. A fixed free_port, say 5, is handed
// out again on each call; opens are counted, so two calls need two releases.
VENDOR_EXPORT int32_t VENDOR_CALL PLAY_GetFreePort(int32_t* port) {
    mock_record("PLAY_GetFreePort");
    const long long chosen = mock_has_setting("free_port") ? mock_setting("free_port", 0) : mock_new_port();
    if (chosen <= 0 || !port)
        return 0;
    *port = static_cast<int32_t>(chosen);
    mock_open(mockPort, chosen);
    mock_remember("last_port", chosen);
    return 1;
}

// An open stream is noted but does not stop the release, and its entry stays in open_streams.
// Releasing a port also drops its decode callback, waiting for a running one unless called from
// inside a callback.
VENDOR_EXPORT int32_t VENDOR_CALL PLAY_ReleasePort(int32_t port) {
    mock_record("PLAY_ReleasePort port=%d", port);
    if (mock_is_open(mockStream, port))
        mock_note_misuse("PLAY_ReleasePort of port %d with its stream still open", port);
    if (!mock_close(mockPort, port)) {
        mock_note_misuse("PLAY_ReleasePort of port %d that is not taken", port);
        return 0;
    }
    return 1;
}

VENDOR_EXPORT int32_t VENDOR_CALL PLAY_SetStreamOpenMode(int32_t port, uint32_t mode) {
    mock_record("PLAY_SetStreamOpenMode port=%d mode=%u", port, mode);
    return knownPort("PLAY_SetStreamOpenMode", port) ? 1 : 0;
}

// Only the sizes are journalled; the header bytes are not read. Misuse is ruled out first, so a
// call on an untaken port or an open stream does not use up an open_refusals count.
VENDOR_EXPORT int32_t VENDOR_CALL PLAY_OpenStream(int32_t port, uint8_t*, uint32_t headerSize,
                                                  uint32_t bufferSize) {
    mock_record("PLAY_OpenStream port=%d header=%u buffer=%u", port, headerSize, bufferSize);
    if (!knownPort("PLAY_OpenStream", port))
        return 0;
    if (mock_is_open(mockStream, port)) {
        mock_note_misuse("PLAY_OpenStream on port %d whose stream is already open", port);
        return 0;
    }
    // The counter is taken before open_result is looked at, so it goes down even when open_result
    // is 0. With open_refusals at 1, the first call fails and the second opens the stream.
    if (mock_take("open_refusals") || !mock_setting("open_result", 1))
        return 0;
    mock_open(mockStream, port);
    return 1;
}

// Streams have no callbacks of their own, so this does not wait for a running decode callback and
// leaves it registered.
VENDOR_EXPORT int32_t VENDOR_CALL PLAY_CloseStream(int32_t port) {
    mock_record("PLAY_CloseStream port=%d", port);
    if (!mock_close(mockStream, port)) {
        mock_note_misuse("PLAY_CloseStream on port %d without an open stream", port);
        return 0;
    }
    return 1;
}

// No playing state is kept: the call needs an open stream and changes nothing but the
// play_refusals counter.
VENDOR_EXPORT int32_t VENDOR_CALL PLAY_Play(int32_t port, void*) {
    mock_record("PLAY_Play port=%d", port);
    if (!openStream("PLAY_Play", port))
        return 0;
    if (mock_take("play_refusals"))
        return 0;
    return static_cast<int32_t>(mock_setting("play_result", 1));
}

// Has to come before PLAY_CloseStream, since it needs the open stream. A stop without an earlier
// PLAY_Play is not noted as misuse.
VENDOR_EXPORT int32_t VENDOR_CALL PLAY_Stop(int32_t port) {
    mock_record("PLAY_Stop port=%d", port);
    return openStream("PLAY_Stop", port) ? 1 : 0;
}

#ifndef MOCK_NO_INPUT_DATA
// The data is not looked at or kept, only its size is journalled. With input_refusals at 3, three
// calls answer 0 and the fourth answers 1, which lets a test exercise the caller's handling of a
// full buffer.
VENDOR_EXPORT int32_t VENDOR_CALL PLAY_InputData(int32_t port, uint8_t*, uint32_t size) {
    mock_record("PLAY_InputData port=%d size=%u", port, size);
    if (!openStream("PLAY_InputData", port))
        return 0;
    return mock_take("input_refusals") ? 0 : 1;
}
#endif

// Needs the port but no stream, so it may be called before PLAY_OpenStream or after
// PLAY_CloseStream. Null unregisters the callback.
VENDOR_EXPORT int32_t VENDOR_CALL PLAY_SetDecCallBackEx(int32_t port, DecodeCallback callback, void* user) {
    mock_record("PLAY_SetDecCallBackEx port=%d cb=%s", port, callback ? "set" : "null");
    if (!knownPort("PLAY_SetDecCallBackEx", port))
        return 0;
    mock_register_decode(port, callback, user);
    return 1;
}

#ifndef MOCK_NO_PLAY_SPEED
VENDOR_EXPORT int32_t VENDOR_CALL PLAY_SetPlaySpeed(int32_t port, float factor) {
    mock_record("PLAY_SetPlaySpeed port=%d factor=%.2f", port, static_cast<double>(factor));
    if (!openStream("PLAY_SetPlaySpeed", port))
        return 0;
    return static_cast<int32_t>(mock_setting("play_speed_result", 1));
}
#endif

#ifndef MOCK_NO_SOURCE_REMAIN
// Answers the same for every port, with no check that the port is taken and no misuse note.
VENDOR_EXPORT uint32_t VENDOR_CALL PLAY_GetSourceBufferRemain(int32_t port) {
    mock_record("PLAY_GetSourceBufferRemain port=%d", port);
    return static_cast<uint32_t>(mock_setting("remain", 0));
}
#endif

#ifndef MOCK_NO_DECODE_THREADS
// Like the open mode and the delay time, this needs only a taken port and may come before the
// stream is opened.
VENDOR_EXPORT int32_t VENDOR_CALL PLAY_SetDecodeThreadNum(int32_t port, uint32_t count) {
    mock_record("PLAY_SetDecodeThreadNum port=%d n=%u", port, count);
    return knownPort("PLAY_SetDecodeThreadNum", port) ? 1 : 0;
}
#endif

#ifndef MOCK_NO_DELAY_TIME
VENDOR_EXPORT int32_t VENDOR_CALL PLAY_SetDelayTime(int32_t port, int32_t delay, int32_t threshold) {
    mock_record("PLAY_SetDelayTime port=%d delay=%d threshold=%d", port, delay, threshold);
    return knownPort("PLAY_SetDelayTime", port) ? 1 : 0;
}
#endif

// Every export has exactly the type the bridge looks it up with.
#define MOCK_SAME_TYPE(name) static_assert(std::is_same_v<decltype(&name), vendor::fn::name>)
MOCK_SAME_TYPE(PLAY_GetFreePort);
MOCK_SAME_TYPE(PLAY_ReleasePort);
MOCK_SAME_TYPE(PLAY_SetStreamOpenMode);
MOCK_SAME_TYPE(PLAY_OpenStream);
MOCK_SAME_TYPE(PLAY_CloseStream);
MOCK_SAME_TYPE(PLAY_Play);
MOCK_SAME_TYPE(PLAY_Stop);
#ifndef MOCK_NO_INPUT_DATA
MOCK_SAME_TYPE(PLAY_InputData);
#endif
MOCK_SAME_TYPE(PLAY_SetDecCallBackEx);
#ifndef MOCK_NO_PLAY_SPEED
MOCK_SAME_TYPE(PLAY_SetPlaySpeed);
#endif
#ifndef MOCK_NO_SOURCE_REMAIN
MOCK_SAME_TYPE(PLAY_GetSourceBufferRemain);
#endif
#ifndef MOCK_NO_DECODE_THREADS
MOCK_SAME_TYPE(PLAY_SetDecodeThreadNum);
#endif
#ifndef MOCK_NO_DELAY_TIME
MOCK_SAME_TYPE(PLAY_SetDelayTime);
#endif
