/*
 * Checks how names and folders are chosen for saved files, and that creating or copying a file
 * takes a free name where the wanted one is held. The name, path and type tests compare strings
 * against fully spelled-out results. The later tests work on disk, in a QTemporaryDir that each
 * makes for itself, so no state passes between tests. The same naming rules show up in both
 * groups, so a change to them has to be followed through the tables and the disk tests.
 */
#include "core/storage/saved_files.h"
#include "core/storage/snapshot_save.h"
#include "temp_folders.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// WriteOnly drops what the file held before. A failed check returns from this helper only, so the
// calling test runs on, though it is marked as failed.
void touch(const QString& path, const QByteArray& content = "x") {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// A file that cannot be opened gives the same empty array as an empty file, so callers compare
// with bytes that are not empty.
QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Qt Test runs the private slots as tests; a slot ending in _data fills the rows for the slot it
// is named after.
class TestSavedFiles : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A run of unsafe characters becomes one underscore: in "1 (s" the space and the bracket
    // together give "1_s".
    void safeFilename_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("ext");
        QTest::addColumn<QString>("expected");
        // The name brings its own extension, so the offered .mp4 is not added.
        QTest::newRow("vietnamese and brackets")
            << QStringLiteral("Cam 1 (sáng).dav") << QStringLiteral(".mp4")
            << QStringLiteral("Cam_1_s_ng_.dav");
        QTest::newRow("no extension")
            << QStringLiteral("export") << QStringLiteral(".mp4") << QStringLiteral("export.mp4");
        QTest::newRow("camera name") << QStringLiteral("Cổng chính") << QStringLiteral(".png")
                                     << QStringLiteral("C_ng_ch_nh.png");
        // What follows the last dot is "59". Taking any such tail for an extension would leave the
        // file without .mp4.
        QTest::newRow("dots of a time are no extension")
            << QStringLiteral("Cam 1 08.00.00-09.30.59") << QStringLiteral(".mp4")
            << QStringLiteral("Cam_1_08.00.00-09.30.59.mp4");
        // The dots survive but the slashes do not, which leaves one file name and no path to
        // climb.
        QTest::newRow("parent folders")
            << QStringLiteral("../../x.mp4") << QStringLiteral(".mp4") << QStringLiteral(".._.._x.mp4");
        // Nothing but spaces counts as no name and gives "file"; the next row has a character to
        // replace and so gives "_".
        QTest::newRow("blank") << QStringLiteral("  ") << QStringLiteral(".png")
                               << QStringLiteral("file.png");
        QTest::newRow("only unsafe") << QStringLiteral("ổ") << QStringLiteral(".png")
                                     << QStringLiteral("_.png");
        // A JSON text may escape half of a surrogate pair: such a name is not
        // valid UTF-16, and must be made safe all the same.
        QTest::newRow("half a surrogate pair")
            << QString(QStringLiteral("a") + QChar(0xDC88) + QStringLiteral("/../../x"))
            << QStringLiteral(".mp4") << QStringLiteral("a_.._.._x.mp4");
    }
    void safeFilename() {
        QFETCH(QString, name);
        QFETCH(QString, ext);
        QFETCH(QString, expected);
        QCOMPARE(SavedFiles::safeFilename(name, ext), expected);
    }

    void snapshotNames_data() {
        QTest::addColumn<std::optional<QString>>("camera");
        QTest::addColumn<int>("channel");
        QTest::addColumn<QString>("expected");
        QTest::newRow("camera name") << std::optional(QStringLiteral("Cổng chính")) << 1
                                     << QStringLiteral("snapshot_C_ng_ch_nh_CH1_20250305_143000.png");
        // Without a camera the word "camera" takes the name's place, and channel 0 is printed like
        // any other number.
        QTest::newRow("no camera") << std::optional<QString>() << 0
                                   << QStringLiteral("snapshot_camera_CH0_20250305_143000.png");
        // A camera's name is text like any other, placeholders included.
        QTest::newRow("placeholder in the name") << std::optional(QStringLiteral("Cam %2")) << 3
                                                 << QStringLiteral("snapshot_Cam_2_CH3_20250305_143000.png");
        // The percent sign and the underscore before it merge, which gives "snapshot_3" and not
        // "snapshot__3".
        QTest::newRow("later placeholder in the name")
            << std::optional(QStringLiteral("%3")) << 3
            << QStringLiteral("snapshot_3_CH3_20250305_143000.png");
    }
    void snapshotNames() {
        QFETCH(std::optional<QString>, camera);
        QFETCH(int, channel);
        QFETCH(QString, expected);
        // A fixed time keeps the result the same on each run; month and day are padded, so 5 March
        // gives 0305.
        const QDateTime position(QDate(2025, 3, 5), QTime(14, 30, 0));
        QCOMPARE(SnapshotSave::filename(camera, channel, position), expected);
    }

    void pathsAndTypes() {
        // Both kinds of slash separate folders, doubled ones included.
        QCOMPARE(SavedFiles::filenameFromPath(QStringLiteral("C:\\\\exports//a/b.mp4")),
                 QStringLiteral("b.mp4"));
        // With nothing but separators there is no last part to take, so the path comes back whole.
        QCOMPARE(SavedFiles::filenameFromPath(QStringLiteral("//")), QStringLiteral("//"));
        // The surrogate stands alone, so the path is not valid UTF-16; the name behind it must
        // still be found.
        QCOMPARE(SavedFiles::filenameFromPath(
                     QString(QStringLiteral("C:\\exports\\") + QChar(0xD800) + QStringLiteral("/b.mp4"))),
                 QStringLiteral("b.mp4"));
        // The extension is matched without regard to case, and .dav falls back to the general
        // binary type.
        QCOMPARE(SavedFiles::mimeTypeForFilename(QStringLiteral("A.MP4")), QStringLiteral("video/mp4"));
        QCOMPARE(SavedFiles::mimeTypeForFilename(QStringLiteral("a.png")), QStringLiteral("image/png"));
        QCOMPARE(SavedFiles::mimeTypeForFilename(QStringLiteral("a.dav")),
                 QStringLiteral("application/octet-stream"));
        const QString inDownloads =
            QDir(QStringLiteral("/home/u/Downloads")).filePath(QStringLiteral("a.mp4"));
        // A file in Downloads is shown by folder name and file name; the one under
        // Documents/videos keeps its full path.
        QCOMPARE(SavedFiles::savedFileDisplayPath(QStringLiteral("/home/u/Downloads"), inDownloads),
                 QStringLiteral("Downloads") + QDir::separator() + QStringLiteral("a.mp4"));
        QCOMPARE(SavedFiles::savedFileDisplayPath(QStringLiteral("/home/u/Documents/videos"),
                                                  QStringLiteral("/home/u/Documents/videos/a.mp4")),
                 QDir::toNativeSeparators(QStringLiteral("/home/u/Documents/videos/a.mp4")));
    }

    // Without a Downloads folder, each kind goes to its own folder under
    // Documents, which is created.
    void targetFolder() {
        QTemporaryDir root;
        TempFolders folders(root.path());
        const SavedFiles::Outcome videos =
            SavedFiles::downloadTargetDirectory(folders, QStringLiteral("videos"));
        QVERIFY(videos.ok());
        QCOMPARE(videos.path, root.path() + QStringLiteral("/Documents/videos"));
        QVERIFY(QFileInfo(videos.path).isDir());
        QCOMPARE(SavedFiles::downloadTargetDirectory(folders, QStringLiteral("snapshots")).path,
                 root.path() + QStringLiteral("/Documents/snapshots"));
        // The same call gave Documents/videos a moment ago. It must look for the Downloads folder
        // again each time and not remember the first answer.
        QVERIFY(QDir().mkpath(folders.downloads()));
        QCOMPARE(SavedFiles::downloadTargetDirectory(folders, QStringLiteral("videos")).path,
                 folders.downloads());
    }

    // Names are taken by creating files; an existing file and a link that
    // points nowhere both hold a name.
    void namesAreNeverReused() {
        QTemporaryDir dir;
        const QString name = QStringLiteral("Cam 1 (sáng).dav");
        touch(dir.filePath(QStringLiteral("Cam_1_s_ng_.dav")), "old");
        // QFile::exists follows links and reports false for this one, so a check by that alone
        // would hand out -1.
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("nowhere")),
                            dir.filePath(QStringLiteral("Cam_1_s_ng_-1.dav"))));
        QCOMPARE(SavedFiles::uniqueFilePath(dir.path(), name, QStringLiteral(".mp4")),
                 dir.filePath(QStringLiteral("Cam_1_s_ng_-2.dav")));
        // uniqueFilePath only names a path and leaves nothing behind, so creating the file arrives
        // at the same -2.
        SavedFiles::CreatedFile created =
            SavedFiles::createUniqueFile(dir.path(), name, QStringLiteral(".mp4"));
        QVERIFY(created.file);
        QCOMPARE(created.file->fileName(), dir.filePath(QStringLiteral("Cam_1_s_ng_-2.dav")));
        QCOMPARE(read(dir.filePath(QStringLiteral("Cam_1_s_ng_.dav"))), QByteArray("old"));
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("Cam_1_s_ng_-1.dav"))).isSymLink());

        // A name from the server never leaves the folder.
        SavedFiles::CreatedFile escaped =
            SavedFiles::createUniqueFile(dir.path(), QStringLiteral("../../x.mp4"), QStringLiteral(".mp4"));
        QVERIFY(escaped.file);
        QCOMPARE(QFileInfo(escaped.file->fileName()).absolutePath(), QDir(dir.path()).absolutePath());
    }

    void copyNeverReplacesAndLeavesNoPartialFile() {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("source.mp4"));
        // 3 << 20 is 3,145,728 bytes, enough for a copy that stops after a first small block to
        // fail the comparison below.
        touch(source, QByteArray(3 << 20, 'v'));
        const QString folder = dir.filePath(QStringLiteral("Downloads"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("nowhere")),
                            QDir(folder).filePath(QStringLiteral("export.mp4"))));

        const SavedFiles::Outcome copied =
            SavedFiles::copyIntoFolder(source, folder, QStringLiteral("export"), QStringLiteral(".mp4"));
        QVERIFY2(copied.ok(), qPrintable(copied.error));
        QCOMPARE(copied.path, QDir(folder).filePath(QStringLiteral("export-1.mp4")));
        QCOMPARE(read(copied.path), QByteArray(3 << 20, 'v'));
        QVERIFY(QFileInfo(QDir(folder).filePath(QStringLiteral("export.mp4"))).isSymLink());

        const SavedFiles::Outcome missing =
            SavedFiles::copyIntoFolder(dir.filePath(QStringLiteral("gone.mp4")), folder,
                                       QStringLiteral("export"), QStringLiteral(".mp4"));
        QVERIFY(!missing.ok());
        // System is needed for the listing to include the link to nowhere. The two entries are
        // that link and export-1.mp4; a leftover from the failed copy would be a third.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 2);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestSavedFiles)
#include "tst_saved_files.moc"
