#pragma once

#include "core/providers/cameras_provider.h"

// A camera list whose state the test sets by hand.
class ControlledCameras final : public CamerasProvider {
    Q_OBJECT
public:
    ControlledCameras() = default;

    void set(CamerasState state) { setState(std::move(state)); }

    // Cameras 1..n named "Camera n" on channel n at "Site".
    void setCount(int n) {
        CamerasState s;
        s.kind = CamerasState::Kind::Data;
        for (int i = 1; i <= n; ++i) {
            VODCamera c;
            c.id = i;
            c.name = QStringLiteral("Camera %1").arg(i);
            c.channel = i;
            c.storeName = QStringLiteral("Site");
            s.cameras << c;
        }
        set(s);
    }
};
