#include "playback_screen.h"

#include "core/app_update/manual_update_check.h"
#include "core/providers/app_container.h"
#include "core/providers/auth_notifier.h"
#include "core/providers/cameras_provider.h"
#include "core/video/dahua_playback_controller.h"
#include "core/storage/snapshot_save.h"
#include "ui/theme/app_theme.h"
#include "core/util/naive_time.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/line_icons.h"
#include "ui/widgets/picture_zoom.h"
#include "ui/widgets/screen_top_bar.h"
#include "ui/widgets/sidebar_slide.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/window_buttons.h"
#include "platform/window_routines.h"
#include "playback_sidebar.h"
#include "playback_video.h"
#include "timeline_bar.h"
#include "video_export.h"

#include <QCalendarWidget>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QShortcut>
#include <QStyle>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

const std::pair<int, const char*> speeds[] = {{50, "0.5x"}, {100, "1x"}, {200, "2x"}, {400, "4x"}};
constexpr int seekStepSeconds = 10;

QJsonValue isoOrNull(const std::optional<QDateTime>& time) {
    return time ? QJsonValue(NaiveTime::isoText(*time)) : QJsonValue(QJsonValue::Null);
}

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
    , _cameraContext(std::move(cameras))
    , _auth(*context.container.authProvider())
    , _cameras(*context.container.camerasProvider())
    , _paused(*context.container.appPausedProvider())
    , _selectedDate(NaiveTime::now().date())
    , _sidebar(new PlaybackSidebar(this)) {
    setObjectName(QStringLiteral("PlaybackScreen"));
    VideoExport::Hooks hooks;
    hooks.message = [this](const QString& text, int durationMs, bool isError) {
        _showSnack(text, durationMs, isError);
    };
    hooks.report = _cameraContext.report;
    hooks.onBytes = _cameraContext.onBytes;
    _export = new VideoExport(*context.container.apiClientProvider(),
                              context.container.platform().knownFolders.get(), std::move(hooks), this);
    connect(_export, &VideoExport::changed, this, &PlaybackScreen::refreshControls);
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
    column->addWidget(buildControls());
    addShortcuts();
    row->addLayout(column, 1);

    connect(_video, &PlaybackVideo::pictureBoxChanged, this, [this] {
        if (_controller)
            _controller->setTarget(_video->pictureBox());
    });
    connect(_sidebar, &PlaybackSidebar::closeRequested, this, [this] { _sidebarSlide->setOpen(false); });
    connect(_sidebar, &PlaybackSidebar::liveRequested, this, [this] {
        disposeController();
        Q_EMIT liveRequested();
    });
    connect(_sidebar, &PlaybackSidebar::cameraChosen, this, &PlaybackScreen::selectCamera);
    connect(_sidebar, &PlaybackSidebar::dateRequested, this, &PlaybackScreen::openDatePicker);
    connect(_sidebar, &PlaybackSidebar::startTimeRequested, this, [this] { openTimePicker(true); });
    connect(_sidebar, &PlaybackSidebar::endTimeRequested, this, [this] { openTimePicker(false); });
    connect(_sidebar, &PlaybackSidebar::playRequested, this, [this] { _startPlayback(); });
    connect(_sidebar, &PlaybackSidebar::stopRequested, this, &PlaybackScreen::_stopPlayback);
    connect(_sidebar, &PlaybackSidebar::updateRequested, this, [this] { _openUpdate(); });
    connect(&_auth, &AuthNotifier::changed, this, &PlaybackScreen::refresh);
    connect(&_cameras, &CamerasProvider::changed, this, &PlaybackScreen::refresh);

    _context.window.window().addListener(this);
    refresh();
}

PlaybackScreen::~PlaybackScreen() {
    _context.window.window().removeListener(this);
    disposeController();
}

DahuaPlaybackController* PlaybackScreen::controller() const {
    return _controller;
}

