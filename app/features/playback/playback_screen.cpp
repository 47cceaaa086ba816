/*
 * Builds the playback page and sends its input to one of two players: a single camera's
 * PlaybackSession, or the PlaybackGroup that takes over once a second camera is added. Sidebar
 * signals and shortcuts reach the player through the small private methods, and the player's
 * change signals come back to `refresh`, which fills the sidebar, title and controls from its
 * state. `_group` being null or not is what selects the mode. The session lives as long as the
 * screen and keeps the chosen date and times in both modes; in a group it has given up its stream.
 * `_startGroup` and `_endGroup` hand camera, time, speed and pause across, reading them before the
 * old player lets go.
 */
#include "playback_screen.h"

#include "core/providers/app_container.h"
#include "core/providers/auth_notifier.h"
#include "core/providers/cameras_provider.h"
#include "core/util/naive_time.h"
#include "core/video/dahua_playback_controller.h"
#include "playback_cells.h"
#include "playback_controls.h"
#include "playback_group.h"
#include "playback_session.h"
#include "playback_sidebar.h"
#include "playback_video.h"
#include "ui/widgets/line_icons.h"
#include "ui/widgets/picture_zoom.h"
#include "ui/widgets/screen_top_bar.h"
#include "ui/widgets/sidebar_slide.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/window_buttons.h"

#include <QCalendarWidget>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// OK and Cancel of the date and time pickers, plain and compact: the style's
// icons and the application's large buttons look out of place there.
QDialogButtonBox* pickerButtons(QDialog* dialog) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    // The standard buttons exist as soon as the box is constructed, so their icons can be taken
    // off here.
    for (QAbstractButton* button : buttons->buttons())
        button->setIcon(QIcon());
    buttons->setStyleSheet(QStringLiteral("QPushButton { font-size: 13px; padding: 6px 16px; }"));
    // OK and Cancel only close the dialog; each picker reads its own widget when the dialog
    // reports `accepted`.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

} // namespace

// The session is given the `_cameraContext` member, not `cameras`, which has been moved from by
// then. In the body the order matters too: the controls need the session, the video needs its
// stack, and `refresh` comes last because it uses the title, the video and the controls.
PlaybackScreen::PlaybackScreen(ScreenContext context, CameraContext cameras, QWidget* parent)
    : QWidget(parent)
    , _context(context)
    , _cameraContext(std::move(cameras))
    , _auth(*context.container.authProvider())
    , _cameras(*context.container.camerasProvider())
    , _session(new PlaybackSession(context, _cameraContext, this))
    , _sidebar(new PlaybackSidebar(this)) {
    setObjectName(QStringLiteral("PlaybackScreen"));
    setProperty("kind", QStringLiteral("page"));
    setAttribute(Qt::WA_StyledBackground);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(_sidebar);
    _sidebarSlide = new SidebarSlide(_sidebar, PlaybackSidebar::openWidth, true);

    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildTopBar());
    _pictures = new QStackedWidget(this);
    _video = new PlaybackVideo(_pictures);
    _pictures->addWidget(_video);
    column->addWidget(_pictures, 1);
    _controls = new PlaybackControls(*_session, this);
    column->addWidget(_controls);
    addShortcuts();
    row->addLayout(column, 1);

    // The controller is looked up at each change of the box, since a new start brings a new one;
    // with no stream there is none to tell.
    connect(_video, &PlaybackVideo::pictureBoxChanged, this, [this] {
        if (DahuaPlaybackController* c = _session->controller())
            c->setTarget(_video->pictureBox());
    });
    connect(_session, &PlaybackSession::controllerCreated, this,
            [this](DahuaPlaybackController* controller, bool otherCamera) {
                // Another camera's picture starts at 1×; a seek keeps the zoom.
                if (otherCamera)
                    _video->zoom()->reset();
                // A new controller learns its box here at once, without waiting for the next
                // `pictureBoxChanged`. The zoom is reset before the box is read.
                controller->setTarget(_video->pictureBox());
            });
    connect(_session, &PlaybackSession::changed, this, &PlaybackScreen::refresh);
    connect(_session, &PlaybackSession::controlsChanged, _controls, &PlaybackControls::refresh);
    connect(_session, &PlaybackSession::message, this, &PlaybackScreen::_showSnack);

    connect(_sidebar, &PlaybackSidebar::closeRequested, this, [this] { _sidebarSlide->setOpen(false); });
    // The streams are ended before the signal goes out, so whoever shows the live view finds none
    // of this screen's still running.
    connect(_sidebar, &PlaybackSidebar::liveRequested, this, [this] {
        _dispose();
        Q_EMIT liveRequested();
    });
    connect(_sidebar, &PlaybackSidebar::cameraChosen, _session, &PlaybackSession::selectCamera);
    connect(_sidebar, &PlaybackSidebar::cameraAdded, this, &PlaybackScreen::_addCamera);
    connect(_sidebar, &PlaybackSidebar::dateRequested, this, &PlaybackScreen::openDatePicker);
    connect(_sidebar, &PlaybackSidebar::startTimeRequested, this, [this] { openTimePicker(true); });
    connect(_sidebar, &PlaybackSidebar::endTimeRequested, this, [this] { openTimePicker(false); });
    connect(_sidebar, &PlaybackSidebar::playRequested, this, &PlaybackScreen::_play);
    connect(_sidebar, &PlaybackSidebar::stopRequested, this, &PlaybackScreen::_stop);
    connect(_sidebar, &PlaybackSidebar::updateRequested, this, &PlaybackScreen::updateRequested);
    connect(&_auth, &AuthNotifier::changed, this, &PlaybackScreen::refresh);
    connect(&_cameras, &CamerasProvider::changed, this, &PlaybackScreen::refresh);
    // The signals report later changes only; this fills the widgets the first time.
    refresh();
}

