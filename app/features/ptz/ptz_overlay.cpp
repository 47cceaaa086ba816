/*
 * Shows a panel that steers one camera: holding a button or key starts a motion and letting go
 * stops it. Commands need a login session, which _ensureLogin opens asynchronously and
 * _cleanupSession closes; a generation number marks answers that belong to an earlier session.
 * _activeActions holds the motions the bridge has accepted and not yet stopped, and the release,
 * focus loss, hiding and cleanup paths rely on it to know what may still be moving. Stops that are
 * refused are repeated on a timer, and failed logins through _loginRetry.
 */
#include "ptz_overlay.h"

#include "core/util/future_result.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/line_icons.h"
#include "ui/widgets/progress_spinner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

const QString actionUp = QStringLiteral("up");
const QString actionDown = QStringLiteral("down");
const QString actionLeft = QStringLiteral("left");
const QString actionRight = QStringLiteral("right");
const QString actionZoomIn = QStringLiteral("zoom_in");
const QString actionZoomOut = QStringLiteral("zoom_out");
const QString actionPreset = QStringLiteral("preset_goto");

QLabel* textLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("color: %1; font-size: 12px; background: transparent;")
                             .arg(AppTheme::textSecondary.name()));
    return label;
}

} // namespace

// Translates an action name into the number the bridge takes, for example "left" into 2. An
// unknown name, the empty one included, gives no value, and _sendPtz then sends nothing.
std::optional<int> PTZOverlay::commandFor(const QString& action) {
    static const QHash<QString, int> codes{{actionUp, 0},     {actionDown, 1},   {actionLeft, 2},
                                           {actionRight, 3},  {actionZoomIn, 4}, {actionZoomOut, 5},
                                           {actionPreset, 10}};
    const auto it = codes.find(action);
    if (it == codes.end())
        return std::nullopt;
    return *it;
}