QWidget* PlaybackScreen::buildTopBar() {
    auto* bar = new ScreenTopBar(QStringLiteral("playbackTopBar"), LineIcons::Symbol::Replay,
                                 QStringLiteral("playbackTitle"), *_context.container.appStatsProvider(),
                                 _context.window, this);
    connect(bar->menuButton(), &QToolButton::clicked, this, [this] { _sidebarSlide->toggle(); });
    bar->windowButtons()->setBeforeClose([this] { disposeController(); });
    _title = bar->title();
    return bar;
}

QWidget* PlaybackScreen::buildControls() {
    _controls = new QWidget(this);
    _controls->setObjectName(QStringLiteral("playbackControls"));
    _controls->setAttribute(Qt::WA_StyledBackground);
    _controls->setStyleSheet(
        QStringLiteral("QWidget#playbackControls { background: %1; border-top: 1px solid %2; }"
                       "QPushButton[kind=\"speed\"] { background: transparent; color: %3; "
                       "border: 1px solid %2; border-radius: 8px; padding: 4px 8px; "
                       "font-size: 12px; font-weight: 600; }"
                       "QPushButton[kind=\"speed\"][chosen=\"true\"] { background: %4; "
                       "color: white; border-color: %4; }")
            .arg(AppTheme::surface.name(), AppTheme::border.name(), AppTheme::textSecondary.name(),
                 AppTheme::primary.name()));
    _controls->setFixedHeight(56);
    auto* layout = new QHBoxLayout(_controls);
    layout->setContentsMargins(12, 0, 12, 0);
    layout->setSpacing(10);
    _pause = new QToolButton(_controls);
    _pause->setObjectName(QStringLiteral("pauseButton"));
    _pause->setIconSize(QSize(22, 22));
    _pause->setToolTip(QStringLiteral("Tạm dừng / tiếp tục (Space)"));
    connect(_pause, &QToolButton::clicked, this, &PlaybackScreen::togglePause);
    layout->addWidget(_pause);
    _position = new QLabel(_controls);
    _position->setObjectName(QStringLiteral("positionLabel"));
    _position->setStyleSheet(QStringLiteral("font-family: monospace; font-weight: 600;"));
    layout->addWidget(_position);
    _timeline = new TimelineBar(_controls);
    _timeline->setToolTip(QStringLiteral("Nhấp để tua; ← / → lùi / tiến 10 giây"));
    connect(_timeline, &TimelineBar::tapped, this, &PlaybackScreen::_seekPlaybackFromTimeline);
    layout->addWidget(_timeline, 1);
    _end = new QLabel(_controls);
    _end->setObjectName(QStringLiteral("endLabel"));
    _end->setStyleSheet(
        QStringLiteral("font-family: monospace; color: %1;").arg(AppTheme::textSecondary.name()));
    layout->addWidget(_end);
    for (const auto& [percent, label] : speeds) {
        auto* button = new QPushButton(QString::fromLatin1(label), _controls);
        button->setObjectName(QStringLiteral("speed%1").arg(percent));
        button->setProperty("kind", QStringLiteral("speed"));
        button->setCursor(Qt::PointingHandCursor);
        button->setToolTip(
            QStringLiteral("Tốc độ %1 ([ chậm hơn, ] nhanh hơn)").arg(QString::fromLatin1(label)));
        const int value = percent;
        const QString text = QString::fromLatin1(label);
        connect(button, &QPushButton::clicked, this, [this, value, text] { setSpeed(value, text); });
        layout->addWidget(button);
        _speedButtons << button;
    }
    _exportProgress = new QLabel(_controls);
    _exportProgress->setObjectName(QStringLiteral("exportProgress"));
    _exportProgress->setTextFormat(Qt::PlainText);
    _exportProgress->setStyleSheet(
        QStringLiteral("color: %1; font-weight: 600; font-size: 12px;").arg(AppTheme::secondary.name()));
    layout->addWidget(_exportProgress);
    _savedChip = new QFrame(_controls);
    _savedChip->setObjectName(QStringLiteral("savedChip"));
    _savedChip->setStyleSheet(QStringLiteral("QFrame#savedChip { background: %1; border: 1px solid %2; "
                                             "border-radius: 8px; }")
                                  .arg(AppTheme::card.name(), AppTheme::border.name()));
    _savedChip->setMaximumWidth(280);
    auto* chipLayout = new QHBoxLayout(_savedChip);
    chipLayout->setContentsMargins(8, 3, 8, 3);
    chipLayout->setSpacing(6);
    auto* folder = new QLabel(_savedChip);
    folder->setPixmap(LineIcons::icon(LineIcons::Symbol::Folder, AppTheme::textSecondary, 14).pixmap(14, 14));
    chipLayout->addWidget(folder);
    _savedLabel = new ElidedLabel(_savedChip);
    _savedLabel->setObjectName(QStringLiteral("savedLocation"));
    _savedLabel->setStyleSheet(
        QStringLiteral("color: %1; font-size: 12px; background: transparent; border: none;")
            .arg(AppTheme::textSecondary.name()));
    chipLayout->addWidget(_savedLabel, 1);
    layout->addWidget(_savedChip);
    _snapshotButton = new QToolButton(_controls);
    _snapshotButton->setObjectName(QStringLiteral("snapshotButton"));
    _snapshotButton->setIconSize(QSize(20, 20));
    connect(_snapshotButton, &QToolButton::clicked, this, &PlaybackScreen::_takeSnapshot);
    layout->addWidget(_snapshotButton);
    _exportButton = new QToolButton(_controls);
    _exportButton->setObjectName(QStringLiteral("exportButton"));
    _exportButton->setIconSize(QSize(20, 20));
    connect(_exportButton, &QToolButton::clicked, this, &PlaybackScreen::_startDownload);
    layout->addWidget(_exportButton);
    return _controls;
}

