#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// What the bar under the playback pictures shows and drives, whether one
// camera plays or several play together on one clock.
class PlaybackTransport {
public:
    struct Position {
        QDateTime current;
        QDateTime end;
        double fraction = 0; // of the range, for the timeline
        bool paused = false;
        bool finished = false;
        int speed = 100;
    };

    struct Saves {
        bool exporting = false;
        QString exportProgress; // "Tải 40%", one figure per running export
        bool snapshotting = false;
        std::optional<QString> lastSnapshot;
        std::optional<QString> lastVideo;
        QString exportStatus;                 // the export's last word when nothing was saved
        std::optional<QString> savedLocation; // "Video: …" or "Ảnh: …", the newest
    };

    virtual ~PlaybackTransport() = default;

    // Something is played, paused or finished: the bar is shown.
    virtual bool hasStream() const = 0;
    virtual Position transportPosition() const = 0;
    virtual Saves saves() const = 0;

    virtual void togglePause() = 0;
    virtual void setSpeed(int percent) = 0;
    virtual void stepSpeed(int direction) = 0;
    virtual void seekToFraction(double fraction) = 0;
    virtual void seekBy(int seconds) = 0;
    virtual void takeSnapshot() = 0;
    virtual void startExport() = 0;

protected:
    PlaybackTransport() = default;
    PlaybackTransport(const PlaybackTransport&) = default;
    PlaybackTransport& operator=(const PlaybackTransport&) = default;
};
