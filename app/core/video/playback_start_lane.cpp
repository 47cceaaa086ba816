/*
 * Clears the flag before signalling, so a directly woken start can take the lane.
 */
#include "playback_start_lane.h"

void PlaybackStartLane::release() {
    _taken = false;
    Q_EMIT released();
}