void PlaybackScreen::addShortcuts() {
    const auto add = [this](QKeySequence keys, auto action) {
        auto* shortcut = new QShortcut(keys, this);
        // Held keys repeat: seeking or stepping once per press is enough.
        shortcut->setAutoRepeat(false);
        connect(shortcut, &QShortcut::activated, this, action);
    };
    add(QKeySequence(Qt::Key_Space), [this] {
        if (_controller && _pause->isEnabled())
            _pause->click();
    });
    add(QKeySequence(Qt::Key_Left), [this] { _seekBy(-seekStepSeconds); });
    add(QKeySequence(Qt::Key_Right), [this] { _seekBy(seekStepSeconds); });
    add(QKeySequence(Qt::Key_BracketLeft), [this] { _stepSpeed(-1); });
    add(QKeySequence(Qt::Key_BracketRight), [this] { _stepSpeed(1); });
    add(QKeySequence(Qt::Key_0), [this] { _video->zoom()->reset(); });
}

void PlaybackScreen::refresh() {
    const AuthState& auth = _auth.state();
    _sidebar->setUser(auth.user ? auth.user->fullName : QString(), auth.serverUrl);
    _sidebar->setCameras(_cameras.state(),
                         _selectedCamera ? std::optional<qint64>(_selectedCamera->id) : std::nullopt);
    _sidebar->setDate(_selectedDate);
    _sidebar->setTimes(_startTime, _endTime);
    _sidebar->setBusy(_controller || _starting, _starting, bool(_controller));
    _title->setText(_selectedCamera ? QStringLiteral("Xem lại — ") + _selectedCamera->name
                                    : QStringLiteral("Xem lại"));
    _video->showController(_controller);
    refreshControls();
}

