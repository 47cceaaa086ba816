#include "playback_screen.h"

#include "core/providers/app_container.h"
#include "core/providers/auth_notifier.h"
#include "core/providers/cameras_provider.h"
#include "core/util/naive_time.h"
#include "core/video/dahua_playback_controller.h"
#include "playback_controls.h"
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
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// OK and Cancel of the date and time pickers, plain and compact: the style's
// icons and the application's large buttons look out of place there.
QDialogButtonBox* pickerButtons(QDialog* dialog) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    for (QAbstractButton* button : buttons->buttons())
        button->setIcon(QIcon());
    buttons->setStyleSheet(QStringLiteral("QPushButton { font-size: 13px; padding: 6px 16px; }"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

} // namespace

PlaybackScreen::PlaybackScreen(ScreenContext context, CameraContext cameras, QWidget* parent)
    : QWidget(parent)
    , _context(context)
    , _auth(*context.container.authProvider())
    , _cameras(*context.container.camerasProvider())
    , _session(new PlaybackSession(context, std::move(cameras), this))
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
    _video = new PlaybackVideo(this);
    column->addWidget(_video, 1);
    _controls = new PlaybackControls(*_session, this);
    column->addWidget(_controls);
    addShortcuts();
    row->addLayout(column, 1);

    connect(_video, &PlaybackVideo::pictureBoxChanged, this, [this] {
        if (DahuaPlaybackController* c = _session->controller())
            c->setTarget(_video->pictureBox());
    });
    connect(_session, &PlaybackSession::controllerCreated, this,
            [this](DahuaPlaybackController* controller, bool otherCamera) {
                // Another camera's picture starts at 1×; a seek keeps the zoom.
                if (otherCamera)
                    _video->zoom()->reset();
                controller->setTarget(_video->pictureBox());
            });
    connect(_session, &PlaybackSession::changed, this, &PlaybackScreen::refresh);
    connect(_session, &PlaybackSession::controlsChanged, _controls, &PlaybackControls::refresh);
    connect(_session, &PlaybackSession::message, this, &PlaybackScreen::_showSnack);

    connect(_sidebar, &PlaybackSidebar::closeRequested, this, [this] { _sidebarSlide->setOpen(false); });
    connect(_sidebar, &PlaybackSidebar::liveRequested, this, [this] {
        _session->disposeController();
        Q_EMIT liveRequested();
    });
    connect(_sidebar, &PlaybackSidebar::cameraChosen, _session, &PlaybackSession::selectCamera);
    connect(_sidebar, &PlaybackSidebar::dateRequested, this, &PlaybackScreen::openDatePicker);
    connect(_sidebar, &PlaybackSidebar::startTimeRequested, this, [this] { openTimePicker(true); });
    connect(_sidebar, &PlaybackSidebar::endTimeRequested, this, [this] { openTimePicker(false); });
    connect(_sidebar, &PlaybackSidebar::playRequested, _session, &PlaybackSession::play);
    connect(_sidebar, &PlaybackSidebar::stopRequested, _session, &PlaybackSession::stop);
    connect(_sidebar, &PlaybackSidebar::updateRequested, this, &PlaybackScreen::updateRequested);
    connect(&_auth, &AuthNotifier::changed, this, &PlaybackScreen::refresh);
    connect(&_cameras, &CamerasProvider::changed, this, &PlaybackScreen::refresh);
    refresh();
}

PlaybackScreen::~PlaybackScreen() {
    // The session's stream and window listener go before the widgets that show them.
    delete _session;
}

QWidget* PlaybackScreen::buildTopBar() {
    auto* bar = new ScreenTopBar(QStringLiteral("playbackTopBar"), LineIcons::Symbol::Replay,
                                 QStringLiteral("playbackTitle"), *_context.container.appStatsProvider(),
                                 _context.window, this);
    connect(bar->menuButton(), &QToolButton::clicked, this, [this] { _sidebarSlide->toggle(); });
    bar->windowButtons()->setBeforeClose([this] { _session->disposeController(); });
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
    add(QKeySequence(Qt::Key_Left), [this] { _session->seekBy(-PlaybackSession::seekStepSeconds); });
    add(QKeySequence(Qt::Key_Right), [this] { _session->seekBy(PlaybackSession::seekStepSeconds); });
    add(QKeySequence(Qt::Key_BracketLeft), [this] { _session->stepSpeed(-1); });
    add(QKeySequence(Qt::Key_BracketRight), [this] { _session->stepSpeed(1); });
    add(QKeySequence(Qt::Key_0), [this] { _video->zoom()->reset(); });
    add(QKeySequence(Qt::CTRL | Qt::Key_F), [this] {
        _sidebarSlide->setOpen(true);
        _sidebar->focusSearch();
    });
}

void PlaybackScreen::refresh() {
    const AuthState& auth = _auth.state();
    const std::optional<VODCamera>& camera = _session->selectedCamera();
    const bool hasController = _session->controller();
    _sidebar->setUser(auth.user ? auth.user->fullName : QString(), auth.serverUrl);
    _sidebar->setCameras(_cameras.state(), camera ? std::optional<qint64>(camera->id) : std::nullopt);
    _sidebar->setDate(_session->selectedDate());
    _sidebar->setTimes(_session->startTime(), _session->endTime());
    _sidebar->setBusy(hasController || _session->isStarting(), _session->isStarting(), hasController);
    _title->setText(camera ? QStringLiteral("Xem lại — ") + camera->name : QStringLiteral("Xem lại"));
    _video->showController(_session->controller());
    _controls->refresh();
}

void PlaybackScreen::_showSnack(const UserMessage& message) {
    SnackBar::post(this, message.text,
                   SnackBar::Options{message.kind == UserMessage::Kind::Error, message.durationMs,
                                     message.replaceCurrent});
}

void PlaybackScreen::openDatePicker() {
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("datePicker"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog);
    auto* calendar = new QCalendarWidget(dialog);
    calendar->setMinimumDate(QDate(2020, 1, 1));
    calendar->setMaximumDate(NaiveTime::now().date());
    calendar->setSelectedDate(_session->selectedDate());
    layout->addWidget(calendar);
    layout->addWidget(pickerButtons(dialog));
    connect(calendar, &QCalendarWidget::activated, dialog, &QDialog::accept);
    connect(dialog, &QDialog::accepted, this,
            [this, calendar] { _session->setSelectedDate(calendar->selectedDate()); });
    dialog->open();
}

void PlaybackScreen::openTimePicker(bool start) {
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("timePicker"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog);
    auto* edit = new QTimeEdit(start ? _session->startTime() : _session->endTime(), dialog);
    edit->setDisplayFormat(QStringLiteral("HH:mm"));
    layout->addWidget(edit);
    layout->addWidget(pickerButtons(dialog));
    connect(dialog, &QDialog::accepted, this, [this, edit, start] {
        if (start)
            _session->setStartTime(edit->time());
        else
            _session->setEndTime(edit->time());
    });
    dialog->open();
}
