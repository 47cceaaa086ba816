/*
 * Builds a searchable list of cameras grouped by site and reports selecting, opening and dragging
 * by camera id. setCameras() is the way in: it rebuilds the rows when the kind of state or the
 * cameras differ from those shown, and otherwise at most repaints the selection. The search hides
 * rows instead of removing them, so the filter and the selection both work on the same _sites.
 * That list holds bare widget pointers and must match what is in the layout. Mouse handling sits
 * in the row class, which calls back into the list.
 */
#include "live_camera_list.h"

#include "core/models/camera_search.h"
#include "ui/camera_drag.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/line_icons.h"
#include "ui/widgets/progress_spinner.h"
#include "ui/widgets/search_field.h"

#include <QApplication>
#include <QDrag>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// A camera of the list: a click selects it, a double-click opens it, and
// moving the pressed mouse far enough drags it.
class CameraRow final : public QFrame {
public:
    // Callbacks take the place of signals, as the row class has no Q_OBJECT.
    struct Actions {
        std::function<void()> select;
        std::function<void()> open;
        std::function<void(QWidget* row, QPoint pressedAt)> drag;
    };

    CameraRow(Actions actions, QWidget* parent)
        : QFrame(parent)
        , _actions(std::move(actions)) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // The base handler is not called, because it would ignore the press; the row has to accept it
    // to receive the moves and the release that follow.
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton)
            _pressedAt = event->position().toPoint();
    }

    void mouseMoveEvent(QMouseEvent* event) override {
        // The distance is the sum of both axes: with a start distance of 10, moving 6 across and 4
        // down starts a drag, 5 and 4 does not.
        if (!_pressedAt || !(event->buttons() & Qt::LeftButton) ||
            (event->position().toPoint() - *_pressedAt).manhattanLength() < QApplication::startDragDistance())
            return;
        // A drag is not a click: the release that ends it selects nothing.
        const QPoint from = *_pressedAt;
        // Cleared before the call, because the default runner stays in the drag until the drop,
        // and a move arriving meanwhile must not start a second one.
        _pressedAt.reset();
        _actions.drag(this, from);
    }

    void mouseReleaseEvent(QMouseEvent* event) override {
        // Releasing outside the row cancels the click. A release of any button forgets the press.
        const bool click =
            event->button() == Qt::LeftButton && _pressedAt && rect().contains(event->position().toPoint());
        _pressedAt.reset();
        if (click)
            _actions.select();
    }

    // Qt sends press, release, double-click, release. The first release selects; this handler
    // records no press, so the second release does not select again.
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton)
            _actions.open();
    }

private:
    Actions _actions;
    std::optional<QPoint> _pressedAt;
};

} // namespace

LiveCameraList::LiveCameraList(QWidget* parent)
    : QWidget(parent)
    , _runDrag([](QDrag* drag) { drag->exec(Qt::CopyAction); }) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    _search = new SearchField(QStringLiteral("Tìm camera"), this);
    _search->setObjectName(QStringLiteral("cameraSearch"));
    // _area is created further down, which works because the lambda first runs on a text change
    // after construction. Going back to the top brings the first matches into view.
    connect(_search, &QLineEdit::textChanged, this, [this] {
        _applyFilter();
        _area->verticalScrollBar()->setValue(0);
    });
    connect(_search, &QLineEdit::returnPressed, this, &LiveCameraList::_openFirstMatch);
    auto* searchRow = new QVBoxLayout;
    searchRow->setContentsMargins(8, 0, 8, 0);
    searchRow->addWidget(_search);
    _noMatch = new QLabel(QStringLiteral("Không tìm thấy camera"), this);
    _noMatch->setObjectName(QStringLiteral("cameraNoMatch"));
    _noMatch->setProperty("kind", QStringLiteral("muted"));
    _noMatch->setAlignment(Qt::AlignCenter);
    _noMatch->setWordWrap(true);
    _noMatch->hide();
    searchRow->addWidget(_noMatch);
    layout->addLayout(searchRow);

    _area = new QScrollArea(this);
    _area->setObjectName(QStringLiteral("cameraList"));
    _area->setFrameShape(QFrame::NoFrame);
    _area->setWidgetResizable(true);
    _area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _area->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    // Created without a parent; setWidget() below hands it to the scroll area, which then owns it.
    _list = new QWidget;
    _list->setStyleSheet(QStringLiteral("QFrame#cameraEntry { background: transparent; border-radius: 8px; }"
                                        "QFrame#cameraEntry:hover { background: %1; }"
                                        "QFrame#cameraEntry[selected=\"true\"] { background: rgba(33, 150, "
                                        "243, 0.18); }")
                             .arg(AppTheme::card.name()));
    _listLayout = new QVBoxLayout(_list);
    _listLayout->setContentsMargins(8, 0, 8, 0);
    _listLayout->setSpacing(2);
    _area->setWidget(_list);
    layout->addWidget(_area, 1);
}

void LiveCameraList::focusSearch() {
    _search->focusAndSelect();
}

void LiveCameraList::setCameras(const CamerasState& state, std::optional<qint64> selectedId) {
    // Compared before _selection is overwritten, or a change could not be seen.
    const bool selectionChanged = selectedId != _selection;
    _selection = selectedId;
    // _built makes the first call build the list even if the state equals the initial values of
    // the shown members. For an unchanged state the rows are kept, and with them the scroll
    // position.
    if (!_built || state.kind != _shownKind || state.cameras != _shownCameras) {
        _built = true;
        _rebuild(state);
    } else if (selectionChanged) {
        _applySelection();
    }
}