void PlaybackScreen::refreshControls() {
    _controls->setVisible(bool(_controller));
    if (!_controller)
        return;
    const DahuaPlaybackController& c = *_controller;
    _pause->setEnabled(!c.isFinished());
    _pause->setIcon(LineIcons::icon(c.isPaused() ? LineIcons::Symbol::Play : LineIcons::Symbol::Pause,
                                    c.isFinished() ? AppTheme::textMuted : AppTheme::textPrimary, 22));
    _position->setText(_fmtTime(c.currentTime()));
    _end->setText(_fmtTime(c.endTime()));
    _timeline->setProgress(c._progressPercent() / 100.0, c.isFinished());
    const bool exporting = _export->isRunning();
    _exportProgress->setVisible(exporting);
    _exportProgress->setText(QStringLiteral("Tải %1%").arg(std::clamp(_export->progress(), 0, 100)));
    const std::optional<QString> saved = _lastSavedLocationLabel();
    _savedChip->setVisible(!exporting && saved);
    _savedLabel->setFullText(saved.value_or(QString()));
    _savedChip->setToolTip(saved.value_or(QString()));
    _snapshotButton->setEnabled(!_snapshotInProgress);
    _snapshotButton->setIcon(
        LineIcons::icon(_snapshotInProgress ? LineIcons::Symbol::Hourglass : LineIcons::Symbol::Camera,
                        AppTheme::textPrimary, 20));
    _snapshotButton->setToolTip(_lastSnapshotDisplayPath
                                    ? QStringLiteral("Ảnh đã lưu: ") + *_lastSnapshotDisplayPath
                                    : QStringLiteral("Chụp ảnh"));
    _exportButton->setEnabled(!exporting);
    _exportButton->setIcon(LineIcons::icon(
        exporting ? LineIcons::Symbol::Hourglass : LineIcons::Symbol::Download, AppTheme::textPrimary, 20));
    if (const std::optional<QString>& video = _export->lastSavedDisplayPath())
        _exportButton->setToolTip(QStringLiteral("Video đã lưu: ") + *video);
    else if (!_export->statusText().isEmpty())
        _exportButton->setToolTip(_export->statusText());
    else
        _exportButton->setToolTip(QStringLiteral("Tải video"));
    for (qsizetype i = 0; i < _speedButtons.size(); ++i) {
        const bool chosen = speeds[i].first == c.speed();
        if (_speedButtons[i]->property("chosen").toBool() != chosen) {
            _speedButtons[i]->setProperty("chosen", chosen);
            _speedButtons[i]->style()->unpolish(_speedButtons[i]);
            _speedButtons[i]->style()->polish(_speedButtons[i]);
        }
    }
}

QString PlaybackScreen::_fmtTime(const QDateTime& time) {
    return time.time().toString(QStringLiteral("HH:mm:ss"));
}

bool PlaybackScreen::_looksLikeError(const QString& text) {
    const QString lower = text.toLower();
    for (const char* marker : {"lỗi", "không ", "thất bại", "vui lòng chọn", "phải sau"})
        if (lower.contains(QString::fromUtf8(marker)))
            return true;
    return false;
}

void PlaybackScreen::_showSnack(const QString& text, int durationMs, bool isError) {
    SnackBar::post(this, text, SnackBar::Options{isError || _looksLikeError(text), durationMs, true});
}

std::pair<QDateTime, QDateTime> PlaybackScreen::_selectedRange() const {
    return {NaiveTime::at(_selectedDate, QTime(_startTime.hour(), _startTime.minute(), 0)),
            NaiveTime::at(_selectedDate, QTime(_endTime.hour(), _endTime.minute(), 59))};
}

QDateTime PlaybackScreen::_clampSeekTarget(const QDateTime& target, const QDateTime& end,
                                           const QDateTime& start) {
    QDateTime latest = end.addSecs(-1);
    if (start.msecsTo(end) / 1000 < 2)
        latest = start;
    if (target < start)
        return start;
    if (target > latest)
        return latest;
    return target;
}

void PlaybackScreen::selectCamera(qint64 id) {
    for (const VODCamera& camera : _cameras.state().cameras)
        if (camera.id == id)
            _selectedCamera = camera;
    refresh();
}

void PlaybackScreen::setSelectedDate(QDate date) {
    _selectedDate = date;
    refresh();
}

void PlaybackScreen::setStartTime(QTime time) {
    _startTime = time;
    refresh();
}

void PlaybackScreen::setEndTime(QTime time) {
    _endTime = time;
    refresh();
}

void PlaybackScreen::report(const QString& action, const QString& category, const QString& level,
                            const QString& message, const QJsonObject& metadata, std::optional<QString> error,
                            std::optional<QString> stacktrace, bool withCamera) {
    if (!_cameraContext.report)
        return;
    const std::optional<qint64> cameraId =
        withCamera && _selectedCamera ? std::optional<qint64>(_selectedCamera->id) : std::nullopt;
    _cameraContext.report(LogReport{.action = action,
                                    .category = category,
                                    .message = message,
                                    .level = level,
                                    .cameraId = cameraId,
                                    .error = std::move(error),
                                    .stacktrace = std::move(stacktrace),
                                    .metadata = metadata});
}

