/*
 * Shows one camera's live picture over the whole widget, with the captions and controls floating
 * above it. setCamera() swaps the picture cell and setPtzOpen() makes or drops the PTZ panel; both
 * end in layoutOverlays(), as do a resize and a change of the picture's area, so positions are
 * worked out in one place. Back, step and PTZ requests leave as signals, and the owner answers by
 * calling the setters. Snapshots, zoom reset and PTZ keys are handled here, which needs the
 * keyboard focus to be on this widget.
 */
#include "solo_view.h"

#include "camera_tile.h"
#include "core/storage/snapshot_save.h"
#include "core/util/naive_time.h"
#include "core/video/dahua_live_controller.h"
#include "features/camera/dahua_camera_view.h"
#include "features/camera/sdk_camera_cell.h"
#include "features/ptz/ptz_overlay.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/line_icons.h"
#include "ui/widgets/picture_zoom.h"
#include "ui/widgets/snack_bar.h"

#include <QDir>
#include <QKeyEvent>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int margin = 16;         // between the picture's edge and a control
constexpr int gap = 12;            // between two controls
constexpr int snapshotBottom = 10; // the snapshot button sits in the captions' row
constexpr int shadeHeight = 64;

// `area` as it is in each direction in which it holds `room`, and as wide
// or as high as `bounds` in one in which it does not.
QRect withRoom(QRect area, QSize room, const QRect& bounds) {
    if (area.width() < room.width()) {
        area.setLeft(bounds.left());
        area.setRight(bounds.right());
    }
    if (area.height() < room.height()) {
        area.setTop(bounds.top());
        area.setBottom(bounds.bottom());
    }
    return area;
}

// The radius of 22 is half the fixed 44, which makes the circle. Without a focus policy a click
// leaves the keyboard with SoloView; taking the focus would cut off its shortcuts and end a held
// PTZ motion through focusOutEvent().
QToolButton* roundButton(LineIcons::Symbol symbol, const QString& name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(LineIcons::icon(symbol, Qt::white, 22));
    button->setIconSize(QSize(22, 22));
    button->setFixedSize(44, 44);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    button->setStyleSheet(
        QStringLiteral("QToolButton { background: rgba(0, 0, 0, 0.55); border-radius: 22px; }"
                       "QToolButton:hover { background: rgba(33, 150, 243, 0.8); }"));
    return button;
}

} // namespace

SoloView::SoloView(CameraContext context, QWidget* parent)
    : QWidget(parent)
    , _context(std::move(context))
    , _bottom(new BottomShade(0.8, this))
    , _name(new ElidedLabel(_bottom))
    , _details(new ElidedLabel(_bottom))
    , _back(roundButton(LineIcons::Symbol::ArrowLeft, QStringLiteral("soloBack"), this))
    , _ptzToggle(new QToolButton(this))
    , _previous(roundButton(LineIcons::Symbol::ArrowLeft, QStringLiteral("soloPrevious"), this))
    , _next(roundButton(LineIcons::Symbol::ArrowRight, QStringLiteral("soloNext"), this))
    , _snapshot(roundButton(LineIcons::Symbol::Camera, QStringLiteral("soloSnapshot"), this)) {
    setObjectName(QStringLiteral("SoloView"));
    setFocusPolicy(Qt::StrongFocus);
    // A plain QWidget subclass does not paint its style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#SoloView { background: black; }"));

    auto* captions = new QVBoxLayout(_bottom);
    // The 72 on the right is the button's margin, width and gap: 16 + 44 + 12. It must follow if
    // one of those changes.
    captions->setContentsMargins(margin, 18, 72, 12); // room for the snapshot button
    captions->setSpacing(2);
    // Repainted with every picture under them: each paints from a cache.
    _name->setCaching(true);
    _details->setCaching(true);
    _name->setObjectName(QStringLiteral("soloName"));
    _name->setStyleSheet(
        QStringLiteral("color: white; font-size: 16px; font-weight: 700; background: transparent;"));
    _details->setObjectName(QStringLiteral("soloDetails"));
    _details->setStyleSheet(QStringLiteral("color: %1; font-size: 12px; background: transparent;")
                                .arg(AppTheme::textSecondary.name()));
    captions->addWidget(_name);
    captions->addWidget(_details);

    _ptzToggle->setObjectName(QStringLiteral("ptzToggle"));
    _ptzToggle->setText(QStringLiteral("PTZ"));
    _ptzToggle->setFocusPolicy(Qt::NoFocus);
    _ptzToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    _ptzToggle->setIcon(LineIcons::icon(LineIcons::Symbol::PanTilt, Qt::white, 18));
    _ptzToggle->setCursor(Qt::PointingHandCursor);
    _ptzToggle->setStyleSheet(
        QStringLiteral("QToolButton { background: rgba(0, 0, 0, 0.55); color: white; border-radius: 10px; "
                       "padding: 6px 12px; font-weight: 600; }"
                       "QToolButton[active=\"true\"] { background: %1; }")
            .arg(AppTheme::primary.name()));

    connect(_back, &QToolButton::clicked, this, &SoloView::backRequested);
    connect(_previous, &QToolButton::clicked, this, [this] { Q_EMIT stepRequested(false); });
    connect(_next, &QToolButton::clicked, this, [this] { Q_EMIT stepRequested(true); });
    // Only asks for a change. The panel and the button's colour change when the owner calls
    // setPtzOpen().
    connect(_ptzToggle, &QToolButton::clicked, this, &SoloView::ptzToggled);
    _back->setToolTip(QStringLiteral("Về lưới camera (Esc)"));
    _snapshot->setToolTip(QStringLiteral("Chụp ảnh (Ctrl+S)"));
    connect(_snapshot, &QToolButton::clicked, this, &SoloView::_takeSnapshot);
}

