/*
 * Plays several cameras in step against one shared clock: a base time plus, once an anchor is set,
 * the time elapsed since then scaled by the speed. Starting, seeking and minimising hold the clock
 * without an anchor; it runs once the cells have pictures, or after a limited wait for slow ones.
 * A timer then compares the playing cells with the clock and seeks those too far off. Session
 * signals are matched to cells by pointer, since indexes shift. A removed session lives on until
 * its running export ends, and a retired group deletes itself after the last of these.
 */
#include "playback_group.h"

#include "core/providers/app_container.h"
#include "core/providers/cameras_provider.h"
#include "core/util/naive_time.h"
#include "core/video/dahua_playback_controller.h"
#include "playback_session.h"
#include "playback_speeds.h"
#include "video_export.h"

#include <algorithm>
#include <cmath>

PlaybackGroup::PlaybackGroup(ScreenContext context, CameraContext cameras, QObject* parent)
    : QObject(parent)
    , _context(context)
    , _cameras(std::move(cameras))
    , _clock(orElapsedClock(_cameras.clock))
    , _windowPaused(*context.container.appPausedProvider())
    , _date(NaiveTime::now().date()) {
    // The cells' positions and the shared clock count on one clock.
    _cameras.clock = _clock;
    // Needs _date, which the initializers above have set.
    _clockBase = range().first;
    _driftTimer.setInterval(driftCheckMs);
    connect(&_driftTimer, &QTimer::timeout, this, &PlaybackGroup::_checkDrift);
    connect(&_windowPaused, &AppPausedProvider::changed, this, &PlaybackGroup::_onWindowPaused);
    // Emitting changed is therefore enough to reach listeners of either signal.
    connect(this, &PlaybackGroup::changed, this, &PlaybackGroup::controlsChanged);
}

PlaybackGroup::~PlaybackGroup() {
    // Before the members go: a session's stop may still tell the group.
    for (Cell& cell : _cells) {
        disconnect(cell.session, nullptr, this, nullptr);
        // Deleted by hand although the sessions are children: QObject would delete them only after
        // the group's own members are gone.
        delete cell.session;
    }
}

void PlaybackGroup::setSelectedDate(QDate date) {
    _date = date;
    for (Cell& cell : _cells)
        cell.session->setSelectedDate(date);
    _rangeChanged();
}

void PlaybackGroup::setStartTime(QTime time) {
    _startTime = time;
    for (Cell& cell : _cells)
        cell.session->setStartTime(time);
    _rangeChanged();
}

void PlaybackGroup::setEndTime(QTime time) {
    _endTime = time;
    for (Cell& cell : _cells)
        cell.session->setEndTime(time);
    _rangeChanged();
}

// The end runs to second 59, so its minute is included: 08:00 to 08:00 still covers 08:00:00 to
// 08:00:59. Seconds in the chosen times are ignored.
std::pair<QDateTime, QDateTime> PlaybackGroup::range() const {
    return {NaiveTime::at(_date, QTime(_startTime.hour(), _startTime.minute(), 0)),
            NaiveTime::at(_date, QTime(_endTime.hour(), _endTime.minute(), 59))};
}

// The limit is checked first, so a full group answers Full even for a camera it already has.
PlaybackGroup::AddResult PlaybackGroup::addCamera(qint64 cameraId) {
    if (_cells.size() >= size_t(maxCells))
        return AddResult::Full;
    if (std::any_of(_cells.begin(), _cells.end(),
                    [cameraId](const Cell& c) { return c.cameraId == cameraId; }))
        return AddResult::AlreadyInGroup;
    if (!findCamera(_context.container.camerasProvider()->state().cameras, cameraId))
        return AddResult::UnknownCamera;
    auto* session = new PlaybackSession(_context, _cameras, this);
    session->selectCamera(cameraId);
    session->setSelectedDate(_date);
    session->setStartTime(_startTime);
    session->setEndTime(_endTime);
    // The reference holds only until the vector changes, so it is not used once cellsChanged has
    // gone out.
    Cell& cell = _cells.emplace_back();
    cell.cameraId = cameraId;
    cell.session = session;
    _watch(session);
    // A camera added during playback joins at the clock's position, not at the start of the range.
    // A running clock is not held for it; the drift check brings it into step.
    if (_playing)
        _startCell(cell, position(), true);
    Q_EMIT cellsChanged();
    if (_focused < 0)
        setFocusedCell(0);
    return AddResult::Added;
}