void PlaybackScreen::disposeController() {
    if (!_controller)
        return;
    _controller->dispose();
    _controller->deleteLater();
    _controller = nullptr;
}

QCoro::Task<> PlaybackScreen::_startPlayback(std::optional<QDateTime> playbackStart, bool reuseConnection,
                                             std::optional<QDateTime> timelineStart) {
    if (!_selectedCamera) {
        SnackBar::post(this, QStringLiteral("Vui lòng chọn camera"), SnackBar::Options{true, 4000, false});
        co_return;
    }
    const auto [rangeStart, rangeEnd] = _selectedRange();
    const QDateTime target = _clampSeekTarget(playbackStart.value_or(rangeStart), rangeEnd, rangeStart);
    const std::optional<int> keptSpeed =
        _controller ? std::optional<int>(_controller->speed()) : std::nullopt;
    const quint64 g = ++_startGeneration;
    _pausedByWindow = false;
    disposeController();
    _firstFrameReported = _finishedReported = _errorReported = false;
    _lastControlsRefresh.reset();
    _starting = true;
    refresh();

    QPointer<PlaybackScreen> self(this);
    const qint64 cameraId = _selectedCamera->id;
    try {
        std::optional<SdkConnection> connection;
        if (reuseConnection && _cachedConnection && _cachedConnection->isUsable())
            connection = _cachedConnection;
        else if (_cameraContext.fetchConnection)
            connection = co_await _cameraContext.fetchConnection(cameraId);
        if (!self || g != _startGeneration)
            co_return;
        if (_paused.value()) {
            _starting = false;
            refresh();
            co_return;
        }
        if (!connection || !connection->isUsable()) {
            _starting = false;
            refresh();
            report(QStringLiteral("sdk_playback_offline"), QStringLiteral("playback"),
                   QStringLiteral("warning"), QStringLiteral("Desktop SDK connection config unavailable"));
            SnackBar::post(this, QStringLiteral("Không lấy được cấu hình SDK"),
                           SnackBar::Options{true, 4000, false});
            co_return;
        }
        _cachedConnection = connection;
        DahuaPlaybackController::Params params;
        params.login =
            RecorderLogin{connection->host, connection->tcpPort, connection->username, connection->password};
        params.channel = connection->channelIndex;
        params.startTime = target;
        params.timelineStart = timelineStart.value_or(rangeStart);
        params.endTime = rangeEnd;
        params.initialSpeed = keptSpeed.value_or(400);
        auto* controller = new DahuaPlaybackController(params, _cameraContext.bridge, _cameraContext.onBytes,
                                                       {}, *_cameraContext.builder, this);
        // Another camera's picture starts at 1×; a seek keeps the zoom.
        if (cameraId != _zoomedCameraId) {
            _video->zoom()->reset();
            _zoomedCameraId = cameraId;
        }
        controller->setTarget(_video->pictureBox());
        // Pictures too: the clock and the timeline move on with them.
        connect(controller, &DahuaPlaybackController::stateChanged, this,
                &PlaybackScreen::onControllerChanged);
        connect(controller, &DahuaPlaybackController::pictureChanged, this,
                &PlaybackScreen::onControllerChanged);
        _controller = controller;
        _starting = false;
        refresh();
        co_await controller->start();
        if (!self || !controller || controller != _controller)
            co_return;
        if (controller->streamId() < 1) {
            report(QStringLiteral("sdk_playback_fail"), QStringLiteral("playback"), QStringLiteral("info"),
                   QStringLiteral("Desktop playback failed to start"),
                   QJsonObject{{QStringLiteral("start_time"), NaiveTime::isoText(target)},
                               {QStringLiteral("end_time"), NaiveTime::isoText(rangeEnd)},
                               {QStringLiteral("channel"), connection->channelIndex},
                               {QStringLiteral("nvr_id"), connection->nvrId}});
        }
    } catch (const std::exception& e) {
        if (!self || g != _startGeneration)
            co_return;
        _starting = false;
        refresh();
        const QString text = QString::fromLocal8Bit(e.what());
        report(QStringLiteral("sdk_playback_connection_error"), QStringLiteral("app_error"),
               QStringLiteral("error"), QStringLiteral("Desktop SDK playback connection failed"), {}, text,
               QStringLiteral("PlaybackScreen::_startPlayback"));
        SnackBar::post(this, QStringLiteral("Lỗi: ") + text, SnackBar::Options{true, 4000, false});
    }
}

