#pragma once

#include "core/util/monotonic_clock.h"
#include "core/util/user_message.h"
#include "features/camera/camera_context.h"
#include "playback_transport.h"
#include "screen_context.h"

#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QTime>
#include <QTimer>

#include <optional>
#include <utility>
#include <vector>

class AppPausedProvider;
class DahuaPlaybackController;
class PlaybackSession;

// Up to four cameras played back together over one day and range: each cell
// is a PlaybackSession of its own (its stream, its errors, its events), and
// the group keeps them at one recorded time, the shared clock.
//
// The clock stands at the time every cell was started at until each cell that
// has not failed shows its first picture, so the slowest start sets the pace;
// a cell that shows none within `clockStartWaitMs` of the first one no longer
// holds it back. Then it runs at the group's speed, and stops at a pause, a
// minimised window and a seek; after a seek, a resume (which is one) and a
// restore it waits for first pictures again.
//
// Every `driftCheckMs` each playing cell's shown time is compared with the
// clock (its position less what the position had run on before the first
// picture came: the play library times the pictures from the first one); one
// more than `driftLimitMs` away, ahead or behind, is started anew
// ahead of the clock by what its last start took, so that its first picture
// comes when the clock is there. A cell ahead is not held paused instead: the
// play library goes on showing what it already holds while the recorder is
// paused, so a held picture would jump ahead again on resume. Left out of
// both: cells that failed, finished, are starting, and those whose recorder
// refused the group's speed (they play at their own and would drift again at
// once).
//
// One cell has the operator's focus: snapshots are of its picture. An export
// asks the server for every cell's range, one export per camera.
class PlaybackGroup final : public QObject, public PlaybackTransport {
    Q_OBJECT
public:
    enum class AddResult { Added, Full, AlreadyInGroup, UnknownCamera };

    PlaybackGroup(ScreenContext context, CameraContext cameras, QObject* parent = nullptr);
    ~PlaybackGroup() override;

    static constexpr int maxCells = 4;
    static constexpr int driftCheckMs = 500;
    static constexpr int driftLimitMs = 1000;
    static constexpr int clockStartWaitMs = 3000;

    QDate selectedDate() const { return _date; }
    QTime startTime() const { return _startTime; }
    QTime endTime() const { return _endTime; }
    void setSelectedDate(QDate date);
    void setStartTime(QTime time);
    void setEndTime(QTime time);
    // The range every cell plays: the start minute, second 0, to the end
    // minute, second 59, as a single camera's playback has it.
    std::pair<QDateTime, QDateTime> range() const;

    // A cell for the camera, after the others; while the group plays it starts
    // at the clock's time.
    AddResult addCamera(qint64 cameraId);
    // Its stream stops at once; the cells after it move up. An export of the
    // cell still running goes on to its file, and says so.
    void removeCell(int index);
    int cellCount() const { return int(_cells.size()); }
    PlaybackSession& cell(int index) const { return *_cells[size_t(index)].session; }
    qint64 cameraAt(int index) const { return _cells[size_t(index)].cameraId; }

    // The cell snapshots are taken of; -1 with no cells.
    int focusedCell() const { return _focused; }
    void setFocusedCell(int index);

    // Every cell from the range's start.
    void play();
    // Every cell from `time`, kept inside the range: a single camera's
    // playback going on as a group's.
    void playFrom(const QDateTime& time);
    // Every cell's stream stops; the clock goes back to the range's start.
    void stop();
    // Leaving the screen or the group: every stream goes, and every start
    // still under way is dropped; no event.
    void dispose();
    // Done with for good: disposed, and deleted once the exports of its
    // cells (closed ones included) have saved their files or failed.
    void retire();
    // A pause holds every stream where it is; the resume starts each anew at
    // the clock's time.
    void togglePause() override;
    // One of the speed buttons' percentages, for every cell.
    void setSpeed(int percent) override;
    // The next slower (-1) or faster (+1) speed button, stopping at either end.
    void stepSpeed(int direction) override;
    // A tap on the shared timeline, as a fraction of the range from its start.
    void seekToFraction(double fraction) override;
    // Seconds back or forward from the clock, kept inside the range.
    void seekBy(int seconds) override;
    // Every cell to a recorded time, kept inside the range; nothing unless playing.
    void seekTo(const QDateTime& time);

