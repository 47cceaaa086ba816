#pragma once

#include "held_pictures.h"
#include "os/os.h"
#include "stream_table.h"
#include "vendor_table.h"

#include <atomic>

namespace bridge {

// Everything the library keeps, one instance per process.
struct BridgeState {
    // Written by bridge_init and bridge_cleanup (one calling thread), read by
    // every export on whichever thread calls it.
    std::atomic<bool> initialised{false};
    std::atomic<uint32_t> readyWorker{0}; // generation of the worker that passed CLIENT_Init (or failed it)
    std::atomic<bool> initFailed{false};  // set by that worker before readyWorker when CLIENT_Init failed
    uint32_t workerGeneration = 0;        // bridge_init
    // bridge_cleanup: the last worker generation asked to stop. That worker
    // answers what it has not started yet with the failure value and only
    // carries out stops.
    std::atomic<uint32_t> stoppingWorker{0};
    void* netsdk = nullptr;                   // bridge_init; never unloaded
    void* playsdk = nullptr;                  // bridge_init; never unloaded
    VendorTable vendor;                       // bridge_init; read-only afterwards
    std::atomic<os::ThreadId> sdkThreadId{0}; // bridge_init
    os::Thread* sdkThread = nullptr;          // bridge_init / bridge_cleanup
    StreamTable streams;
    HeldPictures held;
};

// Created on first use and never destroyed (see sdk_thread.cpp).
BridgeState& state();

uint32_t sdkThreadMain();

// Handlers that run on SdkThread.
int64_t startLive(const struct LiveStartRequest& request);
int64_t startPlayback(const struct PlaybackStartRequest& request);
void stopStream(int32_t id);
int32_t pausePlayback(int32_t id, int32_t pause);
int32_t setPlaybackSpeed(int32_t id, int32_t speed);
int32_t ptzCommand(const struct PtzRequest& request);

// The vendor callbacks.
void VENDOR_CALL disconnectCallback(int64_t login, char* address, int32_t port, int64_t user);
void VENDOR_CALL liveDataCallback(int64_t realPlay, uint32_t dataType, uint8_t* data, uint32_t size,
                                  int64_t param, int64_t user);
int32_t VENDOR_CALL playbackDataCallback(int64_t playback, uint32_t dataType, uint8_t* data, uint32_t size,
                                         int64_t user);
void VENDOR_CALL positionCallback(int64_t playback, uint32_t total, uint32_t delivered, int64_t user);
void VENDOR_CALL decodeCallback(int32_t port, char* picture, int32_t size, vendor::FrameInfo* info,
                                void* user, int32_t reserved);

} // namespace bridge
