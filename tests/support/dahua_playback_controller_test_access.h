#pragma once

#include "core/video/dahua_playback_controller.h"

// The controller's timer ticks and position rules, run when the suite says.
class DahuaPlaybackControllerTestAccess {
public:
    static void pollFrame(DahuaPlaybackController& c) { c._pollFrame(); }
    static void pollPosition(DahuaPlaybackController& c) { c._pollPosition(); }
    static QDateTime clampPlaybackStart(const DahuaPlaybackController& c, const QDateTime& t) {
        return c._clampPlaybackStart(t);
    }
};
