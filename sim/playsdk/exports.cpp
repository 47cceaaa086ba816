// The play library's C entry points, as declared in vendor_sdk.h. Built twice
// from the same objects, as libplay.so and libdhplay.so.

#include "port.h"
#include "vendor_sdk.h"

#include <array>
#include <memory>
#include <type_traits>

namespace {

constexpr int32_t portCount = 64;

using Ports = std::array<std::unique_ptr<playsdk::Port>, portCount>;

// Never destroyed: decode threads a caller did not stop may still run while
// the process exits, and must not find their port gone.
Ports& ports() {
    static Ports* all = [] {
        auto* p = new Ports;
        for (int32_t i = 0; i < portCount; ++i) {
            (*p)[size_t(i)] = std::make_unique<playsdk::Port>(i);
        }
        return p;
    }();
    return *all;
}

// Null for a number that names no port; whether it is handed out is the
// port's own business.
playsdk::Port* portAt(int32_t number) {
    if (number < 0 || number >= portCount) {
        return nullptr;
    }
    return ports()[size_t(number)].get();
}

} // namespace

VENDOR_EXPORT int32_t VENDOR_CALL PLAY_GetFreePort(int32_t* port) {
    if (!port) {
        return 0;
    }
    for (int32_t i = 0; i < portCount; ++i) {
        if (portAt(i)->handOut()) {
            *port = i;
            return 1;
        }
    }
    return 0;
}

VENDOR_EXPORT int32_t VENDOR_CALL PLAY_ReleasePort(int32_t port) {
    auto* p = portAt(port);
    return p && p->release() ? 1 : 0;
}

VENDOR_EXPORT int32_t VENDOR_CALL PLAY_SetStreamOpenMode(int32_t port, uint32_t mode) {
    auto* p = portAt(port);
    return p && p->setStreamOpenMode(mode) ? 1 : 0;
}

VENDOR_EXPORT int32_t VENDOR_CALL PLAY_OpenStream(int32_t port, uint8_t* header, uint32_t headerSize,
                                                  uint32_t bufferSize) {
    auto* p = portAt(port);
    return p && p->openStream(header, headerSize, bufferSize) ? 1 : 0;
}

VENDOR_EXPORT int32_t VENDOR_CALL PLAY_CloseStream(int32_t port) {
    auto* p = portAt(port);
    return p && p->closeStream() ? 1 : 0;
}

VENDOR_EXPORT int32_t VENDOR_CALL PLAY_Play(int32_t port, void* /*window: nothing is drawn*/) {
    auto* p = portAt(port);
    return p && p->play() ? 1 : 0;
}

VENDOR_EXPORT int32_t VENDOR_CALL PLAY_Stop(int32_t port) {
    auto* p = portAt(port);
    return p && p->stop() ? 1 : 0;
}

VENDOR_EXPORT int32_t VENDOR_CALL PLAY_InputData(int32_t port, uint8_t* data, uint32_t size) {
    auto* p = portAt(port);
    return p && p->inputData(data, size) ? 1 : 0;
}

VENDOR_EXPORT int32_t VENDOR_CALL PLAY_SetDecCallBackEx(int32_t port, vendor::DecodeCallback callback,
                                                        void* user) {
    auto* p = portAt(port);
    return p && p->setDecodeCallback(callback, user) ? 1 : 0;
}

VENDOR_EXPORT int32_t VENDOR_CALL PLAY_SetPlaySpeed(int32_t port, float factor) {
    auto* p = portAt(port);
    return p && p->setPlaySpeed(factor) ? 1 : 0;
}

VENDOR_EXPORT uint32_t VENDOR_CALL PLAY_GetSourceBufferRemain(int32_t port) {
    auto* p = portAt(port);
    return p ? p->sourceBufferRemain() : 0;
}

VENDOR_EXPORT int32_t VENDOR_CALL PLAY_SetDecodeThreadNum(int32_t port, uint32_t count) {
    auto* p = portAt(port);
    return p && p->setDecodeThreadNum(count) ? 1 : 0;
}

VENDOR_EXPORT int32_t VENDOR_CALL PLAY_SetDelayTime(int32_t port, int32_t delay, int32_t threshold) {
    auto* p = portAt(port);
    return p && p->setDelayTime(delay, threshold) ? 1 : 0;
}

// The consumer looks these up by name and casts to the declared types; a
// drifting signature would only show as a crash there.
#define KALVOR_SAME_TYPE(name) static_assert(std::is_same_v<decltype(&name), vendor::fn::name>, #name)
KALVOR_SAME_TYPE(PLAY_GetFreePort);
KALVOR_SAME_TYPE(PLAY_ReleasePort);
KALVOR_SAME_TYPE(PLAY_SetStreamOpenMode);
KALVOR_SAME_TYPE(PLAY_OpenStream);
KALVOR_SAME_TYPE(PLAY_CloseStream);
KALVOR_SAME_TYPE(PLAY_Play);
KALVOR_SAME_TYPE(PLAY_Stop);
KALVOR_SAME_TYPE(PLAY_InputData);
KALVOR_SAME_TYPE(PLAY_SetDecCallBackEx);
KALVOR_SAME_TYPE(PLAY_SetPlaySpeed);
KALVOR_SAME_TYPE(PLAY_GetSourceBufferRemain);
KALVOR_SAME_TYPE(PLAY_SetDecodeThreadNum);
KALVOR_SAME_TYPE(PLAY_SetDelayTime);
#undef KALVOR_SAME_TYPE