// Builds the panel, then starts the login at once without waiting for it, so the controls are
// there before a session is. The retry schedule is built from _context, not from the parameter,
// which has been moved from by then.
PTZOverlay::PTZOverlay(qint64 cameraId, CameraContext context, std::function<void()> onClose, QWidget* parent)
    : QFrame(parent)
    , _cameraId(cameraId)
    , _context(std::move(context))
    , _onClose(std::move(onClose))
    , _loginRetry(_context.clock, _context.wakeTimers, _context.retryJitter)
    , _spinner(new ProgressSpinner(16, this))
    , _speedLabel(textLabel(QString(), this))
    , _slider(new QSlider(Qt::Horizontal, this))
    , _errorLabel(textLabel(QString(), this))
    , _retryLabel(textLabel(QString(), this)) {
    setObjectName(QStringLiteral("PTZOverlay"));
    setFixedWidth(panelWidth);
    setStyleSheet(
        QStringLiteral("QFrame#PTZOverlay { background: rgba(10, 22, 40, 0.92); border: 1px solid %1; "
                       "border-radius: 14px; }"
                       "QToolButton { background: %2; border: 1px solid %1; border-radius: 16px; }"
                       "QToolButton:pressed { background: %3; }"
                       "QPushButton#preset { background: %2; color: %4; border: 1px solid %1; "
                       "border-radius: 8px; padding: 0; min-width: 28px; max-width: 28px; min-height: 26px; "
                       "max-height: 26px; font-size: 12px; font-weight: 600; }"
                       "QPushButton#preset:pressed { background: %3; }"
                       "QSlider::groove:horizontal { height: 4px; background: %1; border-radius: 2px; }"
                       "QSlider::sub-page:horizontal { background: %3; border-radius: 2px; }"
                       "QSlider::handle:horizontal { background: white; width: 14px; margin: -5px 0; "
                       "border-radius: 7px; }")
            .arg(AppTheme::border.name(), AppTheme::surface.name(), AppTheme::primary.name(),
                 AppTheme::textPrimary.name()));
    _spinner->setStrokeWidth(2);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 14);
    layout->setSpacing(10);

    auto* header = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(LineIcons::icon(LineIcons::Symbol::PanTilt, AppTheme::primary, 18).pixmap(18, 18));
    icon->setStyleSheet(QStringLiteral("background: transparent;"));
    auto* title = new QLabel(QStringLiteral("PTZ Control"), this);
    title->setStyleSheet(QStringLiteral("color: %1; font-weight: 600; background: transparent;")
                             .arg(AppTheme::textPrimary.name()));
    auto* close = new QToolButton(this);
    close->setObjectName(QStringLiteral("ptzClose"));
    close->setIcon(LineIcons::icon(LineIcons::Symbol::Close, AppTheme::textSecondary, 16));
    close->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    // With an empty onClose the button does nothing; the panel does not hide itself.
    connect(close, &QToolButton::clicked, this, [this] {
        if (_onClose)
            _onClose();
    });
    header->addWidget(icon);
    header->addWidget(title);
    header->addStretch(1);
    header->addWidget(_spinner);
    header->addWidget(close);
    layout->addLayout(header);

    auto* speedRow = new QHBoxLayout;
    _speedLabel->setObjectName(QStringLiteral("ptzSpeed"));
    _speedLabel->setMinimumWidth(64);
    _slider->setObjectName(QStringLiteral("ptzSpeedSlider"));
    // The same limits as in _setSpeedFromSlider; change them together.
    _slider->setRange(1, 8);
    _slider->setSingleStep(1);
    _slider->setPageStep(1);
    // Set before the signal is connected, so the starting value does not run the handler while the
    // panel is still being built.
    _slider->setValue(_speed);
    connect(_slider, &QSlider::valueChanged, this, [this](int value) { _setSpeedFromSlider(value); });
    speedRow->addWidget(_speedLabel);
    speedRow->addWidget(_slider, 1);
    layout->addLayout(speedRow);

    auto* controls = new QHBoxLayout;
    controls->addStretch(1);
    controls->addWidget(holdButton(actionZoomOut, int(LineIcons::Symbol::Minus), QStringLiteral("ptzZoomOut"),
                                   QStringLiteral("Thu nhỏ (−)")));
    // A 3 by 3 grid with the arrows in the middle of each side and a dot in the centre; the
    // corners stay empty.
    auto* pad = new QWidget(this);
    pad->setFixedSize(120, 120);
    pad->setStyleSheet(QStringLiteral("background: transparent;"));
    auto* grid = new QGridLayout(pad);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(holdButton(actionUp, int(LineIcons::Symbol::ArrowUp), QStringLiteral("ptzUp"),
                               QStringLiteral("Lên (↑)")),
                    0, 1);
    grid->addWidget(holdButton(actionLeft, int(LineIcons::Symbol::ArrowLeft), QStringLiteral("ptzLeft"),
                               QStringLiteral("Sang trái (←)")),
                    1, 0);
    auto* dot = new QLabel(pad);
    dot->setFixedSize(8, 8);
    dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px;").arg(AppTheme::textMuted.name()));
    grid->addWidget(dot, 1, 1, Qt::AlignCenter);
    grid->addWidget(holdButton(actionRight, int(LineIcons::Symbol::ArrowRight), QStringLiteral("ptzRight"),
                               QStringLiteral("Sang phải (→)")),
                    1, 2);
    grid->addWidget(holdButton(actionDown, int(LineIcons::Symbol::ArrowDown), QStringLiteral("ptzDown"),
                               QStringLiteral("Xuống (↓)")),
                    2, 1);
    controls->addWidget(pad);
    controls->addWidget(holdButton(actionZoomIn, int(LineIcons::Symbol::Plus), QStringLiteral("ptzZoomIn"),
                                   QStringLiteral("Phóng to (+)")));
    controls->addStretch(1);
    layout->addLayout(controls);

    _errorLabel->setObjectName(QStringLiteral("ptzError"));
    _errorLabel->setWordWrap(true);
    _errorLabel->setStyleSheet(
        QStringLiteral("color: %1; font-size: 11px; background: transparent;").arg(AppTheme::error.name()));
    layout->addWidget(_errorLabel);
    _retryLabel->setObjectName(QStringLiteral("ptzRetry"));
    layout->addWidget(_retryLabel);

    auto* presets = new QHBoxLayout;
    presets->setSpacing(4);
    presets->addStretch(1);
    presets->addWidget(textLabel(QStringLiteral("Preset: "), this));
    // Each button carries its own n by value. Both markers in the tooltip take the same number, so
    // the third reads "Preset 3 (3)".
    for (int n = 1; n <= 6; ++n) {
        auto* button = new QPushButton(QString::number(n), this);
        button->setObjectName(QStringLiteral("preset"));
        button->setProperty("preset", n);
        button->setCursor(Qt::PointingHandCursor);
        button->setToolTip(QStringLiteral("Preset %1 (%1)").arg(n));
        connect(button, &QPushButton::clicked, this, [this, n] { goToPreset(n); });
        presets->addWidget(button);
    }
    presets->addStretch(1);
    layout->addLayout(presets);

    // The solo view keeps the focus, so that its keys reach the camera
    // whatever was clicked in the panel.
    for (QWidget* child : findChildren<QWidget*>())
        child->setFocusPolicy(Qt::NoFocus);

    connect(&_loginRetry, &ReconnectSchedule::changed, this, &PTZOverlay::refresh);
    // The schedule decides when to try again, and _ensureLogin reports back with failed or
    // recovered, which closes the circle.
    connect(&_loginRetry, &ReconnectSchedule::retryDue, this, [this] { _ensureLogin(); });
    // Writes the speed text and hides the empty error and retry labels before the login starts to
    // change them.
    refresh();
    _ensureLogin();
}