// -1 is allowed and means no focus. Setting the present index again emits nothing.
void PlaybackGroup::setFocusedCell(int index) {
    if (index < -1 || index >= cellCount() || index == _focused)
        return;
    _focused = index;
    Q_EMIT focusChanged();
    Q_EMIT controlsChanged();
}

void PlaybackGroup::removeCell(int index) {
    if (index < 0 || index >= cellCount())
        return;
    PlaybackSession* session = _cells[size_t(index)].session;
    _cells.erase(_cells.begin() + index);
    // Disconnected before stop(), so its signals do not come back for a cell that has already left
    // the list.
    disconnect(session, nullptr, this, nullptr);
    session->stop();
    _letGo(session);
    // Keeps the focus on the same camera when an earlier cell goes: focus 2 becomes 1 after cell 0
    // is removed. If the focused cell was the last in the list, the one before it takes over, and
    // removing the only cell gives -1. Otherwise the next camera moves into the focused index.
    if (index < _focused || _focused >= cellCount())
        --_focused;
    // Sent before focusChanged, so listeners can match their views to the cells before they look
    // up the focus.
    Q_EMIT cellsChanged();
    Q_EMIT focusChanged();
    if (_cells.empty())
        stop();
    else
        _startClockWhenReady(); // the cell gone may have been the one the clock waited for
}

void PlaybackGroup::_watch(PlaybackSession* session) {
    connect(session, &PlaybackSession::changed, this, [this, session] { _onCellChanged(session); });
    connect(session, &PlaybackSession::controllerCreated, this,
            [this, session](DahuaPlaybackController* controller, bool) {
                _onControllerCreated(session, controller);
            });
    connect(session, &PlaybackSession::controlsChanged, this,
            [this, session] { _onCellControlsChanged(session); });
    connect(session, &PlaybackSession::message, this, &PlaybackGroup::message);
}

void PlaybackGroup::_onCellControlsChanged(PlaybackSession* session) {
    Cell* cell = _cellOf(session);
    if (!cell)
        return;
    // Compares with what this cell reported before, so only a new file becomes the group's latest.
    // If A saves, then B saves, a later signal from A still carries its old file and must not
    // replace B's. A value that was cleared is remembered as seen but leaves the group's latest
    // alone.
    if (const std::optional<QString> saved = session->savedLocation(); saved != cell->seenSaved) {
        cell->seenSaved = saved;
        if (saved)
            _lastSaved = saved;
    }
    if (const std::optional<QString>& video = session->videoExport()->lastSavedDisplayPath();
        video != cell->seenVideo) {
        cell->seenVideo = video;
        if (video)
            _lastVideo = video;
    }
    Q_EMIT controlsChanged();
}

void PlaybackGroup::_onControllerCreated(PlaybackSession* session, DahuaPlaybackController* controller) {
    connect(controller, &DahuaPlaybackController::stateChanged, this,
            [this, session] { _onCellChanged(session); });
}

// Null for a session that has left the list. The pointer is good only until _cells changes.
PlaybackGroup::Cell* PlaybackGroup::_cellOf(const PlaybackSession* session) {
    const int index = _indexOf(session);
    return index < 0 ? nullptr : &_cells[size_t(index)];
}

int PlaybackGroup::_indexOf(const PlaybackSession* session) const {
    for (size_t i = 0; i < _cells.size(); ++i)
        if (_cells[i].session == session)
            return int(i);
    return -1;
}

// Playing is not enough: the clock and the drift check need a cell whose first picture has
// arrived.
bool PlaybackGroup::_isReady(const PlaybackSession& session) {
    const DahuaPlaybackController* c = session.controller();
    return c && c->isPlaying() && c->firstFrameReceived();
}

// True for a cell there is no point in waiting for. A starting session is asked about first,
// because it may not have a controller yet. A cell still loading is neither ready nor out, and so
// holds the clock back.
bool PlaybackGroup::_isOut(const PlaybackSession& session) {
    if (session.isStarting())
        return false;
    const DahuaPlaybackController* c = session.controller();
    return !c || c->error() || c->isFinished();
}

// Takes the stream's initial offset off the controller's time. If a stream asked for from 10:00:00
// reads 10:00:02 when first ready, the lag is 2000 ms, and a later reading of 10:00:32 counts as
// 10:00:30. The cell must have a controller.
QDateTime PlaybackGroup::_shownTime(const Cell& cell) {
    return cell.session->controller()->currentTime().addMSecs(-cell.lagMs);
}