PTZOverlay* SoloView::ptz() const {
    return _ptz;
}

// The cell is rebuilt for another camera id and kept for the same one, so a changed name or step
// state updates the captions and arrows without restarting the video. _hasCamera makes the first
// call count as another camera whatever id _camera starts with.
void SoloView::setCamera(const VODCamera& camera, bool canStep) {
    _previous->setVisible(canStep);
    _next->setVisible(canStep);
    const bool other = !_hasCamera || camera.id != _camera.id;
    _camera = camera;
    _hasCamera = true;
    _name->setFullText(camera.name);
    _details->setFullText(camera.storeName + QStringLiteral(" • CH%1").arg(camera.channel));
    if (other) {
        // The old cell goes before the new one is made, so the two never exist side by side. The
        // new one starts on top of its siblings and would cover the controls until
        // layoutOverlays() raises them.
        delete _cell;
        _cell = new SdkCameraCell(camera, 0, true, _context, this);
        connect(_cell, &SdkCameraCell::pictureAreaChanged, this, &SoloView::layoutOverlays);
        _cell->show();
        // An open panel stays open while stepping and is pointed at the new camera.
        if (_ptz)
            _ptz->setCameraId(camera.id);
    }
    layoutOverlays();
}

// May be called again with the same state: the panel is made only if there is none and dropped
// only if there is one. It needs a camera id, so none is made before the first setCamera().
void SoloView::setPtzOpen(bool open) {
    // A style sheet does not notice a changed property by itself; the unpolish and polish make it
    // match the [active] rule anew.
    if (_ptzToggle->property("active").toBool() != open) {
        _ptzToggle->setProperty("active", open);
        _ptzToggle->style()->unpolish(_ptzToggle);
        _ptzToggle->style()->polish(_ptzToggle);
    }
    if (open && !_ptz && _hasCamera) {
        _ptz = new PTZOverlay(
            _camera.id, _context, [this] { Q_EMIT ptzToggled(); }, this);
        _ptz->show();
    } else if (!open && _ptz) {
        // Its own close button may be what led here.
        _ptz->hide();
        // Deletion waits for the event loop, since the panel's own click handler may still be
        // running. Clearing the pointer right away keeps the layout and the key handlers off the
        // dying panel.
        _ptz->deleteLater();
        _ptz = nullptr;
    }
    layoutOverlays();
}

