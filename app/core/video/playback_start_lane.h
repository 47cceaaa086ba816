#pragma once

#include <QObject>

// Lets one playback start into the bridge at a time. A start that finds the
// lane taken waits for `released` and then asks itself whether it is still
// wanted; one replaced meanwhile gives up, so a burst of seeks behind a start
// ends in one more start, the newest. Held through a std::shared_ptr by each
// start that uses it, so it outlives the owner of a start still running.
class PlaybackStartLane final : public QObject {
    Q_OBJECT
public:
    bool isTaken() const { return _taken; }
    void take() { _taken = true; }
    // Wakes the waiting starts, in the order they began to wait.
    void release();

Q_SIGNALS:
    void released();

private:
    bool _taken = false;
};