void PlaybackGroup::_onCellChanged(PlaybackSession* session) {
    Cell* cell = _cellOf(session);
    if (!cell || !_playing)
        return;
    // Signals of a controller a seek replaced read the session's newest one.
    DahuaPlaybackController* c = session->controller();
    if (c && c->isLoading() && c->speed() != _speed)
        c->setSpeed(_speed); // the speed changed while the cell waited for its connection
    if (c && _paused && c->isPlaying() && !c->isPaused())
        session->setPaused(true); // a start that came in after the pause
    // Measured once per stream: a different controller or a new stream id means the old lag no
    // longer applies.
    if (_isReady(*session) && (cell->lagOf != c || cell->lagStream != c->streamId())) {
        cell->lagOf = c;
        cell->lagStream = c->streamId();
        cell->lagMs = std::max<qint64>(0, c->playbackStartTime().msecsTo(c->currentTime()));
    }
    // The time from asking to the first picture; _checkDrift uses it to aim the next correction
    // ahead.
    if (cell->startAskedAt && _isReady(*session)) {
        cell->startTookMs = _clock() - *cell->startAskedAt;
        cell->startAskedAt.reset();
    }
    _startClockWhenReady();
}

void PlaybackGroup::_startCell(Cell& cell, const QDateTime& time, bool newStream) {
    // Stamped before the call, so it is in place for signals the session sends while starting.
    // Until it is cleared, the drift check leaves this cell alone.
    cell.startAskedAt = _clock();
    if (newStream)
        cell.session->playFrom(time, _speed);
    else
        cell.session->seekTo(time);
}

void PlaybackGroup::play() {
    playFrom(range().first);
}

void PlaybackGroup::playFrom(const QDateTime& time) {
    // Set before the cells start, because _onCellChanged ignores their signals while the group is
    // not playing.
    _playing = true;
    _paused = false;
    const QDateTime start = _clamp(time);
    _holdClock(start);
    for (Cell& cell : _cells)
        _startCell(cell, start, true);
    // Also needed before the clock runs: its ticks end the wait for a slow cell that sends no
    // signal.
    _driftTimer.start();
    Q_EMIT changed();
}

void PlaybackGroup::stop() {
    _endPlay(&PlaybackSession::stop);
}

// Shared by stop() and dispose(), which differ only in the session method called. The flags are
// cleared first, so signals from sessions being ended cannot start the clock again.
void PlaybackGroup::_endPlay(void (PlaybackSession::*end)()) {
    _playing = false;
    _paused = false;
    _driftTimer.stop();
    for (Cell& cell : _cells) {
        cell.startAskedAt.reset();
        (cell.session->*end)();
    }
    _holdClock(range().first);
}

void PlaybackGroup::dispose() {
    _endPlay(&PlaybackSession::disposeController);
}

void PlaybackGroup::retire() {
    dispose();
    _retired = true;
    // The cells leave the group before they are let go, so it holds no pointers to sessions about
    // to be deleted.
    std::vector<Cell> cells;
    cells.swap(_cells);
    _focused = -1;
    for (Cell& cell : cells) {
        disconnect(cell.session, nullptr, this, nullptr);
        _letGo(cell.session);
    }
    _deleteWhenDone();
}

// Expects a session already disconnected from the group. With an export running, only its messages
// are connected again, so the operator still hears how it ended.
void PlaybackGroup::_letGo(PlaybackSession* session) {
    VideoExport* exporter = session->videoExport();
    if (!exporter->isRunning()) {
        session->deleteLater();
        return;
    }
    ++_exportsLeft;
    connect(session, &PlaybackSession::message, this, &PlaybackGroup::message);
    connect(exporter, &VideoExport::changed, this, [this, session, exporter] {
        // The signal also comes while the export is still under way; only its end matters here.
        if (exporter->isRunning())
            return;
        // Its word on the file comes after this: both go later.
        disconnect(exporter, nullptr, this, nullptr);
        session->deleteLater();
        --_exportsLeft;
        _deleteWhenDone();
    });
}

void PlaybackGroup::_deleteWhenDone() {
    if (_retired && _exportsLeft == 0)
        deleteLater();
}