// Stops what still moves and logs out while the members are alive. A login still on its way finds
// the guarded pointer null and logs its own session out.
PTZOverlay::~PTZOverlay() {
    _cleanupSession();
}

// Wires a button to one action through holdStart and holdEnd, the same pair for each of the motion
// buttons.
QToolButton* PTZOverlay::holdButton(const QString& action, int symbol, const QString& name,
                                    const QString& tooltip) {
    auto* button = new QToolButton(this);
    button->setObjectName(name);
    button->setToolTip(tooltip);
    button->setFixedSize(34, 34);
    button->setIcon(LineIcons::icon(LineIcons::Symbol(symbol), AppTheme::textPrimary, 18));
    button->setCursor(Qt::PointingHandCursor);
    // Qt reports leaving the button while held as a release, and coming back
    // as a press: the camera moves exactly while the button is held down.
    connect(button, &QToolButton::pressed, this, [this, action] { holdStart(action); });
    connect(button, &QToolButton::released, this, [this, action] { holdEnd(action); });
    return button;
}

void PTZOverlay::holdStart(const QString& action) {
    // A new press: a release lost with the focus no longer stands for it,
    // and a stop still being retried would end the new motion.
    _stoppedWithoutRelease.remove(action);
    _stopRetries.remove(action);
    _sendPtz(action, true);
}

// The mark is used up by the first release in either case, because remove runs before the second
// test. Say "up" was stopped when the focus went: if the bridge took that stop, the late release
// sends nothing; if it refused, "up" is still in _activeActions and the release sends another
// stop.
void PTZOverlay::holdEnd(const QString& action) {
    // Already stopped when the window lost the focus: one stop is enough,
    // unless the bridge refused it and the camera may still be moving.
    if (_stoppedWithoutRelease.remove(action) && !_activeActions.contains(action))
        return;
    _sendStop(action);
}

// Sent with start false, so the preset does not enter _activeActions and no stop is sent for it
// later.
void PTZOverlay::goToPreset(int preset) {
    _sendPtz(actionPreset, false, preset);
}

// Gives the action to pass to holdStart and holdEnd, or an empty string for a key the panel does
// not use.
QString PTZOverlay::holdActionForKey(int key) {
    switch (key) {
    case Qt::Key_Up:
        return actionUp;
    case Qt::Key_Down:
        return actionDown;
    case Qt::Key_Left:
        return actionLeft;
    case Qt::Key_Right:
        return actionRight;
    case Qt::Key_Plus:
    case Qt::Key_Equal: // the + key without Shift
        return actionZoomIn;
    case Qt::Key_Minus:
        return actionZoomOut;
    default:
        return {};
    }
}

// Rewrites each label from the members, so code that changes _busy, _error or _speed has to call
// it afterwards. The schedule's own changes arrive by its signal.
void PTZOverlay::refresh() {
    _spinner->setVisible(_busy);
    _speedLabel->setText(QStringLiteral("Tốc độ: %1").arg(_speed));
    _errorLabel->setVisible(_error.has_value());
    _errorLabel->setText(_error.value_or(QString()));
    _retryLabel->setVisible(_loginRetry.isActive());
    // Only the waiting phase has seconds to count down; an active schedule in another phase is
    // trying right now.
    if (_loginRetry.phase() == ReconnectSchedule::Phase::Waiting)
        _retryLabel->setText(QStringLiteral("Mất kết nối — thử lại sau %1 s").arg(_loginRetry.secondsLeft()));
    else
        _retryLabel->setText(QStringLiteral("Đang kết nối lại..."));
}

// Setting the same camera again keeps the running session. For another one the old session is
// closed first, while its handle and connection are still known.
void PTZOverlay::setCameraId(qint64 cameraId) {
    if (cameraId == _cameraId)
        return;
    _cleanupSession();
    _cameraId = cameraId;
    _error.reset();
    // A login still running for the old camera returns without touching _busy once it sees the new
    // generation. Left true, the flag would make _ensureLogin below return at once.
    _busy = false;
    refresh();
    _ensureLogin();
}