PlaybackScreen::~PlaybackScreen() {
    // The streams and window listeners go before the widgets that show them.
    if (_group)
        disconnect(_group, nullptr, this, nullptr);
    // The grid was built on a reference to the group, so it goes first. With a single camera both
    // pointers are null and deleting them does nothing.
    delete _cells;
    delete _group;
    delete _session;
}

// Asked anew at each key press, so the shortcuts follow a change of mode by themselves. The
// reference must not be kept across `_startGroup` or `_endGroup`.
PlaybackTransport& PlaybackScreen::_transport() const {
    if (_group)
        return *_group;
    return *_session;
}

// Only the streams go: the group and its grid stay, with their cameras.
void PlaybackScreen::_dispose() {
    _session->disposeController();
    if (_group)
        _group->dispose();
}

void PlaybackScreen::_play() {
    if (_group)
        _group->play();
    else
        _session->play();
}

void PlaybackScreen::_stop() {
    if (_group)
        _group->stop();
    else
        _session->stop();
}

// The session gets the date in a group as well: the sidebar and the pickers read it from there,
// and it is what a single camera plays by once the group ends. `_setTime` does the same for the
// times.
void PlaybackScreen::_setDate(QDate date) {
    _session->setSelectedDate(date);
    if (_group)
        _group->setSelectedDate(date);
}

void PlaybackScreen::_setTime(bool start, QTime time) {
    if (start) {
        _session->setStartTime(time);
        if (_group)
            _group->setStartTime(time);
    } else {
        _session->setEndTime(time);
        if (_group)
            _group->setEndTime(time);
    }
}

// With camera A shown, adding B makes a group with A as cell 0, then B as cell 1 with the focus.
// Adding A while it is alone only selects it again and makes no group.
void PlaybackScreen::_addCamera(qint64 id) {
    const std::optional<VODCamera>& shown = _session->selectedCamera();
    if (!_group && (!shown || shown->id == id)) {
        _session->selectCamera(id); // nothing shown yet: this one is the first
        return;
    }
    if (!_group)
        _startGroup();
    switch (_group->addCamera(id)) {
    case PlaybackGroup::AddResult::Added:
        // A new camera goes after the others, so its index is the count less one.
        _group->setFocusedCell(_group->cellCount() - 1);
        break;
    case PlaybackGroup::AddResult::Full:
        _showSnack(UserMessage{QStringLiteral("Xem lại cùng lúc tối đa 4 camera"), UserMessage::Kind::Error,
                               4000, false});
        break;
    case PlaybackGroup::AddResult::AlreadyInGroup:
        break;
    case PlaybackGroup::AddResult::UnknownCamera:
        _showSnack(
            UserMessage{QStringLiteral("Không tìm thấy camera"), UserMessage::Kind::Error, 4000, false});
        break;
    }
    // Called for every result, because a group just made added its first cell before its signals
    // were connected here.
    refresh();
}

