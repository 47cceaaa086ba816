#pragma once

#include "features/live/live_camera_list.h"

#include <QDrag>

#include <functional>

// The camera list's drags, caught where they would start their loop.
class LiveCameraListTestAccess {
public:
    static void catchDrags(LiveCameraList& list, std::function<void(QDrag*)> take) {
        list._runDrag = std::move(take);
    }
};
