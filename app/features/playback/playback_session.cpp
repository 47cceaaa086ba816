/*
 * Turns the operator's choices into a chain of controllers, at most one of them current. Play,
 * seek, camera change and resume after a pause meet in _startPlayback, which drops the old
 * controller, gets the connection, builds a new controller and then awaits its start. The
 * controller's signals come back through onControllerChanged and the throttled refresh, which send
 * client events and tell the screen to redraw. _startGeneration ties it together: a start, stop,
 * minimise or dispose raises it, and a coroutine that wakes with an older number leaves without
 * touching state. Window events pause and resume the current controller instead of replacing it.
 */
#include "playback_session.h"

#include "core/providers/app_container.h"
#include "core/providers/cameras_provider.h"
#include "core/storage/snapshot_save.h"
#include "core/util/naive_time.h"
#include "core/video/dahua_playback_controller.h"
#include "core/video/playback_start_lane.h"
#include "platform/window_routines.h"
#include "playback_speeds.h"
#include "video_export.h"

#include <QDir>
#include <QScopeGuard>

#include <algorithm>
#include <cmath>

namespace {

// A missing time becomes an explicit JSON null, so the key stays in the event's metadata.
QJsonValue isoOrNull(const std::optional<QDateTime>& time) {
    return time ? QJsonValue(NaiveTime::isoText(*time)) : QJsonValue(QJsonValue::Null);
}

// Shown beside what is on screen rather than in its place.
UserMessage failureMessage(const QString& text) {
    return UserMessage{text, UserMessage::Kind::Error, 4000, false};
}

} // namespace

// The providers are dereferenced and held as references, so the container has to supply both and
// outlive the session.
PlaybackSession::PlaybackSession(ScreenContext context, CameraContext cameras, QObject* parent)
    : QObject(parent)
    , _context(context)
    , _cameraContext(std::move(cameras))
    , _cameras(*context.container.camerasProvider())
    , _paused(*context.container.appPausedProvider())
    , _selectedDate(NaiveTime::now().date())
    , _startLane(std::make_shared<PlaybackStartLane>()) {
    VideoExport::Hooks hooks;
    hooks.message = [this](const UserMessage& m) { Q_EMIT message(m); };
    // Read from the member because the parameter was already moved from in the initialiser list.
    hooks.report = _cameraContext.report;
    hooks.onBytes = _cameraContext.onBytes;
    // Parented to this session, so QObject ownership deletes it and the destructor has no delete
    // for it.
    _export = new VideoExport(*context.container.apiClientProvider(),
                              context.container.platform().knownFolders.get(), std::move(hooks), this);
    connect(_export, &VideoExport::changed, this, &PlaybackSession::controlsChanged);
    _context.window.window().addListener(this);
}

// Leaves the listener list first, so no window event can reach a session whose controller is going
// away. Calls _dropController rather than disposeController because nobody should receive
// changed() from an object being destroyed.
PlaybackSession::~PlaybackSession() {
    _context.window.window().removeListener(this);
    _dropController();
}

DahuaPlaybackController* PlaybackSession::controller() const {
    return _controller;
}

void PlaybackSession::selectCamera(qint64 id) {
    // 0 stands for no earlier choice. An id that is not in the list keeps the old camera, so the
    // comparison below finds them equal and nothing restarts.
    const qint64 before = _selectedCamera ? _selectedCamera->id : 0;
    if (const VODCamera* camera = findCamera(_cameras.state().cameras, id))
        _selectedCamera = *camera;
    Q_EMIT changed();
    // Another camera while one plays: the operator follows something from
    // camera to camera, so the new one starts where the old one was.
    if (_starting || !_controller || _controller->isFinished() || !_selectedCamera ||
        before == _selectedCamera->id)
        return;
    // Both times are copied out before the call, since _startPlayback drops the controller they
    // come from. The connection is not reused: the cached one was fetched for the camera just
    // left.
    const QDateTime position = _controller->currentTime();
    const QDateTime timelineStart = _controller->timelineStart();
    _startPlayback(position, false, timelineStart);
}