void PlaybackScreen::onControllerChanged() {
    DahuaPlaybackController* c = _controller;
    if (c && c->isFinished() && !c->isDisposed() && !_finishedReported) {
        _finishedReported = true;
        report(QStringLiteral("sdk_playback_finished"), QStringLiteral("playback"), QStringLiteral("info"),
               QStringLiteral("Desktop playback finished"));
    }
    if (c && c->error() && !c->isDisposed() && !_errorReported) {
        _errorReported = true;
        report(QStringLiteral("sdk_playback_error"), QStringLiteral("app_error"), QStringLiteral("error"),
               *c->error());
    }
    _video->showController(c);
    // The time and the timeline at most five times a second, but at once on
    // the end and on errors.
    if (!c || c->isFinished() || c->error() || !_lastControlsRefresh ||
        _lastControlsRefresh->elapsed() > 200) {
        _lastControlsRefresh.emplace();
        _lastControlsRefresh->start();
        refreshControls();
    }
    if (c && c->firstFrameReceived() && !_firstFrameReported) {
        _firstFrameReported = true;
        QJsonObject metadata{{QStringLiteral("channel"), QJsonValue(QJsonValue::Null)},
                             {QStringLiteral("nvr_id"), QJsonValue(QJsonValue::Null)}};
        if (_cachedConnection)
            metadata = QJsonObject{{QStringLiteral("channel"), _cachedConnection->channelIndex},
                                   {QStringLiteral("nvr_id"), _cachedConnection->nvrId}};
        report(QStringLiteral("sdk_playback_start"), QStringLiteral("playback"), QStringLiteral("info"),
               QStringLiteral("Desktop playback confirmed (first frame received)"), metadata);
    }
}

void PlaybackScreen::_stopPlayback() {
    ++_startGeneration;
    _pausedByWindow = false;
    if (!_controller && !_starting)
        return;
    report(QStringLiteral("sdk_playback_stop"), QStringLiteral("playback"), QStringLiteral("info"),
           QStringLiteral("Desktop playback stopped by user"));
    if (_controller)
        _controller->stop();
    disposeController();
    _starting = false;
    _firstFrameReported = _finishedReported = _errorReported = false;
    refresh();
}

void PlaybackScreen::togglePause() {
    if (!_controller)
        return;
    _controller->togglePause();
    _lastControlsRefresh.reset();
    refreshControls();
}

void PlaybackScreen::setSpeed(int percent, const QString& label) {
    if (!_controller)
        return;
    _controller->setSpeed(percent);
    _lastControlsRefresh.reset();
    refreshControls();
    report(QStringLiteral("sdk_playback_speed"), QStringLiteral("playback"), QStringLiteral("info"),
           QStringLiteral("Desktop playback speed changed to ") + label,
           QJsonObject{{QStringLiteral("speed"), percent}});
}

QString PlaybackScreen::_fmtDateTimeForFile(const QDateTime& time) {
    return SnapshotSave::fileStamp(time);
}

QString PlaybackScreen::_snapshotFilename() const {
    return SnapshotSave::filename(_selectedCamera ? std::optional<QString>(_selectedCamera->name)
                                                  : std::nullopt,
                                  _selectedCamera ? _selectedCamera->channel : 0,
                                  _controller ? _controller->currentTime() : NaiveTime::now());
}

