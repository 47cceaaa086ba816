#pragma once

#include "features/playback/playback_group.h"

// The group's drift check, run when the suite says rather than on its timer.
class PlaybackGroupTestAccess {
public:
    static void checkDrift(PlaybackGroup& g) { g._checkDrift(); }
};
