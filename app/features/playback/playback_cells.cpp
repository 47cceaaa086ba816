/*
 * Keeps one framed view for each session of the group, matched by session pointer, and lays the
 * views out in a square grid with placeholder labels in the free slots. The group's cellsChanged
 * leads to _syncCells, which reuses, builds or drops views and then places them; a session's own
 * signals only refresh what its view shows. Mouse presses on a cell arrive through an event filter
 * and become a focus change in the group, whose signal redraws the borders. Closing is only asked
 * for by signal: the view goes once the group reports its cells changed.
 */
#include "playback_cells.h"

#include "core/video/dahua_playback_controller.h"
#include "playback_group.h"
#include "playback_session.h"
#include "playback_video.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/line_icons.h"
#include "ui/widgets/picture_zoom.h"
#include "video_export.h"

#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Serves as the number of rows too, and as the span of a cell that fills the grid. Slot 3 lands at
// row 3 / 2 = 1, column 3 % 2 = 1.
constexpr int columns = 2;

} // namespace

PlaybackCells::PlaybackCells(PlaybackGroup& group, QWidget* parent)
    : QWidget(parent)
    , _group(group)
    , _grid(new QGridLayout(this)) {
    setObjectName(QStringLiteral("playbackCells"));
    _grid->setContentsMargins(4, 4, 4, 4);
    _grid->setSpacing(4);
    for (int slot = 0; slot < PlaybackGroup::maxCells; ++slot) {
        auto* empty = new QLabel(QStringLiteral("Thêm camera từ thanh bên"), this);
        empty->setObjectName(QStringLiteral("emptyCell"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setStyleSheet(
            QStringLiteral("QLabel { color: %1; border: 1px dashed %2; border-radius: 6px; }")
                .arg(AppTheme::textMuted.name(), AppTheme::border.name()));
        // One label per possible slot, made once; _place shows and hides them by slot number, so
        // the order here matters.
        _emptySlots.push_back(empty);
    }
    for (int i = 0; i < columns; ++i) {
        _grid->setRowStretch(i, 1);
        _grid->setColumnStretch(i, 1);
    }
    connect(&_group, &PlaybackGroup::cellsChanged, this, &PlaybackCells::_syncCells);
    connect(&_group, &PlaybackGroup::focusChanged, this, &PlaybackCells::_showFocus);
    // Cells the group already has sent their signal before the connections above, so they are
    // picked up here.
    _syncCells();
}

PlaybackCells::~PlaybackCells() {
    // The group may outlive the grid by a moment: nothing of it calls back here.
    for (const View& view : _views)
        if (view.session)
            disconnect(view.session, nullptr, this, nullptr);
}

QWidget* PlaybackCells::cellAt(int index) const {
    return index >= 0 && index < count() ? _views[size_t(index)].frame : nullptr;
}

// Null for an index out of range, which resetFocusedZoom relies on when no cell has the focus and
// the group answers -1.
PlaybackVideo* PlaybackCells::videoAt(int index) const {
    return index >= 0 && index < count() ? _views[size_t(index)].video : nullptr;
}

// Finds the filling cell by session, so removing a cell before it cannot leave a stale index. The
// test of _filled matters once its session is deleted: the pointer is then null and would equal
// any view whose session is gone as well.
int PlaybackCells::filledCell() const {
    for (size_t i = 0; i < _views.size(); ++i)
        if (_filled && _views[i].session == _filled)
            return int(i);
    return -1;
}

void PlaybackCells::resetFocusedZoom() {
    if (PlaybackVideo* video = videoAt(_group.focusedCell()))
        video->zoom()->reset();
}

// Rebuilds _views in the group's order. Kept views move over to next, so what remains in _views
// afterwards belongs to cells that are gone. With views A, B, C and a group of A and C, only B is
// left to be dropped.
void PlaybackCells::_syncCells() {
    std::vector<View> next;
    for (int i = 0; i < _group.cellCount(); ++i) {
        PlaybackSession* session = &_group.cell(i);
        const auto kept = std::find_if(_views.begin(), _views.end(),
                                       [session](const View& v) { return v.session == session; });
        if (kept != _views.end()) {
            // The copy carries the same widgets, so a camera that stays keeps its picture and its
            // connections.
            next.push_back(*kept);
            _views.erase(kept);
        } else {
            next.push_back(_makeView(session));
        }
    }
    for (const View& gone : _views) {
        if (gone.session)
            disconnect(gone.session, nullptr, this, nullptr);
        // Deleted later because this can run inside a click of the close button that sits in this
        // very frame.
        gone.frame->deleteLater();
    }
    _views = std::move(next);
    // Both calls read _views, so they come after the new list is in place. New frames have no
    // border until _showFocus gives them one.
    _place();
    _showFocus();
}

PlaybackCells::View PlaybackCells::_makeView(PlaybackSession* session) {
    View view;
    view.session = session;
    view.frame = new QFrame(this);
    view.frame->setObjectName(QStringLiteral("playbackCell"));
    auto* column = new QVBoxLayout(view.frame);
    column->setContentsMargins(2, 2, 2, 2);
    column->setSpacing(0);
    auto* header = view.header = new QWidget(view.frame);
    header->setObjectName(QStringLiteral("cellHeader"));
    header->setFixedHeight(28);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(8, 0, 2, 0);
    row->setSpacing(6);
    view.name = new ElidedLabel(header);
    view.name->setObjectName(QStringLiteral("cellName"));
    view.name->setStyleSheet(QStringLiteral("font-size: 13px; font-weight: 600;"));
    row->addWidget(view.name, 1);
    view.progress = new QLabel(header);
    view.progress->setObjectName(QStringLiteral("cellExportProgress"));
    view.progress->setTextFormat(Qt::PlainText);
    view.progress->setStyleSheet(
        QStringLiteral("color: %1; font-weight: 600; font-size: 12px;").arg(AppTheme::secondary.name()));
    row->addWidget(view.progress);
    view.close = new QToolButton(header);
    view.close->setObjectName(QStringLiteral("cellCloseButton"));
    view.close->setIcon(LineIcons::icon(LineIcons::Symbol::Close, AppTheme::textSecondary, 16));
    view.close->setIconSize(QSize(16, 16));
    view.close->setAutoRaise(true);
    view.close->setToolTip(QStringLiteral("Đóng camera này"));
    row->addWidget(view.close);
    column->addWidget(header);
    view.video = new PlaybackVideo(view.frame);
    column->addWidget(view.video, 1);
    // These are the three widgets _indexOfWidget knows. The close button is not filtered, so a
    // press on it does not go through the focus and fill handling.
    view.frame->installEventFilter(this);
    view.video->installEventFilter(this);
    header->installEventFilter(this);
    _follow(view);
    // Filled in directly: the view is not in _views yet, so the handlers set up by _follow could
    // not find it.
    _refreshView(view);
    return view;
}

// The handlers hold on to the session and look its view up when they run, because views are copied
// between lists and indexes shift. After cell 0 is closed, the former cell 2 reports itself as 1.
void PlaybackCells::_follow(const View& view) {
    PlaybackSession* session = view.session;
    PlaybackVideo* video = view.video;
    connect(view.close, &QToolButton::clicked, this, [this, session] {
        for (size_t i = 0; i < _views.size(); ++i)
            if (_views[i].session == session)
                Q_EMIT closeRequested(int(i));
    });
    // Having the session as context ends this connection with either side. The controller is asked
    // for at each change, since a session can get a new one.
    connect(video, &PlaybackVideo::pictureBoxChanged, session, [session, video] {
        if (DahuaPlaybackController* c = session->controller())
            c->setTarget(video->pictureBox());
    });
    // A new controller has missed earlier size changes, so it is told the present picture box as
    // soon as it exists.
    connect(session, &PlaybackSession::controllerCreated, video,
            [video](DahuaPlaybackController* controller) { controller->setTarget(video->pictureBox()); });
    const auto refresh = [this, session] {
        for (const View& v : _views)
            if (v.session == session)
                _refreshView(v);
    };
    connect(session, &PlaybackSession::changed, this, refresh);
    connect(session, &PlaybackSession::controlsChanged, this, refresh);
}

void PlaybackCells::_refreshView(const View& view) {
    if (!view.session)
        return;
    const PlaybackSession& session = *view.session;
    view.name->setFullText(session.selectedCamera() ? session.selectedCamera()->name : QString());
    const VideoExport& exporter = *session.videoExport();
    view.progress->setVisible(exporter.isRunning());
    // Clamped so that a value outside the range never shows: 104 reads as 100%.
    view.progress->setText(QStringLiteral("Tải %1%").arg(std::clamp(exporter.progress(), 0, 100)));
    // Without a controller the video area shows either that the session is connecting or why the
    // start failed.
    if (session.controller())
        view.video->showController(session.controller());
    else
        view.video->showWithoutController(session.isStarting(), session.startFailure());
}

// Takes every widget out of the grid and puts back only what should show, so positions and spans
// from the previous layout do not linger. The placeholders start hidden for the same reason.
void PlaybackCells::_place() {
    const int filled = filledCell();
    for (QLabel* empty : _emptySlots) {
        _grid->removeWidget(empty);
        empty->hide();
    }
    for (size_t i = 0; i < _views.size(); ++i) {
        QFrame* frame = _views[i].frame;
        _grid->removeWidget(frame);
        if (filled >= 0 && int(i) != filled) {
            // Only the frame is hidden; the session is not touched and plays on.
            frame->hide();
            continue;
        }
        const int slot = filled >= 0 ? 0 : int(i);
        _grid->addWidget(frame, slot / columns, slot % columns, filled >= 0 ? columns : 1,
                         filled >= 0 ? columns : 1);
        frame->show();
    }
    if (filled >= 0)
        return;
    // Free slots follow the cells: with three cells only slot 3 gets its label.
    for (int slot = count(); slot < PlaybackGroup::maxCells; ++slot) {
        QLabel* empty = _emptySlots[size_t(slot)];
        _grid->addWidget(empty, slot / columns, slot % columns);
        empty->show();
    }
}

void PlaybackCells::_showFocus() {
    for (size_t i = 0; i < _views.size(); ++i) {
        const bool focused = int(i) == _group.focusedCell();
        // The selector names the frame because QLabel is itself a QFrame; a plain QFrame rule
        // would draw the border around the labels inside too.
        _views[i].frame->setStyleSheet(
            QStringLiteral(
                "QFrame#playbackCell { background: %1; border: 2px solid %2; border-radius: 6px; }")
                .arg(AppTheme::background.name(),
                     focused ? AppTheme::primary.name() : AppTheme::border.name()));
        _views[i].frame->setProperty("focused", focused);
    }
}

int PlaybackCells::_indexOfWidget(const QObject* watched) const {
    for (size_t i = 0; i < _views.size(); ++i) {
        const View& v = _views[i];
        if (watched == v.frame || watched == v.video || watched == v.header)
            return int(i);
    }
    return -1;
}

// Compares with the cell that really fills the grid, so a double-click on it clears the fill. The
// index must be valid; eventFilter checks it first.
void PlaybackCells::_toggleFill(int index) {
    _filled = filledCell() == index ? nullptr : _views[size_t(index)].session;
    _place();
}

// Qt sends a plain press before the double-click, so the cell has the focus by the time it fills
// the grid. Presses are passed on to the widget itself, while the double-click ends here.
bool PlaybackCells::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonDblClick)
        return QWidget::eventFilter(watched, event);
    // A dropped frame keeps its filter until it is deleted; it is no longer in _views and gives
    // -1.
    const int index = _indexOfWidget(watched);
    // The cast holds because only the two mouse event types get past the check above.
    if (index < 0 || static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
        return QWidget::eventFilter(watched, event);
    _group.setFocusedCell(index);
    if (event->type() == QEvent::MouseButtonDblClick) {
        _toggleFill(index);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