void PlaybackScreen::_takeSnapshot() {
    if (_snapshotInProgress)
        return;
    _snapshotInProgress = true;
    refreshControls();
    auto done = qScopeGuard([this] {
        _snapshotInProgress = false;
        refreshControls();
    });
    const std::optional<QByteArray> png = _controller ? _controller->captureCurrentFramePng() : std::nullopt;
    const SnapshotSave saved =
        SnapshotSave::write(_context.container.platform().knownFolders.get(), png, _snapshotFilename());
    _showSnack(saved.message(), saved.messageDurationMs(), saved.isError());
    if (saved.kind == SnapshotSave::Kind::Failed)
        report(QStringLiteral("snapshot_save_error"), QStringLiteral("app_error"), QStringLiteral("error"),
               QStringLiteral("Desktop playback snapshot save failed"), {}, saved.error,
               QStringLiteral("PlaybackScreen::_takeSnapshot"));
    if (saved.kind != SnapshotSave::Kind::Saved)
        return;
    _lastSnapshotDisplayPath = saved.displayPath;
    report(QStringLiteral("snapshot_saved"), QStringLiteral("playback"), QStringLiteral("info"),
           QStringLiteral("Desktop playback snapshot saved"),
           QJsonObject{{QStringLiteral("path"), QDir::toNativeSeparators(saved.path)},
                       {QStringLiteral("position"), NaiveTime::isoText(_controller->currentTime())}});
}

void PlaybackScreen::_startDownload() {
    const auto [start, end] = _selectedRange();
    _export->_startDownload(_selectedCamera ? std::optional<qint64>(_selectedCamera->id) : std::nullopt,
                            start, end);
}

std::optional<QString> PlaybackScreen::_lastSavedLocationLabel() const {
    if (const std::optional<QString>& video = _export->lastSavedDisplayPath(); video && !video->isEmpty())
        return QStringLiteral("Video: ") + *video;
    if (_lastSnapshotDisplayPath && !_lastSnapshotDisplayPath->isEmpty())
        return QStringLiteral("Ảnh: ") + *_lastSnapshotDisplayPath;
    return std::nullopt;
}

QDateTime PlaybackScreen::_timeAtRatio(double ratio) const {
    if (!_controller)
        return {};
    const qint64 total = _controller->timelineStart().msecsTo(_controller->endTime());
    return _controller->timelineStart().addMSecs(std::llround(double(total) * std::clamp(ratio, 0.0, 1.0)));
}

void PlaybackScreen::_seekPlaybackFromTimeline(double x, double width) {
    if (width <= 0)
        return;
    _seekPlaybackTo(_timeAtRatio(std::clamp(x / width, 0.0, 1.0)));
}

void PlaybackScreen::_seekBy(int seconds) {
    if (_controller)
        _seekPlaybackTo(_controller->currentTime().addSecs(seconds));
}

void PlaybackScreen::_stepSpeed(int direction) {
    if (!_controller)
        return;
    const qsizetype count = _speedButtons.size();
    for (qsizetype i = 0; i < count; ++i) {
        if (speeds[i].first != _controller->speed())
            continue;
        if (const qsizetype next = i + direction; next >= 0 && next < count)
            _speedButtons[next]->click();
        return;
    }
}

void PlaybackScreen::_seekPlaybackTo(const QDateTime& time) {
    if (!_selectedCamera || _starting || !_controller)
        return;
    const QDateTime timelineStart = _controller->timelineStart();
    const QDateTime end = _controller->endTime();
    const QDateTime target = _clampSeekTarget(time, end, timelineStart);
    report(QStringLiteral("sdk_playback_seek"), QStringLiteral("playback"), QStringLiteral("info"),
           QStringLiteral("Desktop playback seek from timeline"),
           QJsonObject{{QStringLiteral("position"), NaiveTime::isoText(target)},
                       {QStringLiteral("timeline_start"), NaiveTime::isoText(timelineStart)},
                       {QStringLiteral("end_time"), NaiveTime::isoText(end)}});
    _startPlayback(target, true, timelineStart);
}