void PlaybackGroup::togglePause() {
    if (!_playing)
        return;
    // Fixes the base at the present position while the clock still runs; pausing then only has to
    // drop the anchor.
    _rebaseClock();
    _paused = !_paused;
    if (!_paused) {
        // The play library goes on showing what it holds while the recorder
        // is paused: resumed as it is, every picture would be ahead of the
        // clock by the pause. New streams start where the clock stands.
        seekTo(_clockBase);
        // The listeners have been told already, by _holdClock inside seekTo.
        return;
    }
    _clockAnchor.reset();
    for (Cell& cell : _cells)
        cell.session->setPaused(true);
    Q_EMIT changed();
}

void PlaybackGroup::setSpeed(int percent) {
    if (std::none_of(playbackSpeeds.begin(), playbackSpeeds.end(),
                     [percent](const auto& speed) { return speed.first == percent; }))
        return;
    // Must come before the new speed is set, or the time already played would be counted again at
    // that speed: 10 s played at 100 would turn into 20 s on switching to 200.
    _rebaseClock();
    _speed = percent;
    for (Cell& cell : _cells)
        cell.session->setSpeed(percent);
    Q_EMIT changed();
}

void PlaybackGroup::stepSpeed(int direction) {
    const auto at = std::find_if(playbackSpeeds.begin(), playbackSpeeds.end(),
                                 [this](const auto& speed) { return speed.first == _speed; });
    if (at == playbackSpeeds.end())
        return;
    // A step past either end of the list is ignored, so the speed does not wrap around.
    const auto next = at - playbackSpeeds.begin() + direction;
    if (next >= 0 && next < qsizetype(playbackSpeeds.size()))
        setSpeed(playbackSpeeds[size_t(next)].first);
}

void PlaybackGroup::seekToFraction(double fraction) {
    const auto [start, end] = range();
    const qint64 total = start.msecsTo(end);
    // In a range of 08:00:00 to 08:59:59 a fraction of 0.25 is 899,750 ms, which gives
    // 08:14:59.750.
    seekTo(start.addMSecs(std::llround(double(total) * std::clamp(fraction, 0.0, 1.0))));
}

void PlaybackGroup::seekBy(int seconds) {
    // While the clock is held this counts from the last target, so three quick steps of 10 seconds
    // add up to 30.
    seekTo(position().addSecs(seconds));
}

void PlaybackGroup::seekTo(const QDateTime& time) {
    if (!_playing)
        return;
    const QDateTime target = _clamp(time);
    // A paused group stays paused: the clock moves to the target, and _onCellChanged pauses each
    // cell again once it plays.
    _holdClock(target);
    for (Cell& cell : _cells) {
        // One still waiting for its connection starts where it was sent;
        // the drift check brings it here once it plays.
        if (cell.session->isStarting())
            continue;
        // One that failed tries again from here.
        _startCell(cell, target, !cell.session->controller());
    }
}

// Without an anchor the clock stands at its base. With one, 4000 ms elapsed at speed 200 add 8
// seconds, and the result stops at the end of the range.
QDateTime PlaybackGroup::position() const {
    if (!_clockAnchor)
        return _clockBase;
    const qint64 elapsed = std::max<qint64>(0, _clock() - *_clockAnchor);
    const QDateTime at = _clockBase.addMSecs(std::llround(double(elapsed) * _speed / 100.0));
    return std::min(at, range().second);
}

// Takes at least one stream that reached its end. Failed cells do not stand in the way, but a
// group in which every cell failed is not finished.
bool PlaybackGroup::isFinished() const {
    if (!_playing || _cells.empty())
        return false;
    bool anyEnded = false;
    for (const Cell& cell : _cells) {
        const DahuaPlaybackController* c = cell.session->controller();
        if (c && c->isFinished())
            anyEnded = true;
        else if (!_isOut(*cell.session))
            return false;
    }
    return anyEnded;
}

void PlaybackGroup::takeSnapshot() {
    if (_focused >= 0)
        cell(_focused).takeSnapshot();
}

void PlaybackGroup::startExport() {
    // Cells already exporting are skipped, so their running export is not asked for again.
    for (Cell& cell : _cells)
        if (!cell.session->videoExport()->isRunning())
            cell.session->startExport();
}

PlaybackTransport::Position PlaybackGroup::transportPosition() const {
    const auto [start, end] = range();
    const QDateTime now = position();
    const qint64 total = start.msecsTo(end);
    // A range whose end lies before its start has a negative length; the fraction is then 0.
    const double fraction = total > 0 ? std::clamp(double(start.msecsTo(now)) / double(total), 0.0, 1.0) : 0;
    return Position{now, end, fraction, _paused, isFinished(), _speed};
}