// Fetches the connection, readies the bridge and logs in, at most one attempt at a time per
// session. Each co_await gives way to the event loop, where the camera may change or the panel be
// deleted, so current() has to be asked after each one before a member is touched.
QCoro::Task<> PTZOverlay::_ensureLogin() {
    if (_loginHandle >= 1 || _busy)
        co_return;
    _busy = true;
    refresh();
    const quint64 generation = _sessionGeneration;
    QPointer<PTZOverlay> self(this);
    // The pointer is tested first: with the panel gone, reading _sessionGeneration would already
    // reach into freed memory.
    auto current = [&] { return self && generation == _sessionGeneration; };

    // Stays empty when there is no fetchConnection, which then ends in the same message as an
    // unusable record.
    std::optional<SdkConnection> record;
    try {
        if (_context.fetchConnection)
            record = co_await _context.fetchConnection(_cameraId);
    } catch (const std::exception& e) {
        if (current()) {
            _error = QStringLiteral("Lỗi kết nối PTZ: ") + QString::fromLocal8Bit(e.what());
            _busy = false;
            // Once a login has failed, the retries go on whatever fails next.
            if (_loginRetry.isActive())
                _loginRetry.failed();
            refresh();
        }
        co_return;
    }
    if (!current())
        co_return;
    // A failure here keeps a running schedule going but does not start one; a first start comes
    // from a refused init or login further down.
    if (!record || !record->isUsable()) {
        _error = QStringLiteral("Không lấy được cấu hình PTZ");
        _busy = false;
        if (_loginRetry.isActive())
            _loginRetry.failed();
        refresh();
        co_return;
    }

    QString loadError;
    // Without a bridge function this is null and loadError stays empty; otherwise the function can
    // put its reason there for the message.
    VidRelayApi* bridge = _context.bridge ? _context.bridge(&loadError) : nullptr;
    if (!bridge) {
        _error = QStringLiteral("Lỗi kết nối PTZ: ") + loadError;
        _busy = false;
        if (_loginRetry.isActive())
            _loginRetry.failed();
        refresh();
        co_return;
    }
    // The panel may be the first user of the bridge in this process.
    if (!bridge->isInitialized() && !bridge->init()) {
        _error = QStringLiteral("Không đăng nhập được PTZ (err=%1)").arg(bridge->getLastError());
        _busy = false;
        // Unlike the cases above this starts the schedule even on a first failure, so the panel
        // tries again by itself.
        _loginRetry.failed();
        refresh();
        co_return;
    }
    // Named, not a temporary inside the co_await: GCC 12 can destroy such a
    // temporary twice.
    const RecorderLogin recorder{record->host, record->tcpPort, record->username, record->password};
    QFuture<PtzLoginResult> pending = bridge->ptzLoginAsync(recorder);
    const PtzLoginResult login = co_await resultOr(std::move(pending), PtzLoginResult{});
    // The panel may be gone, so this branch uses the local bridge and login and no member.
    if (!current()) {
        // Nobody will log this session out: do it now.
        if (login.handle > 0)
            bridge->ptzLogout(login.handle);
        co_return;
    }
    _busy = false;
    // Handle, connection and bridge are set together, as _sendPtz asks for all three. A handle of
    // 0 or below counts as a refusal.
    if (login.handle > 0) {
        _bridge = bridge;
        _connection = std::move(record);
        _loginHandle = login.handle;
        _error.reset();
        _loginRetry.recovered();
    } else {
        _error = QStringLiteral("Không đăng nhập được PTZ (err=%1)").arg(login.lastError);
        _loginRetry.failed();
    }
    refresh();
}

// Sends one command and returns whether the bridge took it. It also keeps the books: an accepted
// start enters _activeActions, an accepted stop leaves it, and a refused command changes nothing
// there, so a motion whose stop failed is still known as running.
bool PTZOverlay::_sendPtz(const QString& action, bool start, int preset) {
    const std::optional<int> command = commandFor(action);
    if (!command)
        return false;
    if (_loginHandle <= 0 || !_connection || !_bridge) {
        // While a failed login waits for its retry, the panel says so already.
        if (!_loginRetry.isActive()) {
            _error = QStringLiteral("PTZ chưa sẵn sàng");
            refresh();
        }
        return false;
    }
    // The bridge asks whether to stop, not whether to start, hence the negation. Starting "left"
    // at speed 4 sends command 2, speed 4 and false.
    const bool ok =
        _bridge->ptzControl(_loginHandle, _connection->channelIndex, *command, _speed, !start, preset);
    if (!ok) {
        _error = QStringLiteral("Lỗi gửi lệnh PTZ");
        // Redrawn only when the error text appears or goes, so an ordinary command leaves the
        // labels alone.
        refresh();
    } else if (_error) {
        _error.reset();
        refresh();
    }
    // A motion counts as stopped only once a stop was taken.
    if (ok && !start)
        _activeActions.remove(action);
    else if (ok)
        _activeActions.insert(action);
    return ok;
}