// Needs a selected camera, which is dereferenced below; `_addCamera` comes here only with one
// shown. The signals are connected last, so no `refresh` runs in the middle of the handover.
void PlaybackScreen::_startGroup() {
    _group = new PlaybackGroup(_context, _cameraContext, this);
    _group->setSelectedDate(_session->selectedDate());
    _group->setStartTime(_session->startTime());
    _group->setEndTime(_session->endTime());
    // The camera shown goes on as the first cell, where and as it played.
    const PlaybackTransport::Position at = _session->transportPosition();
    // A recording that had come to its end is not started again: the group then opens stopped.
    const bool playing = _session->hasStream() && !at.finished;
    // Without a stream the group keeps its own default speed.
    if (_session->hasStream())
        _group->setSpeed(at.speed);
    _group->addCamera(_session->selectedCamera()->id);
    // The session's stream ends before the group opens one for the same camera; the position was
    // read above, while the stream still existed.
    _session->disposeController();
    if (playing) {
        _group->playFrom(at.current);
        // This is a toggle, so it is called only for a paused picture and only after `playFrom`
        // has set the group playing.
        if (at.paused)
            _group->togglePause();
    }
    _cells = new PlaybackCells(*_group, _pictures);
    _pictures->addWidget(_cells);
    _pictures->setCurrentWidget(_cells);
    _controls->setTransport(*_group);
    connect(_group, &PlaybackGroup::changed, this, &PlaybackScreen::refresh);
    connect(_group, &PlaybackGroup::cellsChanged, this, &PlaybackScreen::refresh);
    connect(_group, &PlaybackGroup::focusChanged, this, &PlaybackScreen::refresh);
    connect(_group, &PlaybackGroup::controlsChanged, _controls, &PlaybackControls::refresh);
    connect(_group, &PlaybackGroup::message, this, &PlaybackScreen::_showSnack);
    connect(_cells, &PlaybackCells::closeRequested, this, &PlaybackScreen::_closeCell);
}

void PlaybackScreen::_closeCell(int index) {
    if (!_group || index < 0 || index >= _group->cellCount())
        return;
    // Closing one of three or four cells leaves a group, and its `cellsChanged` brings the
    // `refresh`.
    if (_group->cellCount() > 2) {
        _group->removeCell(index);
        return;
    }
    // The camera left goes on alone, from the group's time, paused if it was.
    const qint64 remaining = _group->cameraAt(1 - index);
    const PlaybackTransport::Position at = _group->transportPosition();
    const bool playing = _group->hasStream() && !at.finished;
    _endGroup();
    _session->selectCamera(remaining);
    // A group that was stopped or finished leaves its camera selected, with no `playFrom`.
    if (playing)
        _session->playFrom(at.current, at.speed, at.paused);
    refresh();
}

void PlaybackScreen::_endGroup() {
    disconnect(_group, nullptr, this, nullptr);
    // `controlsChanged` is connected to the controls themselves, so disconnecting from `this` does
    // not cover it.
    disconnect(_group, nullptr, _controls, nullptr);
    // Exports still running are saved and told of; the group goes after them.
    connect(_group, &PlaybackGroup::message, this, &PlaybackScreen::_showSnack);
    // The controls are turned back to the session before `retire`, after which the group may
    // delete itself at any time.
    _controls->setTransport(*_session);
    _pictures->setCurrentWidget(_video);
    // The grid may be inside one of its own signals (a cell's close button).
    _cells->deleteLater();
    _cells = nullptr;
    // The group deletes itself when its exports are done, so the pointer is dropped here and not
    // deleted.
    _group->retire();
    _group = nullptr;
}

QWidget* PlaybackScreen::buildTopBar() {
    auto* bar = new ScreenTopBar(QStringLiteral("playbackTopBar"), LineIcons::Symbol::Replay,
                                 QStringLiteral("playbackTitle"), *_context.container.appStatsProvider(),
                                 _context.window, this);
    connect(bar->menuButton(), &QToolButton::clicked, this, [this] { _sidebarSlide->toggle(); });
    // Closing the window from this bar ends the streams first.
    bar->windowButtons()->setBeforeClose([this] { _dispose(); });
    _title = bar->title();
    return bar;
}

