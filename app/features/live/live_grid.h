#pragma once

#include "core/models/vod_camera.h"
#include "features/camera/camera_context.h"

#include <QWidget>

#include <vector>

class CameraTile;

// One page of cameras in grid × grid cells filling the area, the rest empty.
// Updating keeps every cell whose position shows the same camera as before,
// so its stream runs on; only cells that change are made anew.
class LiveGrid final : public QWidget {
    Q_OBJECT
public:
    LiveGrid(CameraContext context, QWidget* parent = nullptr);

    void setPage(const QList<VODCamera>& pageCameras, int grid);

    int grid() const { return _grid; }
    // The tile at a position, or null for an empty cell.
    CameraTile* tileAt(int index) const;
    static constexpr int startStepMs = 150;

Q_SIGNALS:
    // A tile was double-clicked, or Enter pressed on it.
    void cameraOpened(const VODCamera& camera);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Slot {
        QString key; // "sdk-live-<id>", or empty for an empty cell
        QWidget* widget = nullptr;
    };
    void layoutSlots();
    static void retire(QWidget* widget);

    CameraContext _context;
    int _grid = 4;
    std::vector<Slot> _slots;
};