void LiveCameraList::_rebuild(const CamerasState& state) {
    _shownKind = state.kind;
    _shownCameras = state.cameras;
    // Emptied first, since its pointers refer to the widgets removed below.
    _sites.clear();
    // Taking an item out of the layout deletes neither the item nor its widget, so both are
    // handled here. The stretch at the end has no widget.
    while (QLayoutItem* item = _listLayout->takeAt(0)) {
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }
    switch (state.kind) {
    case CamerasState::Kind::Loading: {
        auto* spinner = new ProgressSpinner(20, _list);
        spinner->setStrokeWidth(2);
        _listLayout->addWidget(spinner, 0, Qt::AlignHCenter);
        break;
    }
    case CamerasState::Kind::Error: {
        auto* icon = new QLabel(_list);
        icon->setObjectName(QStringLiteral("cameraListError"));
        icon->setPixmap(LineIcons::icon(LineIcons::Symbol::Error, AppTheme::error, 20).pixmap(20, 20));
        _listLayout->addWidget(icon, 0, Qt::AlignHCenter);
        break;
    }
    case CamerasState::Kind::Data:
        for (const CameraSite& site : camerasBySite(state.cameras)) {
            Site shown{_siteHeader(site.title), {}};
            _listLayout->addWidget(shown.header);
            for (const VODCamera& camera : site.cameras) {
                shown.rows << _row(camera);
                _listLayout->addWidget(shown.rows.last().widget);
            }
            // Appended once its rows are filled in, as the list stores a copy.
            _sites << shown;
        }
        break;
    }
    // Takes up the spare height, so that a short list stays at the top.
    _listLayout->addStretch(1);
    // The search text outlives a rebuild, so new rows have to be filtered by it and then marked.
    // The selection pass also gives the rows their icons.
    _applyFilter();
    _applySelection();
}

QWidget* LiveCameraList::_siteHeader(const QString& title) {
    auto* header = new ElidedLabel(_list);
    header->setObjectName(QStringLiteral("cameraSite"));
    header->setFullText(title);
    header->setStyleSheet(
        QStringLiteral("color: %1; font-size: 11px; font-weight: 600; padding: 6px 6px 2px;")
            .arg(AppTheme::textSecondary.name()));
    return header;
}

// The callbacks capture the id by value, so they do not depend on the camera record passed in. The
// icon label is left empty here.
LiveCameraList::Row LiveCameraList::_row(const VODCamera& camera) {
    const qint64 id = camera.id;
    auto* row =
        new CameraRow({[this, id] { Q_EMIT cameraSelected(id); }, [this, id] { Q_EMIT cameraOpened(id); },
                       [this, id](QWidget* from, QPoint at) { _startDrag(id, from, at); }},
                      _list);
    row->setObjectName(QStringLiteral("cameraEntry"));
    row->setProperty("cameraId", id);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(6, 5, 6, 5);
    line->setSpacing(8);
    auto* icon = new QLabel(row);
    line->addWidget(icon);
    auto* name = new ElidedLabel(row);
    name->setFullText(camera.name);
    name->setStyleSheet(QStringLiteral("font-size: 13px;"));
    line->addWidget(name, 1);
    auto* channel = new QLabel(QStringLiteral("CH %1").arg(camera.channel), row);
    channel->setObjectName(QStringLiteral("cameraChannel"));
    channel->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(AppTheme::textMuted.name()));
    line->addWidget(channel);
    return Row{camera, row, icon};
}

void LiveCameraList::_applyFilter() {
    const QString query = _search->text();
    bool any = false;
    for (const Site& site : std::as_const(_sites)) {
        bool siteShown = false;
        for (const Row& row : site.rows) {
            const bool match = cameraMatches(row.camera, query);
            row.widget->setHidden(!match);
            siteShown = siteShown || match;
        }
        // A header stays as long as one of its rows matches; a site with no match disappears
        // whole.
        site.header->setHidden(!siteShown);
        any = any || siteShown;
    }
    // The message needs loaded data and a query that is not empty after folding. An empty camera
    // list without a query, a spinner or an error icon therefore does not show it.
    _noMatch->setHidden(any || _shownKind != CamerasState::Kind::Data || foldForSearch(query).isEmpty());
}

void LiveCameraList::_applySelection() {
    for (const Site& site : std::as_const(_sites)) {
        for (const Row& row : site.rows) {
            // With no selection the optional is empty and equals no id, so no row is marked.
            const bool selected = _selection == row.camera.id;
            row.widget->setProperty("selected", selected);
            // A style sheet does not re-evaluate a selector on a dynamic property by itself;
            // polishing again after the property is set makes the selected background appear or
            // go.
            row.widget->style()->unpolish(row.widget);
            row.widget->style()->polish(row.widget);
            row.icon->setPixmap(LineIcons::icon(LineIcons::Symbol::Camera,
                                                selected ? AppTheme::primary : AppTheme::textSecondary, 16)
                                    .pixmap(16, 16));
        }
    }
}

// Enter in the search field opens the topmost row left by the filter, or nothing if all are
// hidden. isHidden() reads the row's own flag, so the answer does not depend on whether the list
// is on screen.
void LiveCameraList::_openFirstMatch() {
    for (const Site& site : std::as_const(_sites))
        for (const Row& row : site.rows)
            if (!row.widget->isHidden()) {
                Q_EMIT cameraOpened(row.camera.id);
                // Leaves at once, because a slot may call setCameras() and so change the _sites
                // being walked.
                return;
            }
}

void LiveCameraList::_startDrag(qint64 id, QWidget* row, QPoint hotSpot) {
    // Owned by the list and not by the row, which a rebuild can remove while the drag is running.
    auto* drag = new QDrag(this);
    drag->setMimeData(cameraDragMimeData(id));
    drag->setPixmap(row->grab());
    // The row's picture hangs from the cursor at the point where it was pressed.
    drag->setHotSpot(hotSpot);
    _runDrag(drag);
}