// Sizes the toggle and the panel first, since the rest is measured from them, then works out the
// room needed, picks the area, places the controls and fixes their stacking order.
void SoloView::layoutOverlays() {
    if (_cell)
        _cell->setGeometry(rect());
    _ptzToggle->adjustSize();
    if (_ptz)
        _ptz->adjustSize();
    // isHidden() tells what setCamera() asked for. isVisible() would also be false while the whole
    // view is not yet shown, and the arrows would get no room.
    const bool stepping = !_previous->isHidden();
    const QSize arrow = _next->size();

    // The controls lie over the picture, so that none straddles the edge
    // of a letterboxed picture and half vanishes into the black bar beside
    // it. Where the picture is too small to hold them they use the bar too.
    const int top = margin + std::max(_back->height(), _ptzToggle->height()) + gap;
    const int bottom = gap + _snapshot->height() + snapshotBottom;
    // The arrows sit at mid-height, so the larger of the top and bottom strips must fit on both
    // sides of them. With a toggle no higher than 44, top is 16 + 44 + 12 = 72 and bottom is 12 +
    // 44 + 10 = 66, so the height needed is 2 * 72 + 44 = 188 with arrows and 138 without.
    QSize room(std::max(margin + _back->width() + gap + _ptzToggle->width() + margin,
                        margin + arrow.width() + gap + arrow.width() + margin),
               stepping ? 2 * std::max(top, bottom) + arrow.height() : top + bottom);
    if (_ptz) {
        const int beside = stepping ? arrow.width() + gap : 0;
        // With the panel open, its row also holds the snapshot button and, when stepping, the
        // previous arrow; its column holds the toggle and the next arrow above it.
        room = room.expandedTo(QSize(margin + beside + _snapshot->width() + gap + _ptz->width() + margin,
                                     margin + _ptzToggle->height() + gap +
                                         (stepping ? arrow.height() + gap : 0) + _ptz->height() + margin));
    }
    // The cell reports the picture in its own coordinates, so it is moved into this widget's and
    // clipped to it. An empty result falls back to the whole widget.
    const QRect picture = _cell ? _cell->pictureArea().translated(_cell->pos()) & rect() : rect();
    const QRect area = withRoom(picture.isEmpty() ? rect() : picture, room, rect());
    // x + width is one past the last pixel, which the subtractions below need; QRect::right()
    // would be one less.
    const int right = area.x() + area.width(), end = area.y() + area.height();
    const int middle = area.y() + (area.height() - arrow.height()) / 2;

    _bottom->setGeometry(area.x(), end - shadeHeight, area.width(), shadeHeight);
    _back->move(area.x() + margin, area.y() + margin);
    _ptzToggle->move(right - margin - _ptzToggle->width(), area.y() + margin);
    _previous->move(area.x() + margin, middle);
    int nextTop = middle;
    int snapshotRight = right - margin;
    if (_ptz) {
        _ptz->move(right - margin - _ptz->width(), end - margin - _ptz->height());
        snapshotRight = _ptz->x() - gap;
        // Above the panel when the panel reaches the middle of the edge.
        const int belowToggle = _ptzToggle->y() + _ptzToggle->height();
        // Centres the arrow between toggle and panel. With the arrow at 178 and 44 high, and the
        // panel's top at 200, 178 + 44 + 12 = 234 is too low; if the toggle ends at 48, the arrow
        // moves to 48 + (200 - 48 - 44) / 2 = 102.
        if (nextTop + arrow.height() + gap > _ptz->y())
            nextTop = belowToggle + (_ptz->y() - belowToggle - arrow.height()) / 2;
    }
    _next->move(right - margin - arrow.width(), nextTop);
    _snapshot->move(snapshotRight - _snapshot->width(), end - snapshotBottom - _snapshot->height());
    // Raised in this order, the shade ends up above the cell but under the buttons, and the panel
    // on top. The last entry is null while the panel is closed.
    for (QWidget* overlay :
         {static_cast<QWidget*>(_bottom), static_cast<QWidget*>(_back), static_cast<QWidget*>(_ptzToggle),
          static_cast<QWidget*>(_previous), static_cast<QWidget*>(_next), static_cast<QWidget*>(_snapshot),
          static_cast<QWidget*>(_ptz.data())})
        if (overlay)
            overlay->raise();
}