    // The recorded time every cell should show now.
    QDateTime position() const;
    bool isPlaying() const { return _playing; }
    bool isPaused() const { return _paused; }
    bool isClockRunning() const { return bool(_clockAnchor); }
    int speed() const { return _speed; }
    // Every cell is at its end or failed, and one at least came to its end.
    bool isFinished() const;
    // How many times a cell was started anew to bring it back to the clock.
    int driftCorrections() const { return _driftCorrections; }

    // The focused cell's picture as a PNG, as a single camera's snapshot.
    void takeSnapshot() override;
    // One server export per cell, each with its own progress and file.
    void startExport() override;
    bool hasStream() const override { return _playing && !_cells.empty(); }
    Position transportPosition() const override;
    Saves saves() const override;

Q_SIGNALS:
    // A cell came or went.
    void cellsChanged();
    // Playing, paused, the speed, or the clock started, stopped or jumped.
    void changed();
    // The cell at `index` was started anew at the clock's time.
    void cellCorrected(int index);
    void focusChanged();
    // What the bar under the pictures shows changed: as `changed`, and a
    // cell's position, snapshot or export.
    void controlsChanged();
    // A cell's word to the operator: a failed start, a saved file.
    void message(const UserMessage& message);

private:
    friend class PlaybackGroupTestAccess;

    struct Cell {
        qint64 cameraId = 0;
        PlaybackSession* session = nullptr;
        // When the cell's newest start was asked for, until its first
        // picture; and how long the start before took to show one.
        std::optional<qint64> startAskedAt;
        qint64 startTookMs = 0;
        // How far the stream's position had run on when its first picture
        // came: the picture trails the position by that much from then on.
        QPointer<DahuaPlaybackController> lagOf;
        qint64 lagStream = 0;
        qint64 lagMs = 0;
        // What the cell had saved when last looked at: a change is the
        // group's newest saved file.
        std::optional<QString> seenSaved;
        std::optional<QString> seenVideo;
    };

    Cell* _cellOf(const PlaybackSession* session);
    int _indexOf(const PlaybackSession* session) const;
    void _watch(PlaybackSession* session);
    void _onControllerCreated(PlaybackSession* session, DahuaPlaybackController* controller);
    void _onCellChanged(PlaybackSession* session);
    void _onCellControlsChanged(PlaybackSession* session);
    // Every cell's stream ends by `end` (a stop, or one without an event).
    void _endPlay(void (PlaybackSession::*end)());
    // Starts the cell at `time` (or seeks its stream there), at the group's speed.
    void _startCell(Cell& cell, const QDateTime& time, bool newStream);
    static bool _isReady(const PlaybackSession& session);
    // The recorded time of the picture the cell shows: its position less its lag.
    static QDateTime _shownTime(const Cell& cell);
    static bool _isOut(const PlaybackSession& session);
    void _startClockWhenReady();
    void _checkDrift();
    // The clock keeps its time and stops until every cell shows a picture again.
    void _holdClock(const QDateTime& at);
    void _rebaseClock();
    // The pickers changed: until "Phát" the clock stands at the new start.
    void _rangeChanged();
    QDateTime _clamp(const QDateTime& time) const;
    void _onWindowPaused(bool paused);
    // A cell taken out: deleted now, or once its export ends.
    void _letGo(PlaybackSession* session);
    void _deleteWhenDone();

    ScreenContext _context;
    CameraContext _cameras;
    MonotonicClock _clock;
    AppPausedProvider& _windowPaused;
    std::vector<Cell> _cells;

    QDate _date;
    QTime _startTime{0, 0};
    QTime _endTime{23, 59};
    bool _playing = false;
    bool _paused = false;
    int _speed = 400;
    QDateTime _clockBase;
    std::optional<qint64> _clockAnchor; // on `_clock`, while the clock runs
    // When the first cell showed a picture while the clock waited.
    std::optional<qint64> _firstReadyAt;
    int _driftCorrections = 0;
    QTimer _driftTimer;
    int _focused = -1;
    std::optional<QString> _lastSaved; // the newest of the cells' saved-file labels
    std::optional<QString> _lastVideo;
    int _exportsLeft = 0; // of cells taken out while exporting
    bool _retired = false;
};
