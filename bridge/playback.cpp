// Playback by time: start, data and position callbacks, pause and speed.

#include "bridge_state.h"
#include "log.h"
#include "recorder_session.h"
#include "requests.h"
#include "vidrelay.h"

namespace bridge {

namespace {

// Hands the stored speed to a decoder that playbackDataCallback has just started. setPlaybackSpeed
// leaves the decoder alone while streamOpened is false, so a speed chosen before the first data
// would otherwise be lost.
void applyDecoderSpeed(const VendorTable& v, StreamRecord& record) {
    if (!v.PLAY_SetPlaySpeed)
        return;
    // In percent: 200 becomes 2.0 and 50 becomes 0.5, while zero or a negative value plays at
    // normal speed.
    const int32_t speed = record.speed;
    v.PLAY_SetPlaySpeed(record.port, speed > 0 ? static_cast<float>(speed / 100.0) : 1.0f);
}

} // namespace

// Logs in and takes a port through openSession, prepares the decoder, and only then asks the
// recorder for data, which may arrive at once. Returns the id under which the record was entered,
// or a failure code.
int64_t startPlayback(const PlaybackStartRequest& request) {
    BridgeState& s = state();
    const VendorTable& v = s.vendor;
    int32_t failure = 0;
    std::unique_ptr<StreamRecord> record = openSession(request.recorder, StreamKind::playback, failure);
    if (!record)
        return failure;
    const int64_t login = record->loginHandle;
    const int32_t port = record->port;

    // Opened without any stream data yet. A failure here does not end the start: streamOpened
    // stays false, and playbackDataCallback opens the port with the first block instead.
    if (!v.PLAY_OpenStream(port, nullptr, 0, 8388608)) {
        log("  PB OpenStream preopen failed, will open on data");
    } else {
        if (v.PLAY_SetDecodeThreadNum)
            v.PLAY_SetDecodeThreadNum(port, 2);
        if (v.PLAY_SetDelayTime)
            v.PLAY_SetDelayTime(port, 800, 1200);
        v.PLAY_SetDecCallBackEx(port, &decodeCallback, record.get());
        if (!v.PLAY_Play(port, nullptr)) {
            log("  PB Play preopen failed, will open on data");
            // Closed again so that playbackDataCallback can open the same port afresh.
            v.PLAY_CloseStream(port);
        } else {
            record->streamOpened = true;
        }
    }
    const int32_t* a = request.start;
    const int32_t* b = request.end;
    log("  PB ch=%d %d-%d-%d %d:%d:%d -> %d-%d-%d %d:%d:%d", request.channel, a[0], a[1], a[2], a[3], a[4],
        a[5], b[0], b[1], b[2], b[3], b[4], b[5]);
    vendor::NetTime start{a[0], a[1], a[2], a[3], a[4], a[5]};
    vendor::NetTime end{b[0], b[1], b[2], b[3], b[4], b[5]};
    // The callbacks get the record's plain address. Moving the unique_ptr into the stream table
    // later does not move the record itself, so the address stays the same.
    StreamRecord* raw = record.get();
    const int64_t handle = v.CLIENT_PlayBackByTimeEx(login, request.channel, &start, &end, nullptr,
                                                     &positionCallback, reinterpret_cast<int64_t>(raw),
                                                     &playbackDataCallback, reinterpret_cast<int64_t>(raw));
    log("  PlayBackByTimeEx=%lld", static_cast<long long>(handle));
    if (handle <= 0) {
        // The error is read before closeSession, whose own vendor calls could replace it.
        log("  PB FAIL lastErr=%d", lastVendorError(v));
        closeSession(v, *record);
        return BRIDGE_ERR_STREAM_REFUSED;
    }
    record->playbackHandle = handle;
    const int32_t id = s.streams.enter(std::move(record));
    log("  PB id=%d", id);
    return id;
}

// Answers 1 when the recorder may go on to the next block and 0 when it must offer this one again.
// Empty blocks and other data types are answered 1 without being counted, since offering them
// again would change nothing.
int32_t VENDOR_CALL playbackDataCallback(int64_t, uint32_t dataType, uint8_t* data, uint32_t size,
                                         int64_t user) {
    auto* record = reinterpret_cast<StreamRecord*>(user);
    if (!record || !data || size == 0 || dataType != vendor::dataTypeStream)
        return 1;
    // A block answered 0 comes back with the next offer: its bytes count when
    // it is taken (decoded, or dropped because the decoder would not open).
    auto taken = [&] {
        record->bytesReceived += size;
        return 1;
    };
    const VendorTable& v = state().vendor;
    if (!record->streamOpened) {
        // Reached when startPlayback could not open or play the port in advance. The block serves
        // as opening data here and is still fed to PLAY_InputData below.
        if (!v.PLAY_OpenStream(record->port, data, size, 8388608)) {
            log("  PB FAIL OpenStream");
            return taken();
        }
        if (v.PLAY_SetDecodeThreadNum)
            v.PLAY_SetDecodeThreadNum(record->port, 2);
        if (v.PLAY_SetDelayTime)
            v.PLAY_SetDelayTime(record->port, 800, 1200);
        v.PLAY_SetDecCallBackEx(record->port, &decodeCallback, record);
        if (!v.PLAY_Play(record->port, nullptr)) {
            log("  PB FAIL Play");
            v.PLAY_CloseStream(record->port);
            // The block is dropped, but streamOpened is still false, so the next block tries the
            // whole opening again.
            return taken();
        }
        record->streamOpened = true;
        applyDecoderSpeed(v, *record);
        log("  PB PlaySDK started port=%d", record->port);
    }
    if (!v.PLAY_InputData)
        return 0;
    if (v.PLAY_InputData(record->port, data, size))
        return taken();
    // Called only inside the log branches, so the decoder is not asked for its fill level on every
    // retry.
    auto remaining = [&] {
        return v.PLAY_GetSourceBufferRemain ? v.PLAY_GetSourceBufferRemain(record->port) : 0u;
    };
    // A full source buffer: hold the recorder's delivery while the decoder
    // drains it, up to about 800 ms for this block. A stop waits for this
    // callback to return, so it ends the wait.
    for (int retry = 1; retry <= 80; ++retry) {
        os::sleepMs(10);
        if (record->stopping)
            return 0;
        if (v.PLAY_InputData(record->port, data, size)) {
            // Adds the number of waits this block needed, so the total counts retries and not
            // blocks: one that goes in at the third try adds 3. A block handed back after all 80
            // adds nothing here.
            const uint64_t total = record->inputRetries.add(static_cast<uint64_t>(retry));
            if (record->inputRetries.due(total))
                log("  PB InputData retry=%d totalRetry=%llu remain=%u", retry,
                    static_cast<unsigned long long>(total), remaining());
            return taken();
        }
    }
    // Not lost: the recorder offers the block again, and holds back the
    // blocks after it meanwhile.
    const uint64_t handedBack = record->inputHandedBack.add();
    if (record->inputHandedBack.due(handedBack))
        log("  PB InputData handed back #%llu size=%u remain=%u", static_cast<unsigned long long>(handedBack),
            size, remaining());
    return 0;
}

// Keeps the latest position in the record. The vendor's two special values are turned into the
// bridge's own codes; everything else is stored as delivered.
void VENDOR_CALL positionCallback(int64_t, uint32_t, uint32_t delivered, int64_t user) {
    auto* record = reinterpret_cast<StreamRecord*>(user);
    if (!record)
        return;
    if (delivered == vendor::positionEnd) {
        record->position.exchange(BRIDGE_POS_END);
        log("  Playback finished");
    } else if (delivered == vendor::positionError) {
        record->position.exchange(BRIDGE_POS_RECORDER_ERROR);
        log("  Playback error");
    } else {
        record->position.exchange(static_cast<int32_t>(delivered));
    }
}

// Pauses or resumes the recorder's delivery only; the decoder is not told. Answers 1 or 0 for the
// recorder's reply, and BRIDGE_REFUSED when there is no running playback or no vendor function.
int32_t pausePlayback(int32_t id, int32_t pause) {
    BridgeState& s = state();
    StreamRecord* record = s.streams.find(id);
    if (!record || !record->playback || record->playbackHandle <= 0 || !s.vendor.CLIENT_PausePlayBack)
        return BRIDGE_REFUSED;
    const int32_t answer = s.vendor.CLIENT_PausePlayBack(record->playbackHandle, pause != 0 ? 1 : 0);
    log("  PB pause=%d ok=%d", pause, answer);
    return answer != 0 ? 1 : 0;
}

// Maps a percentage to the nearest of the recorder's steps, each doubling the speed: 50 gives -1,
// 100 gives 0, 200 gives 1, 400 gives 2 and 3200 gives 5. The limits lie between the steps, so 149
// is still 0 and 150 is already 1.
int32_t speedLevel(int32_t speed) {
    if (speed <= 50)
        return -1;
    if (speed < 150)
        return 0;
    if (speed < 300)
        return 1;
    if (speed < 600)
        return 2;
    if (speed < 1200)
        return 3;
    if (speed < 2400)
        return 4;
    return 5;
}

// Sets the speed on both sides, the decoder and the recorder, and answers 1 only when neither
// failed. The recorder is reached through the first function the library offers: exact factor,
// then level, then single fast and slow steps.
int32_t setPlaybackSpeed(int32_t id, int32_t speed) {
    BridgeState& s = state();
    const VendorTable& v = s.vendor;
    StreamRecord* record = s.streams.find(id);
    if (!record || !record->playback || record->playbackHandle <= 0)
        return BRIDGE_REFUSED;
    // Stored before any vendor call, so that a decoder opened later picks it up in
    // applyDecoderSpeed.
    record->speed = speed;
    const double factor = speed > 0 ? speed / 100.0 : 1.0;
    // Starts as success: a decoder that is not open yet, or has no speed function, does not make
    // the call fail.
    int32_t decoderOk = 1;
    if (v.PLAY_SetPlaySpeed && record->streamOpened)
        decoderOk = v.PLAY_SetPlaySpeed(record->port, static_cast<float>(factor));

    int32_t recorderOk = 0;
    const int64_t handle = record->playbackHandle;
    if (v.CLIENT_SetPlayBackSpeedEx) {
        recorderOk = v.CLIENT_SetPlayBackSpeedEx(handle, factor);
    } else if (v.CLIENT_SetPlayBackSpeed) {
        recorderOk = v.CLIENT_SetPlayBackSpeed(handle, speedLevel(speed));
    } else {
        // Fast and slow calls are steps from the current speed, so the recorder goes back to
        // normal first. Without this, asking for 200 twice would step up twice.
        if (v.CLIENT_NormalPlayBack)
            v.CLIENT_NormalPlayBack(handle);
        switch (speed) {
        case 100:
            recorderOk = 1;
            break;
        case 200:
            recorderOk = v.CLIENT_FastPlayBack ? v.CLIENT_FastPlayBack(handle) : 0;
            break;
        case 400:
            if (v.CLIENT_FastPlayBack) {
                // Two steps from normal: 200, then 400. The second answer is the one reported.
                v.CLIENT_FastPlayBack(handle);
                recorderOk = v.CLIENT_FastPlayBack(handle);
            }
            break;
        case 50:
            recorderOk = v.CLIENT_SlowPlayBack ? v.CLIENT_SlowPlayBack(handle) : 0;
            break;
        default:
            // Other speeds, such as 800, have no step sequence here, so the result is 0 even when
            // the decoder took the factor.
            recorderOk = 0;
        }
    }
    const int32_t result = recorderOk != 0 && decoderOk != 0 ? 1 : 0;
    log("  PB speed=%d factor=%.2f sdkOk=%d playOk=%d ex=%d enum=%d", speed, factor, recorderOk, decoderOk,
        v.CLIENT_SetPlayBackSpeedEx ? 1 : 0, v.CLIENT_SetPlayBackSpeed ? 1 : 0);
    return result;
}

} // namespace bridge
