// Real-time streams, the decode callback shared with playback, and the stop.

#include "bridge_state.h"
#include "convert/color_convert.h"
#include "log.h"
#include "requests.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace bridge {

namespace {
std::atomic<int> liveCallbackCount{0}; // every stream's data thread; only for thinning the log
}

int64_t startLive(const LiveStartRequest& request) {
    BridgeState& s = state();
    const VendorTable& v = s.vendor;
    uint8_t device[vendor::deviceInfoSize] = {};
    int32_t error = 0;
    const int64_t login = v.CLIENT_LoginEx2(request.address, request.port, request.user, request.password, 0,
                                            nullptr, device, &error);
    int32_t channels = 0;
    std::memcpy(&channels, device + vendor::deviceInfoChannelOffset, sizeof channels);
    log("  LoginEx2=%lld err=%d ch=%d", static_cast<long long>(login), error, channels);
    if (login <= 0)
        return -2;

    int32_t port = -1;
    if (!v.PLAY_GetFreePort(&port)) {
        log("  FAIL GetFreePort");
        v.CLIENT_Logout(login);
        return -3;
    }
    v.PLAY_SetStreamOpenMode(port, 0);
    auto record = std::make_unique<StreamRecord>();
    record->loginHandle = login;
    record->port = port;

    log("  Requested streamType=%d (will use %d)", request.streamType, request.streamType);
    const int64_t realPlay = v.CLIENT_RealPlayEx(login, request.channel, nullptr, request.streamType);
    log("  RealPlayEx(NULL, st=%d)=%lld", request.streamType, static_cast<long long>(realPlay));
    if (realPlay <= 0) {
        log("  FAIL lastErr=%d", lastVendorError(v));
        v.PLAY_ReleasePort(port);
        v.CLIENT_Logout(login);
        return -6;
    }
    record->realPlayHandle = realPlay;
    StreamRecord* raw = record.get();
    const int32_t callbackSet =
        v.CLIENT_SetRealDataCallBackEx(realPlay, &liveDataCallback, reinterpret_cast<int64_t>(raw), 0x1f);
    log("  SetCB=%d port=%d", callbackSet, port);
    const int32_t id = s.streams.enter(std::move(record));
    log("  id=%d", id);
    return id;
}

void VENDOR_CALL liveDataCallback(int64_t, uint32_t dataType, uint8_t* data, uint32_t size, int64_t,
                                  int64_t user) {
    auto* record = reinterpret_cast<StreamRecord*>(user);
    if (!record || !data || size == 0)
        return;
    const int count = ++liveCallbackCount;
    if (count <= 5 || count % 500 == 0)
        log("  DataCB #%d type=%u size=%u", count, dataType, size);
    if (dataType != vendor::dataTypeStream)
        return;
    record->bytesReceived += size;
    const VendorTable& v = state().vendor;
    if (!record->streamOpened) {
        if (!v.PLAY_OpenStream(record->port, data, size, 2097152)) {
            log("  FAIL OpenStream");
            return;
        }
        if (v.PLAY_SetDecodeThreadNum)
            v.PLAY_SetDecodeThreadNum(record->port, 1);
        v.PLAY_SetDecCallBackEx(record->port, &decodeCallback, record);
        if (!v.PLAY_Play(record->port, nullptr)) {
            log("  FAIL Play");
            // Left open, the stream would refuse every later opening.
            v.PLAY_CloseStream(record->port);
            return;
        }
        record->streamOpened = true;
        log("  PlaySDK started port=%d", record->port);
    }
    v.PLAY_InputData(record->port, data, size);
}

void VENDOR_CALL decodeCallback(int32_t, char* picture, int32_t size, vendor::FrameInfo* info, void* user,
                                int32_t) {
    auto* record = static_cast<StreamRecord*>(user);
    if (!record || !info || info->type != vendor::frameTypeYuv420 || !picture)
        return;
    const int width = info->width, height = info->height;
    // A picture shorter than its dimensions claim is not converted: the slot
    // would be published with bytes that were never written.
    if (width <= 0 || height <= 0 || size <= 0 || static_cast<size_t>(size) < i420BufferSize(width, height))
        return;
    const uint32_t now = os::tickMs();
    int outWidth = width, outHeight = height;
    if (!record->playback) {
        if (static_cast<uint32_t>(now - record->lastPictureTick) < 33)
            return;
        record->lastPictureTick = now;
    } else {
        record->lastPictureTick = now;
        const Size reduced = reducedSize(width, height);
        outWidth = reduced.width;
        outHeight = reduced.height;
    }
    const int count = ++record->decodeCount;
    if (count <= 3 || count % 100 == 0)
        log("  DecCB #%d: %dx%d -> %dx%d", count, width, height, outWidth, outHeight);

    const int ring = record->ringLength();
    const int k = record->nextSlot % ring;
    const int64_t needed = static_cast<int64_t>(outWidth) * outHeight * 4;
    if (needed > INT32_MAX)
        return;
    if (record->slotSizes[k] != needed) {
        // The old buffer may still be in a caller's hands (it borrows the
        // newest picture): retire it instead of freeing it at once.
        std::free(record->retiredBuffers[k]);
        record->retiredBuffers[k] = record->slotBuffers[k];
        record->slotBuffers[k] = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(needed)));
        if (!record->slotBuffers[k]) {
            // Out of memory: this picture is skipped, the next one tries again.
            record->slotSizes[k] = 0;
            return;
        }
        record->slotSizes[k] = static_cast<int32_t>(needed);
        log("  Alloc buf[%d]: %dx%d (%d bytes)", k, outWidth, outHeight, static_cast<int>(needed));
    }
    const auto* yuv = reinterpret_cast<const uint8_t*>(picture);
    if (outWidth == width && outHeight == height)
        convertI420ToBgra(yuv, static_cast<size_t>(size), width, height, record->slotBuffers[k]);
    else
        convertI420ToBgraScaled(yuv, static_cast<size_t>(size), width, height, outWidth, outHeight,
                                record->slotBuffers[k]);
    record->slotWidths[k] = outWidth;
    record->slotHeights[k] = outHeight;
    record->lastWidth = outWidth;
    record->lastHeight = outHeight;
    record->lastSlot = k;
    record->nextSlot = (k + 1) % ring;
    // Raised last: a reader that sees the new count finds the slot complete.
    record->picturesCompleted.fetch_add(1, std::memory_order_release);
}

void stopStream(int32_t id) {
    BridgeState& s = state();
    std::unique_ptr<StreamRecord> record = s.streams.take(id);
    if (!record)
        return;
    const VendorTable& v = s.vendor;
    log("stop id=%d playback=%d", id, record->playback ? 1 : 0);
    if (record->playback && record->playbackHandle > 0) {
        if (v.CLIENT_StopPlayBack)
            v.CLIENT_StopPlayBack(record->playbackHandle);
    } else if (record->realPlayHandle > 0) {
        v.CLIENT_SetRealDataCallBackEx(record->realPlayHandle, nullptr, 0, 0);
        v.CLIENT_StopRealPlayEx(record->realPlayHandle);
    }
    if (record->streamOpened) {
        v.PLAY_Stop(record->port);
        v.PLAY_CloseStream(record->port);
    }
    v.PLAY_ReleasePort(record->port);
    if (record->loginHandle > 0)
        v.CLIENT_Logout(record->loginHandle);
}

} // namespace bridge