void PlaybackSession::setSelectedDate(QDate date) {
    _selectedDate = date;
    Q_EMIT changed();
}

void PlaybackSession::setStartTime(QTime time) {
    _startTime = time;
    Q_EMIT changed();
}

void PlaybackSession::setEndTime(QTime time) {
    _endTime = time;
    Q_EMIT changed();
}

// Picker seconds are discarded: 08:15:40 to 09:00:10 becomes 08:15:00 to 09:00:59, so the end
// minute is played too. An end before the start is not rejected here; clampSeekTarget then answers
// with the start.
std::pair<QDateTime, QDateTime> PlaybackSession::_selectedRange() const {
    return {NaiveTime::at(_selectedDate, QTime(_startTime.hour(), _startTime.minute(), 0)),
            NaiveTime::at(_selectedDate, QTime(_endTime.hour(), _endTime.minute(), 59))};
}

// With a range of 08:00:00 to 08:00:59, a target of 08:01:30 gives 08:00:58 and one of 07:50:00
// gives 08:00:00. The last second is left free so that a stream has something to play before its
// end.
QDateTime PlaybackSession::clampSeekTarget(const QDateTime& target, const QDateTime& end,
                                           const QDateTime& start) {
    QDateTime latest = end.addSecs(-1);
    // Integer division drops the fraction: 1999 ms counts as 1 and pins the target to the start,
    // while 2000 ms counts as 2 and still allows end - 1 s. A negative length lands here as well.
    if (start.msecsTo(end) / 1000 < 2)
        latest = start;
    if (target < start)
        return start;
    if (target > latest)
        return latest;
    return target;
}

