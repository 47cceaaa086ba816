#pragma once

#include "core/models/vod_camera.h"
#include "features/camera/camera_context.h"
#include "live_layout.h"

#include <QWidget>

#include <vector>

class CameraTile;
class QFrame;

// grid × grid cells filling the area: cameras, empty cells, and cells of
// cameras the user may no longer see. Updating keeps every cell whose
// position shows the same camera as before, so its stream runs on; only
// cells that change are made anew. A camera dragged from a list may be
// dropped on any cell.
class LiveGrid final : public QWidget {
    Q_OBJECT
public:
    LiveGrid(CameraContext context, QWidget* parent = nullptr);

    void setCells(const QList<LiveLayout::GridCell>& cells, int grid);

    int grid() const { return _grid; }
    // The tile at a position, or null for a cell without a camera.
    CameraTile* tileAt(int index) const;
    // The cell under a point of the grid, or -1 between cells.
    int cellAt(QPoint position) const;
    static constexpr int startStepMs = 150;

Q_SIGNALS:
    // A tile was double-clicked, or Enter pressed on it.
    void cameraOpened(const VODCamera& camera);
    void cameraDropped(int index, qint64 cameraId);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    struct Slot {
        QString key; // "sdk-live-<id>", "denied-<id>", or empty for an empty cell
        QWidget* widget = nullptr;
    };
    void layoutSlots();
    QWidget* emptyCell(const std::optional<qint64>& deniedId);
    void showDropTarget(int index);
    static void retire(QWidget* widget);

    CameraContext _context;
    int _grid = 4;
    std::vector<Slot> _slots;
    QFrame* _dropTarget;
};
