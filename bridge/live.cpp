// Real-time streams, the decode callback shared with playback, and the stop.

#include "bridge_state.h"
#include "convert/color_convert.h"
#include "log.h"
#include "recorder_session.h"
#include "requests.h"
#include "vidrelay.h"

#include <new>

namespace bridge {

namespace {
LogCount liveCallbackCount{thinning::dataCallback}; // every stream's data thread; only for thinning the log

std::unique_ptr<Picture> newPicture(int width, int height, int32_t size) {
    auto picture = std::unique_ptr<Picture>(new (std::nothrow) Picture);
    if (!picture)
        return nullptr;
    picture->pixels.reset(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
    if (!picture->pixels)
        return nullptr;
    picture->width = width;
    picture->height = height;
    picture->size = size;
    return picture;
}

// The slot the next picture goes to: the ring's turn, unless a caller holds
// that slot's picture. Then another slot of the ring nobody holds, the one
// with the newest picture last (that picture is lost unseen); then a spare
// slot past the ring; -1 when callers hold all of them. With nothing held the
// ring goes round as it always does.
int slotToWrite(const StreamRecord& record, const HeldPictures& held) {
    const int ring = record.ringLength();
    const int turn = record.nextSlot % ring;
    const auto free = [&](int i) { return !held.isHeld(record.slots[i].get()); };
    if (free(turn))
        return turn;
    int newest = -1;
    for (int step = 1; step < ring; ++step) {
        const int i = (turn + step) % ring;
        if (!free(i))
            continue;
        if (record.slots[i].get() != record.newest.load(std::memory_order_relaxed))
            return i;
        newest = i;
    }
    if (newest >= 0)
        return newest;
    for (int i = ring; i < slotCount; ++i)
        if (free(i))
            return i;
    return -1;
}

// Spare slots serve only while callers hold the ring's: a spare slot's
// picture that nobody holds and that is no longer the newest is retired, and
// let go of at the next picture, as a ring slot's picture after a size change.
void retireSpareSlots(StreamRecord& record, const HeldPictures& held, int writing,
                      std::shared_ptr<Picture> (&letGo)[slotCount]) {
    for (int i = record.ringLength(); i < slotCount; ++i) {
        if (i == writing)
            continue;
        letGo[i] = std::move(record.retired[i]);
        const Picture* picture = record.slots[i].get();
        if (picture && !held.isHeld(picture) && picture != record.newest.load(std::memory_order_relaxed))
            record.retired[i] = std::move(record.slots[i]);
    }
}
} // namespace

int64_t startLive(const LiveStartRequest& request) {
    BridgeState& s = state();
    const VendorTable& v = s.vendor;
    int32_t failure = 0;
    std::unique_ptr<StreamRecord> record = openSession(request.recorder, StreamKind::live, failure);
    if (!record)
        return failure;

    log("  Requested streamType=%d (will use %d)", request.streamType, request.streamType);
    const int64_t realPlay =
        v.CLIENT_RealPlayEx(record->loginHandle, request.channel, nullptr, request.streamType);
    log("  RealPlayEx(NULL, st=%d)=%lld", request.streamType, static_cast<long long>(realPlay));
    if (realPlay <= 0) {
        log("  FAIL lastErr=%d", lastVendorError(v));
        closeSession(v, *record);
        return BRIDGE_ERR_STREAM_REFUSED;
    }
    record->realPlayHandle = realPlay;
    StreamRecord* raw = record.get();
    const int32_t callbackSet =
        v.CLIENT_SetRealDataCallBackEx(realPlay, &liveDataCallback, reinterpret_cast<int64_t>(raw), 0x1f);
    log("  SetCB=%d port=%d", callbackSet, record->port);
    const int32_t id = s.streams.enter(std::move(record));
    log("  id=%d", id);
    return id;
}

void VENDOR_CALL liveDataCallback(int64_t, uint32_t dataType, uint8_t* data, uint32_t size, int64_t,
                                  int64_t user) {
    auto* record = reinterpret_cast<StreamRecord*>(user);
    if (!record || !data || size == 0)
        return;
    const uint64_t count = liveCallbackCount.add();
    if (liveCallbackCount.due(count))
        log("  DataCB #%llu type=%u size=%u", static_cast<unsigned long long>(count), dataType, size);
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
    Sampling sampling = Sampling::Corner;
    if (!record->playback) {
        if (static_cast<uint32_t>(now - record->lastPictureTick) < 33)
            return;
        record->lastPictureTick = now;
        // Reduced as the application would scale it; never enlarged.
        const uint64_t wanted = record->outputSize.load(std::memory_order_relaxed);
        const auto wantedWidth = static_cast<int>(wanted >> 32),
                   wantedHeight = static_cast<int>(wanted & 0xffffffff);
        if (wanted != 0 && wantedWidth <= width && wantedHeight <= height) {
            outWidth = wantedWidth;
            outHeight = wantedHeight;
            sampling = Sampling::Centre;
        }
    } else {
        record->lastPictureTick = now;
        const Size reduced = reducedSize(width, height);
        outWidth = reduced.width;
        outHeight = reduced.height;
    }
    const uint64_t count = record->decodeCount.add();
    if (record->decodeCount.due(count))
        log("  DecCB #%llu: %dx%d -> %dx%d", static_cast<unsigned long long>(count), width, height, outWidth,
            outHeight);

    const int64_t needed = static_cast<int64_t>(outWidth) * outHeight * 4;
    if (needed > INT32_MAX)
        return;
    // Callers' copies of what this slot held come before it is freed or
    // written again (see polls).
    static_cast<void>(record->polls.load(std::memory_order_acquire));
    std::shared_ptr<Picture> letGo[slotCount]; // freed once the lock is given up
    std::unique_lock lock(state().held.mutex());
    const int k = slotToWrite(*record, state().held);
    if (k < 0)
        return; // callers hold every slot: this picture is skipped
    retireSpareSlots(*record, state().held, k, letGo);
    std::shared_ptr<Picture>& slot = record->slots[k];
    // Written over before anyone took it: no poll may find it half done.
    if (slot && slot.get() == record->newest.load(std::memory_order_relaxed))
        record->newest.store(nullptr, std::memory_order_relaxed);
    if (slot && slot->width == outWidth && slot->height == outHeight) {
        // The picture this slot retired a whole turn ago has outlived what
        // the slot's own picture gets before it is written again. Kept
        // longer, a grid cell that shrank would hold its full-size pictures.
        letGo[k] = std::move(record->retired[k]);
    } else {
        std::shared_ptr<Picture> fresh = newPicture(outWidth, outHeight, static_cast<int32_t>(needed));
        if (!fresh)
            return; // out of memory: this picture is skipped, the next one tries again
        // The old picture may still be in a caller's hands (it borrows the
        // newest one): retire it instead of freeing it at once.
        record->retired[k] = std::move(slot);
        slot = std::move(fresh);
        log("  Alloc buf[%d]: %dx%d (%d bytes)", k, outWidth, outHeight, static_cast<int>(needed));
    }
    lock.unlock();
    for (std::shared_ptr<Picture>& picture : letGo)
        picture.reset();
    const auto* yuv = reinterpret_cast<const uint8_t*>(picture);
    if (outWidth == width && outHeight == height)
        convertI420ToBgra(yuv, static_cast<size_t>(size), width, height, slot->pixels.get());
    else
        convertI420ToBgraScaled(yuv, static_cast<size_t>(size), width, height, outWidth, outHeight,
                                slot->pixels.get(), sampling);
    record->nextSlot = (k + 1) % record->ringLength();
    record->newest.store(slot.get(), std::memory_order_release);
    // Raised last: a reader that sees the new count finds the picture complete.
    record->picturesCompleted.fetch_add(1, std::memory_order_release);
}

void stopStream(int32_t id) {
    BridgeState& s = state();
    std::unique_ptr<StreamRecord> record = s.streams.take(id);
    if (!record)
        return;
    const VendorTable& v = s.vendor;
    log("stop id=%d playback=%d", id, record->playback ? 1 : 0);
    record->stopping = true;
    if (record->playback && record->playbackHandle > 0) {
        if (v.CLIENT_StopPlayBack)
            v.CLIENT_StopPlayBack(record->playbackHandle);
    } else if (record->realPlayHandle > 0) {
        v.CLIENT_SetRealDataCallBackEx(record->realPlayHandle, nullptr, 0, 0);
        v.CLIENT_StopRealPlayEx(record->realPlayHandle);
    }
    closeSession(v, *record);
}

} // namespace bridge