// Sends a stop and, if it is refused for a motion still running, plans further tries.
void PTZOverlay::_sendStop(const QString& action) {
    // A new stop replaces one being retried, so an action has at most one entry at a time.
    _stopRetries.remove(action);
    // Only a motion that was started can still be running.
    if (_sendPtz(action, false) || !_activeActions.contains(action))
        return;
    // The timer cannot be called back, so it carries this number. A later press or stop removes or
    // replaces the entry, and the old timer then finds no match and does nothing.
    const quint64 generation = ++_stopRetryGeneration;
    _stopRetries.insert(action, StopRetry{stopRetries, generation});
    QTimer::singleShot(stopRetryMs, this, [this, action, generation] { _retryStop(action, generation); });
}

// Makes one planned try. The count is what is left after this one: starting from 3, the tries
// leave 2, 1 and 0, so three are made after the first stop.
void PTZOverlay::_retryStop(const QString& action, quint64 generation) {
    const auto it = _stopRetries.constFind(action);
    if (it == _stopRetries.cend() || it->generation != generation)
        return;
    const int triesLeft = it->triesLeft - 1;
    // Taken out before sending, so no entry remains when the stop succeeds or the tries run out.
    // When they do run out, the action stays in _activeActions, and hiding the panel or closing
    // the session tries once more.
    _stopRetries.erase(it);
    if (_sendPtz(action, false) || triesLeft < 1)
        return;
    // Keeps the generation, as this is still the same series of tries.
    _stopRetries.insert(action, StopRetry{triesLeft, generation});
    QTimer::singleShot(stopRetryMs, this, [this, action, generation] { _retryStop(action, generation); });
}

// Rounds and clamps, so 4.5 gives 5 and 9.2 gives 8. The new speed goes out with the next command;
// a motion already running gets none from here.
void PTZOverlay::_setSpeedFromSlider(double value) {
    _speed = qBound(1, int(std::lround(value)), 8);
    // setValue comes back here through valueChanged, but by then the slider and _speed agree, so
    // it ends after one round.
    if (_slider->value() != _speed)
        _slider->setValue(_speed);
    refresh();
}

void PTZOverlay::hideEvent(QHideEvent* event) {
    // A hidden panel gets no release: stop what is held.
    stopHeldActions();
    QFrame::hideEvent(event);
}

bool PTZOverlay::event(QEvent* event) {
    // The release of a button held while the window loses the focus may
    // never come (another window took the mouse): stop as a release would.
    // The window passes its deactivation down to every visible child.
    if (event->type() == QEvent::WindowDeactivate)
        stopHeldActions();
    return QFrame::event(event);
}

// Stops each motion and marks it, so that a release arriving later does not send a second stop.
void PTZOverlay::stopHeldActions() {
    // A copy, because an accepted stop removes its action from _activeActions during the loop.
    const QSet<QString> held = _activeActions;
    for (const QString& action : held) {
        _sendStop(action);
        _stoppedWithoutRelease.insert(action);
    }
}

// Ends the session in a fixed order: answers and retries still to come are cut off first, then the
// motions are stopped, and the logout follows, since the stops need the handle. A second call
// finds the handle at 0 and sends nothing.
void PTZOverlay::_cleanupSession() {
    // Makes current() false for a login on its way, which then logs itself out instead of becoming
    // this session.
    ++_sessionGeneration;
    // Timers already set find no entry and end there.
    _stopRetries.clear();
    _loginRetry.cancel();
    if (_loginHandle > 0 && _connection && _bridge) {
        // Goes to the bridge directly instead of through _sendPtz: an error text, a refresh or
        // another retry has no place in a session that is closing.
        const QSet<QString> held = _activeActions;
        for (const QString& action : held) {
            if (const auto command = commandFor(action))
                _bridge->ptzControl(_loginHandle, _connection->channelIndex, *command, _speed, true, 0);
        }
    }
    _activeActions.clear();
    if (_loginHandle > 0 && _bridge)
        _bridge->ptzLogout(_loginHandle);
    // Lets _ensureLogin pass its first check again and makes _sendPtz refuse until a new login is
    // in place.
    _loginHandle = 0;
    _connection.reset();
}
