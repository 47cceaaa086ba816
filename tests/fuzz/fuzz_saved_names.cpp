// libFuzzer target for the names under which files from the server land on
// disk: an export's file name (a path, as the server may send one) and a
// camera's name in a snapshot's name.
//
// Input: a byte of switches, a byte for the channel and the snapshot's time,
// then the name, as UTF-16 or UTF-8 by the first switch. Each name must stay
// one plain file name inside its folder; the export's is then really created
// and copied there, and the folders are looked at afterwards.

#include "core/storage/saved_files.h"
#include "core/storage/snapshot_save.h"
#include "fuzz_check.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <memory>

using fuzz::require;

namespace {

// A name of its own folder: no separator, no parent, nothing the file system
// could read as anything but a name.
bool isPlainName(const QString& name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        const bool plain = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
                           u == u'.' || u == u'_' || u == u'-';
        if (!plain)
            return false;
    }
    return true;
}

void requireInside(const QString& path, const QString& folder, const char* property) {
    const QString prefix = folder + QLatin1Char('/');
    require(path.startsWith(prefix) && isPlainName(path.mid(prefix.size())) && QDir::cleanPath(path) == path,
            property);
}

struct Folders {
    QTemporaryDir root;
    QString temporary = root.filePath(QStringLiteral("temp"));
    QString target = root.filePath(QStringLiteral("videos"));
    QString source = root.filePath(QStringLiteral("export.bin"));
    QString absent = root.filePath(QStringLiteral("never/made"));

    Folders() {
        QDir().mkpath(temporary);
        QDir().mkpath(target);
        QFile file(source);
        require(file.open(QIODevice::WriteOnly) && file.write("mp4 bytes") == 9,
                "the source file is written");
    }
};

const Folders& folders() {
    static const auto made = std::make_unique<Folders>();
    return *made;
}

QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// What the export does with the server's file name, on real folders.
void saveExport(const QString& filename) {
    const Folders& f = folders();
    const QString ext =
        filename.toLower().endsWith(QLatin1String(".dav")) ? QStringLiteral(".dav") : QStringLiteral(".mp4");

    SavedFiles::CreatedFile temp =
        SavedFiles::createUniqueFile(f.temporary, filename, QStringLiteral(".mp4"));
    if (temp.file) {
        requireInside(temp.file->fileName(), f.temporary,
                      "the download's file is a name in the temporary folder");
        require(entries(f.temporary).size() == 1, "creating the download's file makes one file");
        temp.file->close();
        temp.file->remove();
    } else {
        require(!temp.error.isEmpty(), "a file not created says why");
    }
    require(entries(f.temporary).isEmpty(), "nothing else lands in the temporary folder");

    const SavedFiles::Outcome copied = SavedFiles::copyIntoFolder(f.source, f.target, filename, ext);
    if (copied.ok()) {
        requireInside(copied.path, f.target, "the saved video is a name in its folder");
        require(entries(f.target) == QStringList{QFileInfo(copied.path).fileName()},
                "the copy leaves the video alone in its folder");
        QFile::remove(copied.path);
    } else {
        require(entries(f.target).isEmpty(), "a failed copy leaves nothing behind");
    }
}

void checkSnapshotName(const QString& camera, int channel, const QDateTime& time) {
    const QString stamp = SnapshotSave::fileStamp(time);
    const QString name = SnapshotSave::filename(camera, channel, time);
    require(isPlainName(name) && name.endsWith(QLatin1String(".png")),
            "a snapshot's name is a plain .png name");
    const QString raw = QStringLiteral("snapshot_") + camera + QStringLiteral("_CH") +
                        QString::number(channel) + QLatin1Char('_') + stamp + QStringLiteral(".png");
    require(name == SavedFiles::safeFilename(raw, QStringLiteral(".png"),
                                             QStringLiteral("snapshot_") + stamp + QStringLiteral(".png")),
            "a snapshot is named after its camera, channel and time");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const uint8_t switches = data[0];
    const uint8_t moment = data[1];
    const auto* text = reinterpret_cast<const char*>(data + 2);
    const size_t length = size - 2;
    const QString name = switches & 1 ? QString::fromUtf16(reinterpret_cast<const char16_t*>(text),
                                                           static_cast<qsizetype>(length / 2))
                                      : QString::fromUtf8(text, static_cast<qsizetype>(length));

    const QString filename = SavedFiles::filenameFromPath(name);
    static const QRegularExpression separators(QStringLiteral("^[\\\\/]*$"));
    if (!separators.match(name).hasMatch())
        require(!filename.contains(QLatin1Char('/')) && !filename.contains(QLatin1Char('\\')),
                "a path's file name has no separator");

    for (const QString& ext : {QStringLiteral(".mp4"), QStringLiteral(".dav"), QStringLiteral(".png")}) {
        require(isPlainName(SavedFiles::safeFilename(filename, ext)), "a safe name is a plain name");
        requireInside(SavedFiles::uniqueFilePath(folders().absent, filename, ext), folders().absent,
                      "a unique path is a name in its folder");
    }
    if (switches & 2)
        saveExport(filename);

    const QDateTime time(QDate(2020 + moment % 8, 1 + moment % 12, 1 + moment % 28),
                         QTime(moment % 24, moment % 60, (moment * 7) % 60));
    checkSnapshotName(name, moment % 17 - 1, time);
    return 0;
}
