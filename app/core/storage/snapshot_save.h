#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

class KnownFolders;

// Saving the picture on screen as a PNG snapshot: one naming rule, one
// folder and one set of messages for every snapshot the application takes.
struct SnapshotSave {
    enum class Kind { Saved, NoPicture, Failed };
    Kind kind = Kind::NoPicture;
    QString path;        // the file written
    QString displayPath; // how the user is told where it went
    QString error;       // why it failed

    bool isError() const { return kind != Kind::Saved; }
    // What the user is told.
    QString message() const;
    int messageDurationMs() const { return isError() ? 3000 : 6000; }

    // "20250305_080731": a time as it appears in file names.
    static QString fileStamp(const QDateTime& time);
    // "snapshot_<camera>_CH<channel>_<stamp>.png", made safe for a file name.
    static QString filename(const std::optional<QString>& cameraName, int channel, const QDateTime& position);
    // Writes `png` as a new file in the snapshots folder; never replaces one.
    static SnapshotSave write(const KnownFolders* folders, const std::optional<QByteArray>& png,
                              const QString& filename);
};
