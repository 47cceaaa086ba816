/*
 * Names a snapshot, writes it to disk and words the outcome for the user. write gets the folder
 * and a newly created file from SavedFiles and records the result in kind, path and error, from
 * which message builds its text. A file whose bytes could not all be written is removed again.
 */
#include "snapshot_save.h"

#include "platform/known_folders.h"
#include "saved_files.h"

#include <QFile>

QString SnapshotSave::message() const {
    switch (kind) {
    case Kind::Saved:
        return QStringLiteral("Đã lưu ảnh chụp: ") + displayPath;
    case Kind::NoPicture:
        return QStringLiteral("Không có khung hình để chụp ảnh");
    case Kind::Failed:
        break;
    }
    return QStringLiteral("Không lưu được ảnh chụp: ") + error;
}

QString SnapshotSave::fileStamp(const QDateTime& time) {
    const QDate d = time.date();
    const QTime t = time.time();
    // The stamp stops at whole seconds, so two snapshots of one camera within a second get the
    // same name and are told apart by the number createUniqueFile adds. The time is used in the
    // zone it carries.
    return QStringLiteral("%1%2%3_%4%5%6")
        .arg(d.year())
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.day(), 2, 10, QLatin1Char('0'))
        .arg(t.hour(), 2, 10, QLatin1Char('0'))
        .arg(t.minute(), 2, 10, QLatin1Char('0'))
        .arg(t.second(), 2, 10, QLatin1Char('0'));
}

QString SnapshotSave::filename(const std::optional<QString>& cameraName, int channel,
                               const QDateTime& position) {
    const QString stamp = fileStamp(position);
    // One arg() call: chained ones would read a "%2" in the camera's name as
    // the next placeholder.
    const QString raw =
        QStringLiteral("snapshot_%1_CH%2_%3.png")
            .arg(cameraName.value_or(QStringLiteral("camera")), QString::number(channel), stamp);
    // A camera called "Gate #2" on channel 3 becomes "snapshot_Gate_2_CH3_20250305_080731.png",
    // the space and "#" forming one run.
    return SavedFiles::safeFilename(raw, QStringLiteral(".png"),
                                    QStringLiteral("snapshot_") + stamp + QStringLiteral(".png"));
}

SnapshotSave SnapshotSave::write(const KnownFolders* folders, const std::optional<QByteArray>& png,
                                 const QString& filename) {
    SnapshotSave result;
    if (!png)
        return result;
    // Set ahead of the checks so that each early return below only has to fill in the error; Saved
    // replaces it once the bytes are written.
    result.kind = Kind::Failed;
    if (!folders) {
        result.error = QStringLiteral("không tìm thấy thư mục lưu");
        return result;
    }
    const SavedFiles::Outcome folder =
        SavedFiles::downloadTargetDirectory(*folders, QStringLiteral("snapshots"));
    if (!folder.ok()) {
        result.error = folder.error;
        return result;
    }
    SavedFiles::CreatedFile file =
        SavedFiles::createUniqueFile(folder.path, filename, QStringLiteral(".png"));
    if (!file.file) {
        result.error = file.error;
        return result;
    }
    // flush() pushes out Qt's buffer while a failure can still be reported, as close() returns
    // nothing. The error text is read before remove() can reset it.
    if (file.file->write(*png) != png->size() || !file.file->flush()) {
        result.error = file.file->errorString();
        // Not left behind half written under a name that looks finished.
        file.file->remove();
        return result;
    }
    file.file->close();
    result.kind = Kind::Saved;
    result.path = file.file->fileName();
    result.displayPath = SavedFiles::savedFileDisplayPath(folder.path, result.path);
    return result;
}