void SoloView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutOverlays();
}

// Takes the focus as soon as the view appears, so the shortcuts work without a click first.
void SoloView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    setFocus(Qt::OtherFocusReason);
}

// Without a picture png stays empty, yet write() is still called, since its result supplies the
// message for the user. With one, the file name and the log carry the picture's own time instead
// of the current one.
void SoloView::_takeSnapshot() {
    const DahuaCameraView* view = _cell ? _cell->view() : nullptr;
    const DahuaLiveController* controller = view ? view->controller() : nullptr;
    std::optional<QByteArray> png;
    QDateTime position = NaiveTime::now();
    if (controller && !controller->image().isNull()) {
        png = encodePng(controller->fullSizeImage());
        position = controller->pictureTime();
    }
    const SnapshotSave saved = SnapshotSave::write(
        _context.knownFolders, png, SnapshotSave::filename(_camera.name, _camera.channel, position));
    SnackBar::post(this, saved.message(),
                   SnackBar::Options{saved.isError(), saved.messageDurationMs(), true});
    // The user has been told by now; what follows is the log. It is skipped where no report
    // callback is set, and a missing picture is not logged as a failed save.
    if (!_context.report || saved.kind == SnapshotSave::Kind::NoPicture)
        return;
    LogReport r;
    r.cameraId = _camera.id;
    if (saved.isError()) {
        r.action = QStringLiteral("snapshot_save_error");
        r.category = QStringLiteral("app_error");
        r.level = QStringLiteral("error");
        r.message = QStringLiteral("Desktop live snapshot save failed");
        r.error = saved.error;
        r.stacktrace = QStringLiteral("SoloView::_takeSnapshot");
    } else {
        r.action = QStringLiteral("snapshot_saved");
        r.category = QStringLiteral("live");
        r.message = QStringLiteral("Desktop live snapshot saved");
        r.metadata = QJsonObject{{QStringLiteral("path"), QDir::toNativeSeparators(saved.path)},
                                 {QStringLiteral("position"), NaiveTime::isoText(position)}};
    }
    _context.report(std::move(r));
}

// The order of the branches decides: Ctrl+S comes before the PTZ keys and so wins over a motion on
// the same key. What no branch takes goes to QWidget, which leaves the event unaccepted so that a
// parent can have it.
void SoloView::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // Digits from the keypad carry this modifier; dropping it makes them equal to the main row in
    // the comparisons below.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (key == Qt::Key_Escape) {
        Q_EMIT backRequested();
    } else if (key == Qt::Key_S && modifiers == Qt::ControlModifier) {
        if (!event->isAutoRepeat())
            _takeSnapshot();
    } else if (key == Qt::Key_0 && modifiers == Qt::NoModifier) {
        if (DahuaCameraView* view = _cell ? _cell->view() : nullptr; view && view->zoom())
            view->zoom()->reset();
    } else if (const QString action = PTZOverlay::holdActionForKey(key); _ptz && !action.isEmpty()) {
        // Held keys repeat; only the first press starts the motion.
        if (!event->isAutoRepeat())
            _ptz->holdStart(action);
    } else if (_ptz && key >= Qt::Key_1 && key <= Qt::Key_6 && modifiers == Qt::NoModifier) {
        // Key codes of the digits are consecutive, so Key_3 - Key_0 gives preset 3.
        _ptz->goToPreset(key - Qt::Key_0);
    } else {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void SoloView::keyReleaseEvent(QKeyEvent* event) {
    const QString action = PTZOverlay::holdActionForKey(event->key());
    if (!_ptz || action.isEmpty()) {
        QWidget::keyReleaseEvent(event);
        return;
    }
    // Auto-repeat can also deliver releases while the key is still down; acting on those would
    // stop the motion early.
    if (!event->isAutoRepeat())
        _ptz->holdEnd(action);
    event->accept();
}

// Ends the held motions together, since the key releases that would end them one by one will not
// arrive here.
void SoloView::focusOutEvent(QFocusEvent* event) {
    // A key held while the focus goes has its release sent elsewhere.
    if (_ptz)
        _ptz->stopHeldActions();
    QWidget::focusOutEvent(event);
}