// Export progress is gathered from all cells in order, as in "Tải 40% · 75%", while the snapshot
// state is the focused cell's alone. If several cells have a status text, the last one in the list
// is kept.
PlaybackTransport::Saves PlaybackGroup::saves() const {
    Saves out;
    QStringList running;
    for (const Cell& cell : _cells) {
        const VideoExport& exporter = *cell.session->videoExport();
        if (exporter.isRunning())
            running << QStringLiteral("%1%").arg(std::clamp(exporter.progress(), 0, 100));
        else if (!exporter.statusText().isEmpty())
            out.exportStatus = exporter.statusText();
    }
    out.exporting = !running.isEmpty();
    if (out.exporting)
        out.exportProgress = QStringLiteral("Tải ") + running.join(QStringLiteral(" · "));
    if (_focused >= 0) {
        const PlaybackSession& focused = cell(_focused);
        out.snapshotting = focused.isSnapshotInProgress();
        out.lastSnapshot = focused.lastSnapshotDisplayPath();
    }
    out.lastVideo = _lastVideo;
    out.savedLocation = _lastSaved;
    return out;
}

void PlaybackGroup::_startClockWhenReady() {
    // The test of the anchor makes further calls harmless, so any event that might end the wait
    // can simply call this.
    if (!_playing || _paused || _clockAnchor)
        return;
    bool anyReady = false;
    bool allReady = true;
    for (const Cell& cell : _cells) {
        if (_isReady(*cell.session))
            anyReady = true;
        else if (!_isOut(*cell.session))
            allReady = false;
    }
    // With no picture at all the wait has no limit; it starts counting at the first ready cell.
    if (!anyReady)
        return;
    const qint64 now = _clock();
    if (!_firstReadyAt)
        _firstReadyAt = now;
    if (!allReady && now - *_firstReadyAt < clockStartWaitMs)
        return;
    _clockAnchor = now;
    _firstReadyAt.reset();
    Q_EMIT changed();
    // Cells that were ready early played on while the clock stood still, so they are checked at
    // once instead of at the next tick.
    _checkDrift();
}

void PlaybackGroup::_checkDrift() {
    if (!_clockAnchor) {
        _startClockWhenReady(); // the wait for a slow cell may be over
        return;
    }
    const QDateTime now = position();
    if (now >= range().second)
        return;
    std::vector<int> corrected; // told once the loop is done with the cells
    for (size_t i = 0; i < _cells.size(); ++i) {
        Cell& cell = _cells[i];
        const DahuaPlaybackController* c = cell.session->controller();
        // A cell still on its way to a requested time, or not yet at the group's speed, would give
        // a misleading difference and be sought again needlessly.
        if (!_isReady(*cell.session) || cell.startAskedAt || c->speed() != _speed)
            continue;
        if (std::llabs(_shownTime(cell).msecsTo(now)) <= driftLimitMs)
            continue;
        // The clock moves on while the cell restarts, so the target lies ahead by that much: a
        // start that took 1500 ms at speed 200 aims 3000 ms past the clock.
        const qint64 lead = std::llround(double(cell.startTookMs) * _speed / 100.0);
        _startCell(cell, now.addMSecs(lead), false);
        ++_driftCorrections;
        corrected.push_back(int(i));
    }
    for (int index : corrected)
        Q_EMIT cellCorrected(index);
}

void PlaybackGroup::_holdClock(const QDateTime& at) {
    _clockBase = at;
    _clockAnchor.reset();
    _firstReadyAt.reset();
    Q_EMIT changed();
}

void PlaybackGroup::_rangeChanged() {
    // During playback a new range leaves the clock where it is.
    if (!_playing)
        _holdClock(range().first);
}

// Moves the base to the present position and the anchor to this moment, so position() gives the
// same answer before and after. A held clock stays held.
void PlaybackGroup::_rebaseClock() {
    _clockBase = position();
    if (_clockAnchor)
        _clockAnchor = _clock();
}

QDateTime PlaybackGroup::_clamp(const QDateTime& time) const {
    const auto [start, end] = range();
    return PlaybackSession::clampSeekTarget(time, end, start);
}

void PlaybackGroup::_onWindowPaused(bool paused) {
    if (!_playing)
        return;
    // The cells stop their streams while minimised and start them again at
    // their positions on restore; the clock waits for their pictures.
    if (paused)
        _holdClock(position());
    else
        _startClockWhenReady();
}
