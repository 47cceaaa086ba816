#include "live_grid.h"

#include "camera_tile.h"
#include "features/camera/dahua_camera_view.h"
#include "live_layout.h"
#include "ui/theme/app_theme.h"

#include <QFrame>

LiveGrid::LiveGrid(CameraContext context, QWidget* parent)
    : QWidget(parent)
    , _context(std::move(context)) {
    setObjectName(QStringLiteral("LiveGrid"));
}

void LiveGrid::setPage(const QList<VODCamera>& pageCameras, int grid) {
    _grid = grid;
    const size_t count = size_t(grid) * size_t(grid);
    // Compared position by position: the same camera at the same place keeps
    // its cell, anything else is a new cell.
    for (size_t i = count; i < _slots.size(); ++i)
        retire(_slots[i].widget);
    _slots.resize(count);
    for (size_t i = 0; i < count; ++i) {
        Slot& slot = _slots[i];
        const bool hasCamera = i < size_t(pageCameras.size());
        const QString key =
            hasCamera ? QStringLiteral("sdk-live-%1").arg(pageCameras[qsizetype(i)].id) : QString();
        if (slot.widget && slot.key == key) {
            if (hasCamera)
                static_cast<CameraTile*>(slot.widget)->setCamera(pageCameras[qsizetype(i)]);
            continue;
        }
        retire(slot.widget);
        slot.key = key;
        if (hasCamera) {
            auto* tile = new CameraTile(pageCameras[qsizetype(i)], int(i) * startStepMs, _context, this);
            connect(tile, &CameraTile::openRequested, this, &LiveGrid::cameraOpened);
            slot.widget = tile;
        } else {
            auto* empty = new QFrame(this);
            empty->setObjectName(QStringLiteral("emptyCell"));
            empty->setStyleSheet(
                QStringLiteral("QFrame#emptyCell { background: black; border: 1px solid %1; }")
                    .arg(AppTheme::border.name()));
            slot.widget = empty;
        }
        slot.widget->show();
    }
    layoutSlots();
}

void LiveGrid::retire(QWidget* widget) {
    if (!widget)
        return;
    // Later, not now: the change may come from an event of that very cell.
    // Its stream stops now, though.
    DahuaCameraView::retireAllUnder(widget);
    widget->hide();
    widget->deleteLater();
}

CameraTile* LiveGrid::tileAt(int index) const {
    if (index < 0 || size_t(index) >= _slots.size() || _slots[size_t(index)].key.isEmpty())
        return nullptr;
    return static_cast<CameraTile*>(_slots[size_t(index)].widget);
}

void LiveGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutSlots();
}

void LiveGrid::layoutSlots() {
    for (size_t i = 0; i < _slots.size(); ++i)
        _slots[i].widget->setGeometry(LiveLayout::cellRect(size(), _grid, int(i)));
}