// Sends one client event, or does nothing when the context has no report callback. The camera id
// is the one selected at the moment of the call; window events pass withCamera as false because
// they carry the id in their metadata.
void PlaybackSession::report(const QString& action, const QString& category, const QString& level,
                             const QString& message, const QJsonObject& metadata,
                             std::optional<QString> error, std::optional<QString> stacktrace,
                             bool withCamera) {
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

void PlaybackSession::disposeController() {
    // A start still waiting for the server must not bring a stream back.
    ++_startGeneration;
    _pausedByWindow = false;
    // The abandoned coroutine returns at its generation check without clearing this flag, so
    // whoever raises the generation has to clear it. _stopPlayback and the minimise do the same.
    if (_starting) {
        _starting = false;
        Q_EMIT changed();
    }
    _dropController();
}

// Deletion is deferred because a coroutine may still be suspended in this controller's start(), or
// one of its signals may be on the stack. The pointer is nulled by hand since a QPointer clears
// itself only on the real deletion, and the check after that await relies on _controller having
// changed by then.
void PlaybackSession::_dropController() {
    if (!_controller)
        return;
    _controller->dispose();
    _controller->deleteLater();
    _controller = nullptr;
}

void PlaybackSession::play() {
    _startPlayback();
}

void PlaybackSession::playFrom(const QDateTime& time, int speed, bool paused) {
    _startPlayback(time, false, std::nullopt, speed, paused);
}

// Callers drop the returned task. QCoro runs it eagerly up to the first suspension, so with a
// camera chosen the old controller is already gone when the call returns. The parameters are taken
// by value because the coroutine can outlive the caller's variables.
QCoro::Task<> PlaybackSession::_startPlayback(std::optional<QDateTime> playbackStart, bool reuseConnection,
                                              std::optional<QDateTime> timelineStart,
                                              std::optional<int> speed, bool paused) {
    // Comes before the generation is raised, so a refused start leaves the rest of the session as
    // it was.
    if (!_selectedCamera) {
        Q_EMIT message(failureMessage(QStringLiteral("Vui lòng chọn camera")));
        co_return;
    }
    const auto [rangeStart, rangeEnd] = _selectedRange();
    // Worked out before the wait, so pickers moved while the server answers do not shift this
    // start.
    const QDateTime target = clampSeekTarget(playbackStart.value_or(rangeStart), rangeEnd, rangeStart);
    // Has to be read before _dropController. An explicit speed wins, then that of the controller
    // being replaced; with neither, as after a stop, the 400 percent default further down applies.
    const std::optional<int> keptSpeed = speed         ? speed
                                         : _controller ? std::optional<int>(_controller->speed())
                                                       : std::nullopt;
    const quint64 g = ++_startGeneration;
    _pausedByWindow = false;
    _dropController();
    _firstFrameReported = _finishedReported = _errorReported = false;
    // Without a timer the next throttled refresh goes out at once instead of waiting for the 200
    // ms of the previous stream.
    _lastControlsRefresh.reset();
    _starting = true;
    _startFailure.reset();
    Q_EMIT changed();

    // The session may be deleted while the coroutine waits. After each co_await this pointer is
    // tested first, and only then are members read.
    QPointer<PlaybackSession> self(this);
    const qint64 cameraId = _selectedCamera->id;
    try {
        std::optional<SdkConnection> connection;
        // A seek or a resume stays on the same camera and skips the trip to the server while the
        // cached details are usable. With neither a cached connection nor a fetch callback,
        // connection stays empty and ends in the failure branch below.
        if (reuseConnection && _cachedConnection && _cachedConnection->isUsable())
            connection = _cachedConnection;
        else if (_cameraContext.fetchConnection)
            connection = co_await _cameraContext.fetchConnection(cameraId);
        // Whoever raised the generation now owns _starting and the controller, so nothing is reset
        // here.
        if (!self || g != _startGeneration)
            co_return;
        // A start made while the app is already paused gets no generation change from the
        // minimise, so the flag itself is checked. This is a quiet end: no failure text and no
        // event.
        if (_paused.value()) {
            _starting = false;
            Q_EMIT changed();
            co_return;
        }
        if (!connection || !connection->isUsable()) {
            _starting = false;
            _startFailure = QStringLiteral("Không lấy được cấu hình SDK");
            Q_EMIT changed();
            report(QStringLiteral("sdk_playback_offline"), QStringLiteral("playback"),
                   QStringLiteral("warning"), QStringLiteral("Desktop SDK connection config unavailable"));
            Q_EMIT message(failureMessage(*_startFailure));
            co_return;
        }
        // Kept for later seeks and for the channel and recorder id in the first-frame event.
        _cachedConnection = connection;
        DahuaPlaybackController::Params params;
        params.login =
            RecorderLogin{connection->host, connection->tcpPort, connection->username, connection->password};
        params.channel = connection->channelIndex;
        params.startTime = target;
        // The origin of the timeline is separate from where the stream begins. A seek to 10:00 in
        // a range from 08:00 starts at 10:00 but keeps 08:00 here, so fractions of the timeline
        // still mean the same times.
        params.timelineStart = timelineStart.value_or(rangeStart);
        params.endTime = rangeEnd;
        params.initialSpeed = keptSpeed.value_or(400);
        params.startLane = _startLane;
        QPointer<DahuaPlaybackController> controller =
            new DahuaPlaybackController(params, _cameraContext.bridge, _cameraContext.onBytes,
                                        _cameraContext.clock, *_cameraContext.builder, this);
        // Compared before the id is overwritten. The stored id begins at 0, so the first start
        // also counts as another camera.
        const bool otherCamera = cameraId != _lastStartedCameraId;
        _lastStartedCameraId = cameraId;
        // _controller is still null at this point, so a slot has to use the argument and not
        // controller().
        Q_EMIT controllerCreated(controller, otherCamera);
        connect(controller, &DahuaPlaybackController::stateChanged, this,
                &PlaybackSession::onControllerChanged);
        // The clock and the timeline move on with the pictures too.
        connect(controller, &DahuaPlaybackController::pictureChanged, this,
                &PlaybackSession::refreshControlsThrottled);
        // Set before the await, so that stop, seek and minimise can act on this controller while
        // its start is still running. From here _starting is false and a seek is accepted again.
        _controller = controller;
        _starting = false;
        Q_EMIT changed();
        co_await controller->start();
        // Identity is compared rather than the generation: a stop or a newer start replaces
        // _controller, whereas a minimise raises the generation but keeps the same controller,
        // which must still pass.
        if (!self || !controller || controller != _controller)
            co_return;
        // The hold can only be applied once the stream plays. A controller that failed or is
        // already paused is left alone, as toggling it would do the opposite.
        if (paused && controller->isPlaying() && !controller->isPaused())
            togglePause();
        // A start abandoned by a minimise holds no stream either, but it did
        // not fail: only a refused start leaves an error without a stream.
        if (controller->error() && controller->streamId() < 1) {
            report(QStringLiteral("sdk_playback_fail"), QStringLiteral("playback"), QStringLiteral("info"),
                   QStringLiteral("Desktop playback failed to start"),
                   QJsonObject{{QStringLiteral("start_time"), NaiveTime::isoText(target)},
                               {QStringLiteral("end_time"), NaiveTime::isoText(rangeEnd)},
                               {QStringLiteral("channel"), connection->channelIndex},
                               {QStringLiteral("nvr_id"), connection->nvrId}});
        }
    } catch (const std::exception& e) {
        // An error from a superseded start is swallowed; otherwise it would overwrite the state
        // and failure text of the newer one.
        if (!self || g != _startGeneration)
            co_return;
        const QString text = QString::fromLocal8Bit(e.what());
        _starting = false;
        _startFailure = QStringLiteral("Lỗi: ") + text;
        Q_EMIT changed();
        report(QStringLiteral("sdk_playback_connection_error"), QStringLiteral("app_error"),
               QStringLiteral("error"), QStringLiteral("Desktop SDK playback connection failed"), {}, text,
               QStringLiteral("PlaybackSession::_startPlayback"));
        Q_EMIT message(failureMessage(*_startFailure));
    }
}

// Runs on each state change and turns conditions that stay true into single events: each flag is
// set before its report and cleared by the next start or stop. A disposed controller no longer
// reports its end or its error.
void PlaybackSession::onControllerChanged() {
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
    refreshControlsThrottled();
    if (c && c->firstFrameReceived() && !_firstFrameReported) {
        _firstFrameReported = true;
        // Explicit nulls keep both keys in the event when no connection is cached.
        QJsonObject metadata{{QStringLiteral("channel"), QJsonValue(QJsonValue::Null)},
                             {QStringLiteral("nvr_id"), QJsonValue(QJsonValue::Null)}};
        if (_cachedConnection)
            metadata = QJsonObject{{QStringLiteral("channel"), _cachedConnection->channelIndex},
                                   {QStringLiteral("nvr_id"), _cachedConnection->nvrId}};
        report(QStringLiteral("sdk_playback_start"), QStringLiteral("playback"), QStringLiteral("info"),
               QStringLiteral("Desktop playback confirmed (first frame received)"), metadata);
    }
}

// After a refresh at 0 ms, signals at 120 and 200 ms are dropped and one at 201 ms passes. A
// dropped signal is not replayed later, which is why the end, an error or a missing controller
// skips the limit: no further signal may follow to show them.
void PlaybackSession::refreshControlsThrottled() {
    const DahuaPlaybackController* c = _controller;
    if (!c || c->isFinished() || c->error() || !_lastControlsRefresh || _lastControlsRefresh->elapsed() > 200)
        refreshControlsNow();
}

void PlaybackSession::refreshControlsNow() {
    _lastControlsRefresh.emplace();
    _lastControlsRefresh->start();
    Q_EMIT controlsChanged();
}

void PlaybackSession::stop() {
    _stopPlayback();
}

void PlaybackSession::_stopPlayback() {
    ++_startGeneration;
    _pausedByWindow = false;
    _startFailure.reset();
    // The generation is raised above this return, and a start still waiting for the server counts
    // as playback, so it is stopped and reported as well.
    if (!_controller && !_starting)
        return;
    report(QStringLiteral("sdk_playback_stop"), QStringLiteral("playback"), QStringLiteral("info"),
           QStringLiteral("Desktop playback stopped by user"));
    if (_controller)
        _controller->stop();
    _dropController();
    _starting = false;
    _firstFrameReported = _finishedReported = _errorReported = false;
    Q_EMIT changed();
}

void PlaybackSession::togglePause() {
    if (!_controller)
        return;
    // The play library goes on with what it already holds while the recorder
    // is paused: resumed as it is, the picture would jump ahead by the pause
    // times the speed. A new stream starts where the picture stood.
    if (_controller->isPaused() && _controller->streamId() > 0 && !_controller->isFinished()) {
        // Uses the cached connection and the same timeline origin, and the speed carries over from
        // the controller being replaced.
        _startPlayback(_controller->currentTime(), true, _controller->timelineStart());
        return;
    }
    _controller->togglePause();
    // The controller's own state signals may follow within 200 ms of the last refresh; clearing
    // the timer lets the first of them through.
    _lastControlsRefresh.reset();
    Q_EMIT controlsChanged();
}

// Calls togglePause only when the state differs, so asking twice for the same state does not flip
// it back.
void PlaybackSession::setPaused(bool paused) {
    if (_controller && _controller->isPaused() != paused)
        togglePause();
}

void PlaybackSession::setSpeed(int percent) {
    if (!_controller)
        return;
    // Only percentages that have a button are accepted; another value is ignored without an event.
    const auto button = std::find_if(playbackSpeeds.begin(), playbackSpeeds.end(),
                                     [percent](const auto& speed) { return speed.first == percent; });
    if (button == playbackSpeeds.end())
        return;
    const QString label = QString::fromLatin1(button->second);
    _controller->setSpeed(percent);
    _lastControlsRefresh.reset();
    Q_EMIT controlsChanged();
    report(QStringLiteral("sdk_playback_speed"), QStringLiteral("playback"), QStringLiteral("info"),
           QStringLiteral("Desktop playback speed changed to ") + label,
           QJsonObject{{QStringLiteral("speed"), percent}});
}

// Finds the current speed in the button table and moves by direction from there. A speed that is
// not in the table changes nothing.
void PlaybackSession::stepSpeed(int direction) {
    if (!_controller)
        return;
    const qsizetype count = qsizetype(playbackSpeeds.size());
    for (qsizetype i = 0; i < count; ++i) {
        if (playbackSpeeds[size_t(i)].first != _controller->speed())
            continue;
        // The index is signed so that a step down from 0 gives -1 and is refused instead of
        // wrapping to a huge number. With five buttons, a step up from index 4 gives 5 and is
        // refused too.
        if (const qsizetype next = i + direction; next >= 0 && next < count)
            setSpeed(playbackSpeeds[size_t(next)].first);
        return;
    }
}

QDateTime PlaybackSession::_timeAtRatio(double ratio) const {
    if (!_controller)
        return {};
    // From 08:00:00 to 10:00:00 the total is 7,200,000 ms; a ratio of 0.25 adds 1,800,000 ms and
    // gives 08:30:00.
    const qint64 total = _controller->timelineStart().msecsTo(_controller->endTime());
    return _controller->timelineStart().addMSecs(std::llround(double(total) * std::clamp(ratio, 0.0, 1.0)));
}

void PlaybackSession::seekToFraction(double fraction) {
    _seekPlaybackFromTimeline(fraction);
}

void PlaybackSession::_seekPlaybackFromTimeline(double ratio) {
    _seekPlaybackTo(_timeAtRatio(std::clamp(ratio, 0.0, 1.0)));
}

void PlaybackSession::seekBy(int seconds) {
    // At 08:00:04 in a range from 08:00:00, a step of -10 aims at 07:59:54 and is clamped to
    // 08:00:00.
    if (_controller)
        _seekPlaybackTo(_controller->currentTime().addSecs(seconds));
}

void PlaybackSession::seekTo(const QDateTime& time) {
    _seekPlaybackTo(time);
}

void PlaybackSession::_seekPlaybackTo(const QDateTime& time) {
    // While the connection is being fetched there is no controller to measure from, so the seek is
    // dropped. Once a controller exists, a seek during its start is allowed and the start lane
    // sorts out which one runs.
    if (!_selectedCamera || _starting || !_controller)
        return;
    const QDateTime timelineStart = _controller->timelineStart();
    const QDateTime end = _controller->endTime();
    // Clamped here against the playing timeline, so the event names the position that is asked for
    // and not the raw tap.
    const QDateTime target = clampSeekTarget(time, end, timelineStart);
    report(QStringLiteral("sdk_playback_seek"), QStringLiteral("playback"), QStringLiteral("info"),
           QStringLiteral("Desktop playback seek from timeline"),
           QJsonObject{{QStringLiteral("position"), NaiveTime::isoText(target)},
                       {QStringLiteral("timeline_start"), NaiveTime::isoText(timelineStart)},
                       {QStringLiteral("end_time"), NaiveTime::isoText(end)}});
    _startPlayback(target, true, timelineStart);
}

void PlaybackSession::_setWindowPaused(bool paused) {
    // Runs before the equality check: the paused flag is shared through the container and may
    // already hold this value, yet this session's own stream still has to follow the window.
    if (paused)
        _pausePlaybackForWindowMinimize();
    else
        _resumePlaybackAfterWindowRestore();
    if (_paused.value() == paused)
        return;
    // _startPlayback reads this flag after its wait and gives up when it is set.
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

void PlaybackSession::_pausePlaybackForWindowMinimize() {
    // A second minimise while the stream is already held changes nothing and reports nothing.
    if (_pausedByWindow && _controller)
        return;
    if (!_controller && !_starting)
        return;
    ++_startGeneration;
    // Also set when only a start was pending. That start is abandoned by the new generation, and
    // with no controller to resume, the restore does not bring it back.
    _pausedByWindow = true;
    const std::optional<QDateTime> position =
        _controller ? std::optional<QDateTime>(_controller->currentTime()) : std::nullopt;
    // The controller is kept, not dropped, so its position and timeline stay on screen and the
    // restore can continue from them.
    if (_controller)
        _controller->stopForLifecyclePause();
    _starting = false;
    Q_EMIT changed();
    report(QStringLiteral("sdk_playback_pause_window_minimized"), QStringLiteral("playback"),
           QStringLiteral("info"),
           QStringLiteral("Desktop playback paused by window minimize, timeline kept"),
           QJsonObject{{QStringLiteral("position"), isoOrNull(position)},
                       {QStringLiteral("reason"), QStringLiteral("window_minimized")}});
}

void PlaybackSession::_resumePlaybackAfterWindowRestore() {
    if (!_pausedByWindow)
        return;
    // Cleared before the checks, so a stream that ended or was disposed meanwhile does not leave
    // the mark behind for a later restore.
    _pausedByWindow = false;
    if (!_controller || _controller->isDisposed() || _controller->isFinished())
        return;
    report(QStringLiteral("sdk_playback_resume_window_restored"), QStringLiteral("playback"),
           QStringLiteral("info"), QStringLiteral("Desktop playback resumed after window restore"),
           QJsonObject{{QStringLiteral("position"), NaiveTime::isoText(_controller->currentTime())}});
    _controller->resumeFromLifecyclePause();
}

void PlaybackSession::onWindowMinimize() {
    _setWindowPaused(true);
}

void PlaybackSession::onWindowRestore() {
    _setWindowPaused(false);
    _context.window.restore();
}

// Focus with the paused flag still set is handled as a return from the minimise; otherwise it does
// nothing.
void PlaybackSession::onWindowFocus() {
    if (_paused.value())
        _setWindowPaused(false);
}

QString PlaybackSession::_fmtDateTimeForFile(const QDateTime& time) {
    return SnapshotSave::fileStamp(time);
}

// The stamp is the recorded time of the picture; the current time is used only when there is no
// controller.
QString PlaybackSession::_snapshotFilename() const {
    return SnapshotSave::filename(_selectedCamera ? std::optional<QString>(_selectedCamera->name)
                                                  : std::nullopt,
                                  _selectedCamera ? _selectedCamera->channel : 0,
                                  _controller ? _controller->currentTime() : NaiveTime::now());
}

void PlaybackSession::takeSnapshot() {
    _takeSnapshot();
}

void PlaybackSession::_takeSnapshot() {
    if (_snapshotInProgress)
        return;
    _snapshotInProgress = true;
    Q_EMIT controlsChanged();
    // Clears the flag on each of the returns below. Its signal fires last, after the saved path is
    // stored, so the redraw shows the new path.
    auto done = qScopeGuard([this] {
        _snapshotInProgress = false;
        Q_EMIT controlsChanged();
    });
    // Without a controller or a picture the write still runs with an empty value, and the message
    // shown comes from its result.
    const std::optional<QByteArray> png = _controller ? _controller->captureCurrentFramePng() : std::nullopt;
    const SnapshotSave saved =
        SnapshotSave::write(_context.container.platform().knownFolders.get(), png, _snapshotFilename());
    Q_EMIT message(UserMessage{saved.message(),
                               saved.isError() ? UserMessage::Kind::Error : UserMessage::Kind::Info,
                               saved.messageDurationMs(), true});
    if (saved.kind == SnapshotSave::Kind::Failed)
        report(QStringLiteral("snapshot_save_error"), QStringLiteral("app_error"), QStringLiteral("error"),
               QStringLiteral("Desktop playback snapshot save failed"), {}, saved.error,
               QStringLiteral("PlaybackSession::_takeSnapshot"));
    if (saved.kind != SnapshotSave::Kind::Saved)
        return;
    _lastSnapshotDisplayPath = saved.displayPath;
    report(QStringLiteral("snapshot_saved"), QStringLiteral("playback"), QStringLiteral("info"),
           QStringLiteral("Desktop playback snapshot saved"),
           QJsonObject{{QStringLiteral("path"), QDir::toNativeSeparators(saved.path)},
                       {QStringLiteral("position"), NaiveTime::isoText(_controller->currentTime())}});
}

void PlaybackSession::startExport() {
    _startDownload();
}

// Exports the range of the pickers, which may differ from what is playing. A missing camera is
// passed on as empty and left to the export.
void PlaybackSession::_startDownload() {
    const auto [start, end] = _selectedRange();
    _export->start(_selectedCamera ? std::optional<qint64>(_selectedCamera->id) : std::nullopt, start, end);
}

PlaybackTransport::Position PlaybackSession::transportPosition() const {
    const DahuaPlaybackController* c = controller();
    if (!c)
        return {};
    // Filled by position, so the order has to match the fields of Position. A progress of 37.5
    // percent becomes the fraction 0.375.
    return Position{c->currentTime(), c->endTime(),    c->progressPercent() / 100.0,
                    c->isPaused(),    c->isFinished(), c->speed()};
}

PlaybackTransport::Saves PlaybackSession::saves() const {
    Saves out;
    out.exporting = _export->isRunning();
    // The text is set only while an export runs, and the clamp keeps it between 0 and 100.
    if (out.exporting)
        out.exportProgress = QStringLiteral("Tải %1%").arg(std::clamp(_export->progress(), 0, 100));
    out.snapshotting = _snapshotInProgress;
    out.lastSnapshot = _lastSnapshotDisplayPath;
    out.lastVideo = _export->lastSavedDisplayPath();
    out.exportStatus = _export->statusText();
    out.savedLocation = _lastSavedLocationLabel();
    return out;
}

// A saved video is named ahead of a snapshot, whichever came later; empty paths count as nothing
// saved.
std::optional<QString> PlaybackSession::_lastSavedLocationLabel() const {
    if (const std::optional<QString>& video = _export->lastSavedDisplayPath(); video && !video->isEmpty())
        return QStringLiteral("Video: ") + *video;
    if (_lastSnapshotDisplayPath && !_lastSnapshotDisplayPath->isEmpty())
        return QStringLiteral("Ảnh: ") + *_lastSnapshotDisplayPath;
    return std::nullopt;
}
