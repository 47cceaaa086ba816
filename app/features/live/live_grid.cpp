/*
 * Fills an area with grid × grid cells and takes cameras dropped on them. setCells() gives each
 * position a key, keeps the widget where the key is unchanged, and retires and replaces it where
 * it differs. Placing cells, finding the cell under a point and framing the drop target all use
 * LiveLayout::cellRect() with the same size and _grid, so they agree. A drop changes no cell here:
 * it goes out as cameraDropped, and the cells change when setCells() is called again.
 */
#include "live_grid.h"

#include "camera_tile.h"
#include "features/camera/dahua_camera_view.h"
#include "ui/camera_drag.h"
#include "ui/theme/app_theme.h"

#include <QDragEnterEvent>
#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

using LiveLayout::GridCell;

LiveGrid::LiveGrid(CameraContext context, QWidget* parent)
    : QWidget(parent)
    , _context(std::move(context))
    , _dropTarget(new QFrame(this)) {
    setObjectName(QStringLiteral("LiveGrid"));
    setAcceptDrops(true);
    _dropTarget->setObjectName(QStringLiteral("dropTarget"));
    // The frame lies over the cells, so clicks and double-clicks have to pass through it.
    _dropTarget->setAttribute(Qt::WA_TransparentForMouseEvents);
    _dropTarget->setStyleSheet(
        QStringLiteral("QFrame#dropTarget { background: transparent; border: 2px solid %1; }")
            .arg(AppTheme::primary.name()));
    _dropTarget->hide();
}

void LiveGrid::setCells(const QList<GridCell>& cells, int grid) {
    _grid = grid;
    const size_t count = size_t(grid) * size_t(grid);
    // Compared position by position: the same camera at the same place keeps
    // its cell, anything else is a new cell.
    for (size_t i = count; i < _slots.size(); ++i)
        retire(_slots[i].widget);
    // The surplus widgets are retired before this, since shrinking drops the pointers while the
    // widgets, children of the grid, would stay on screen. Going from 4 to 3 retires slots 9 to
    // 15.
    _slots.resize(count);
    for (size_t i = 0; i < count; ++i) {
        Slot& slot = _slots[i];
        const GridCell cell = i < size_t(cells.size()) ? cells[qsizetype(i)] : GridCell{};
        // The key decides whether a cell survives. Camera 7 gives "sdk-live-7", and "denied-7"
        // once it is no longer listed, so losing access replaces the tile.
        const QString key = cell.camera     ? QStringLiteral("sdk-live-%1").arg(cell.camera->id)
                            : cell.deniedId ? QStringLiteral("denied-%1").arg(*cell.deniedId)
                                            : QString();
        // A fresh slot has an empty key too, the same as an empty cell, so the widget is tested as
        // well.
        if (slot.widget && slot.key == key) {
            if (cell.camera)
                static_cast<CameraTile*>(slot.widget)->setCamera(*cell.camera);
            continue;
        }
        retire(slot.widget);
        slot.key = key;
        if (cell.camera) {
            // The second argument grows with the position: 0 for the first cell, 450 for the
            // fourth.
            auto* tile = new CameraTile(*cell.camera, int(i) * startStepMs, _context, this);
            connect(tile, &CameraTile::openRequested, this, &LiveGrid::cameraOpened);
            slot.widget = tile;
        } else {
            slot.widget = emptyCell(cell.deniedId);
        }
        slot.widget->show();
    }
    layoutSlots();
    // New children are stacked above older ones, so the frame has to be brought back to the top.
    _dropTarget->raise();
}

QWidget* LiveGrid::emptyCell(const std::optional<qint64>& deniedId) {
    auto* empty = new QFrame(this);
    empty->setObjectName(deniedId ? QStringLiteral("deniedCell") : QStringLiteral("emptyCell"));
    empty->setStyleSheet(QStringLiteral("QFrame#%1 { background: black; border: 1px solid %2; }")
                             .arg(empty->objectName(), AppTheme::border.name()));
    if (deniedId) {
        auto* layout = new QVBoxLayout(empty);
        auto* text = new QLabel(QStringLiteral("Không có quyền xem camera này"), empty);
        text->setObjectName(QStringLiteral("deniedText"));
        text->setProperty("kind", QStringLiteral("secondary"));
        text->setAlignment(Qt::AlignCenter);
        text->setWordWrap(true);
        layout->addWidget(text);
    }
    return empty;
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

// The cast rests on the key: setCells() gives the "sdk-" prefix to slots holding a CameraTile and
// to no others.
CameraTile* LiveGrid::tileAt(int index) const {
    if (index < 0 || size_t(index) >= _slots.size() ||
        !_slots[size_t(index)].key.startsWith(QLatin1String("sdk-")))
        return nullptr;
    return static_cast<CameraTile*>(_slots[size_t(index)].widget);
}

int LiveGrid::cellAt(QPoint position) const {
    for (size_t i = 0; i < _slots.size(); ++i)
        if (LiveLayout::cellRect(size(), _grid, int(i)).contains(position))
            return int(i);
    return -1;
}

void LiveGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutSlots();
}

void LiveGrid::layoutSlots() {
    // Each slot has a widget by now, because setCells() fills them all before calling this; before
    // the first setCells() there are no slots.
    for (size_t i = 0; i < _slots.size(); ++i)
        _slots[i].widget->setGeometry(LiveLayout::cellRect(size(), _grid, int(i)));
}

void LiveGrid::showDropTarget(int index) {
    if (index < 0) {
        _dropTarget->hide();
        return;
    }
    _dropTarget->setGeometry(LiveLayout::cellRect(size(), _grid, index));
    _dropTarget->show();
    _dropTarget->raise();
}

void LiveGrid::dragEnterEvent(QDragEnterEvent* event) {
    if (!cameraIdFromMime(event->mimeData()))
        return;
    event->acceptProposedAction();
    showDropTarget(cellAt(event->position().toPoint()));
}

// Over a gap or the outer margin the index is -1, which hides the frame and refuses the drop
// there.
void LiveGrid::dragMoveEvent(QDragMoveEvent* event) {
    const int index = cellAt(event->position().toPoint());
    showDropTarget(index);
    if (index >= 0)
        event->acceptProposedAction();
    else
        event->ignore();
}

void LiveGrid::dragLeaveEvent(QDragLeaveEvent* event) {
    QWidget::dragLeaveEvent(event);
    showDropTarget(-1);
}

void LiveGrid::dropEvent(QDropEvent* event) {
    // The frame goes first, so it is hidden even when the drop is then turned down.
    showDropTarget(-1);
    const std::optional<qint64> id = cameraIdFromMime(event->mimeData());
    const int index = cellAt(event->position().toPoint());
    if (!id || index < 0)
        return;
    event->acceptProposedAction();
    Q_EMIT cameraDropped(index, *id);
}