void PlaybackScreen::_setWindowPaused(bool paused) {
    if (paused)
        _pausePlaybackForWindowMinimize();
    else
        _resumePlaybackAfterWindowRestore();
    if (_paused.value() == paused)
        return;
    _paused.set(paused);
    const QJsonObject metadata{{QStringLiteral("screen"), QStringLiteral("playback")},
                               {QStringLiteral("camera_id"), _selectedCamera ? QJsonValue(_selectedCamera->id)
                                                                             : QJsonValue(QJsonValue::Null)},
                               {QStringLiteral("has_controller"), bool(_controller)}};
    if (paused)
        report(QStringLiteral("desktop_window_minimized"), QStringLiteral("lifecycle"),
               QStringLiteral("info"),
               QStringLiteral("Desktop playback window minimized - stop playback camera"), metadata, {}, {},
               false);
    else
        report(QStringLiteral("desktop_window_restored"), QStringLiteral("lifecycle"), QStringLiteral("info"),
               QStringLiteral("Desktop playback window restored"), metadata, {}, {}, false);
}

void PlaybackScreen::_pausePlaybackForWindowMinimize() {
    if (_pausedByWindow && _controller)
        return;
    if (!_controller && !_starting)
        return;
    ++_startGeneration;
    _pausedByWindow = true;
    const std::optional<QDateTime> position =
        _controller ? std::optional<QDateTime>(_controller->currentTime()) : std::nullopt;
    if (_controller)
        _controller->stopForLifecyclePause();
    _starting = false;
    refresh();
    report(QStringLiteral("sdk_playback_pause_window_minimized"), QStringLiteral("playback"),
           QStringLiteral("info"),
           QStringLiteral("Desktop playback paused by window minimize, timeline kept"),
           QJsonObject{{QStringLiteral("position"), isoOrNull(position)},
                       {QStringLiteral("reason"), QStringLiteral("window_minimized")}});
}

void PlaybackScreen::_resumePlaybackAfterWindowRestore() {
    if (!_pausedByWindow)
        return;
    _pausedByWindow = false;
    if (!_controller || _controller->isDisposed() || _controller->isFinished())
        return;
    report(QStringLiteral("sdk_playback_resume_window_restored"), QStringLiteral("playback"),
           QStringLiteral("info"), QStringLiteral("Desktop playback resumed after window restore"),
           QJsonObject{{QStringLiteral("position"), NaiveTime::isoText(_controller->currentTime())}});
    _controller->resumeFromLifecyclePause();
}

void PlaybackScreen::onWindowMinimize() {
    _setWindowPaused(true);
}

void PlaybackScreen::onWindowRestore() {
    _setWindowPaused(false);
    _context.window.restore();
}

void PlaybackScreen::onWindowFocus() {
    if (_paused.value())
        _setWindowPaused(false);
}

void PlaybackScreen::openDatePicker() {
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("datePicker"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog);
    auto* calendar = new QCalendarWidget(dialog);
    calendar->setMinimumDate(QDate(2020, 1, 1));
    calendar->setMaximumDate(NaiveTime::now().date());
    calendar->setSelectedDate(_selectedDate);
    layout->addWidget(calendar);
    layout->addWidget(pickerButtons(dialog));
    connect(calendar, &QCalendarWidget::activated, dialog, &QDialog::accept);
    connect(dialog, &QDialog::accepted, this,
            [this, calendar] { setSelectedDate(calendar->selectedDate()); });
    dialog->open();
}

void PlaybackScreen::openTimePicker(bool start) {
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("timePicker"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog);
    auto* edit = new QTimeEdit(start ? _startTime : _endTime, dialog);
    edit->setDisplayFormat(QStringLiteral("HH:mm"));
    layout->addWidget(edit);
    layout->addWidget(pickerButtons(dialog));
    connect(dialog, &QDialog::accepted, this, [this, edit, start] {
        if (start)
            setStartTime(edit->time());
        else
            setEndTime(edit->time());
    });
    dialog->open();
}

QCoro::Task<> PlaybackScreen::_openUpdate() {
    return runManualUpdateCheck(
        *_context.container.apiClientProvider(), *_context.container.installerOpener(), this,
        [this](const QString& text, bool isError) { _showSnack(text, 3000, isError); });
}
