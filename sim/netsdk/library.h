#pragma once

// The state behind the CLIENT_* exports: sessions, streams and their reader
// threads. Every function answers a vendor::ErrorCode, errNone on success;
// turning that into the vendor's ok values and last error is exports.cpp's job.

#include "vendor_sdk.h"

#include <cstdint>
#include <functional>

namespace netsdk {

int32_t init(vendor::DisconnectCallback disconnect, int64_t user);
void cleanup();
int32_t setConnectTime(int32_t waitMs, int32_t attempts);

struct LoginResult {
    int64_t handle = 0;
    int32_t channels = 0;
};
int32_t login(const char* address, int32_t port, const char* user, const char* password, LoginResult& result);
int32_t logout(int64_t login);
int32_t setDeviceMode(int64_t login, int32_t mode, void* value);

struct PtzRequest {
    int32_t channel = 0;
    int32_t command = 0;
    int32_t p1 = 0;
    int32_t p2 = 0;
    int32_t p3 = 0;
    bool stop = false;
};
// errNone with `accepted` telling whether the recorder carried the command out.
int32_t ptz(int64_t login, const PtzRequest& request, bool& accepted);

int32_t openLive(int64_t login, int32_t channel, int32_t streamType, int64_t& handle);
int32_t setRealDataCallback(int64_t live, vendor::RealDataCallback callback, int64_t user);
int32_t stopLive(int64_t live);

struct PlaybackRequest {
    int32_t channel = 0;
    const vendor::NetTime* start = nullptr;
    const vendor::NetTime* end = nullptr;
    vendor::PositionCallback position = nullptr;
    int64_t positionUser = 0;
    vendor::PlaybackDataCallback data = nullptr;
    int64_t dataUser = 0;
};
int32_t openPlayback(int64_t login, const PlaybackRequest& request, int64_t& handle);
int32_t stopPlayback(int64_t playback);
int32_t pausePlayback(int64_t playback, bool pause);
// `next` maps the current speed (percent) to the new one, or to 0 or less when
// the request makes no sense (errBadArgument).
int32_t changePlaybackSpeed(int64_t playback, const std::function<int32_t(int32_t current)>& next);

} // namespace netsdk