void PlaybackScreen::addShortcuts() {
    const auto add = [this](QKeySequence keys, auto action) {
        auto* shortcut = new QShortcut(keys, this);
        // Held keys repeat: seeking or stepping once per press is enough.
        shortcut->setAutoRepeat(false);
        connect(shortcut, &QShortcut::activated, this, action);
    };
    add(QKeySequence(Qt::Key_Space), [this] { _controls->clickPause(); });
    // The step is in seconds, negative for back.
    add(QKeySequence(Qt::Key_Left), [this] { _transport().seekBy(-PlaybackSession::seekStepSeconds); });
    add(QKeySequence(Qt::Key_Right), [this] { _transport().seekBy(PlaybackSession::seekStepSeconds); });
    add(QKeySequence(Qt::Key_BracketLeft), [this] { _transport().stepSpeed(-1); });
    add(QKeySequence(Qt::Key_BracketRight), [this] { _transport().stepSpeed(1); });
    add(QKeySequence(Qt::Key_0), [this] {
        if (_cells)
            _cells->resetFocusedZoom();
        else
            _video->zoom()->reset();
    });
    // The sidebar is opened first, as the search field may be slid out of sight.
    add(QKeySequence(Qt::CTRL | Qt::Key_F), [this] {
        _sidebarSlide->setOpen(true);
        _sidebar->focusSearch();
    });
}

// Reads everything anew from the current state, so it may be called at any time and any number of
// times once the constructor has built the widgets.
void PlaybackScreen::refresh() {
    const AuthState& auth = _auth.state();
    _sidebar->setUser(auth.user ? auth.user->fullName : QString(), auth.serverUrl);
    _sidebar->setDate(_session->selectedDate());
    _sidebar->setTimes(_session->startTime(), _session->endTime());
    if (_group) {
        QList<qint64> shown;
        for (int i = 0; i < _group->cellCount(); ++i)
            shown << _group->cameraAt(i);
        const int focused = _group->focusedCell();
        _sidebar->setCameras(_cameras.state(),
                             focused >= 0 ? std::optional<qint64>(_group->cameraAt(focused)) : std::nullopt);
        // The same flags as for a single camera below; the group has no starting state of its own,
        // so the middle one is false.
        _sidebar->setBusy(_group->isPlaying(), false, _group->isPlaying());
        // The last flag says whether another camera fits: with four cells 4 < 4 is false.
        _sidebar->setGrouped(true, shown, _group->cellCount() < PlaybackGroup::maxCells);
        _title->setText(QStringLiteral("Xem lại — %1 camera").arg(_group->cellCount()));
        _controls->refresh();
        return;
    }
    const std::optional<VODCamera>& camera = _session->selectedCamera();
    const bool hasController = _session->controller();
    _sidebar->setCameras(_cameras.state(), camera ? std::optional<qint64>(camera->id) : std::nullopt);
    _sidebar->setBusy(hasController || _session->isStarting(), _session->isStarting(), hasController);
    _sidebar->setGrouped(false, camera ? QList<qint64>{camera->id} : QList<qint64>{}, true);
    _title->setText(camera ? QStringLiteral("Xem lại — ") + camera->name : QStringLiteral("Xem lại"));
    // Null when nothing plays, which takes the last stream's controller away from the video.
    _video->showController(_session->controller());
    _controls->refresh();
}

void PlaybackScreen::_showSnack(const UserMessage& message) {
    SnackBar::post(this, message.text,
                   SnackBar::Options{message.kind == UserMessage::Kind::Error, message.durationMs,
                                     message.replaceCurrent});
}

// `open` returns at once, so the choice arrives through `accepted`; Cancel changes nothing. The
// dialog deletes itself on closing, but only back in the event loop, so the calendar can still be
// read in the handler.
void PlaybackScreen::openDatePicker() {
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("datePicker"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog);
    auto* calendar = new QCalendarWidget(dialog);
    calendar->setMinimumDate(QDate(2020, 1, 1));
    // No day after today can be picked.
    calendar->setMaximumDate(NaiveTime::now().date());
    calendar->setSelectedDate(_session->selectedDate());
    layout->addWidget(calendar);
    layout->addWidget(pickerButtons(dialog));
    // A double click or Enter on a day counts as OK.
    connect(calendar, &QCalendarWidget::activated, dialog, &QDialog::accept);
    connect(dialog, &QDialog::accepted, this, [this, calendar] { _setDate(calendar->selectedDate()); });
    dialog->open();
}

// One dialog serves both ends of the range; `start` is captured by value because the dialog
// outlives this call.
void PlaybackScreen::openTimePicker(bool start) {
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("timePicker"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog);
    auto* edit = new QTimeEdit(start ? _session->startTime() : _session->endTime(), dialog);
    // Only hours and minutes can be edited; the group's range adds the seconds, so 08:00 to 08:05
    // plays from 08:00:00 to 08:05:59.
    edit->setDisplayFormat(QStringLiteral("HH:mm"));
    layout->addWidget(edit);
    layout->addWidget(pickerButtons(dialog));
    connect(dialog, &QDialog::accepted, this, [this, edit, start] { _setTime(start, edit->time()); });
    dialog->open();
}
