#pragma once

#include "core/api/api_client.h"
#include "core/video/dahua_live_controller.h"
#include "core/video/picture_build.h"
#include "core/video/reconnect_schedule.h"

#include <QCoroTask>

#include <functional>
#include <optional>

class AppContainer;
class KnownFolders;

// What camera cells, views and the PTZ panel need from the rest of the
// application, as plain functions so that tests can hand in their own.
struct CameraContext {
    BridgeSource bridge;
    BytesSink onBytes;                     // may be empty: no bandwidth figure
    std::function<void(LogReport)> report; // may be empty: no client events
    std::function<QCoro::Task<std::optional<SdkConnection>>(qint64 cameraId)> fetchConnection;
    PictureBuilder* builder = &PictureBuilder::shared();
    MonotonicClock clock;                       // may be empty: the real one
    WakeTimerSource wakeTimers;                 // for retries; may be empty: Qt timers
    RetryJitter retryJitter;                    // may be empty: a random tenth of the wait at most
    const KnownFolders* knownFolders = nullptr; // where snapshots go; none: they fail with a message

    // Wired to the shared API client and bridge.
    static CameraContext fromContainer(AppContainer& container);
};
