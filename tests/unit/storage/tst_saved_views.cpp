/*
 * Exercises the store that keeps one JSON file of views for each pair of server and user, and the
 * list edits withView and withoutView, which work on values alone. The store tests use real files
 * in a folder that init makes anew. They work out a file's path with storedPath, plant or read
 * bytes there, and compare them with what load and save report. A message of nullopt means that
 * nothing went wrong; load returns its message beside the list, while save returns the message
 * alone. The last test reaches the store through AppContainer, to check which folder it is given.
 */
#include "core/providers/app_container.h"
#include "core/storage/saved_views.h"
#include "temp_folders.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif

namespace {

// The exact text goes into the digest that names the file, trailing slash included.
const QString server = QStringLiteral("https://vms.example.vn:8443/");
// The type matters: Qt Test wants a row's value to have exactly its column's type, and otherUser
// is a qint64 column.
constexpr qint64 user = 7;
// This text and the next are compared whole with what the store returns, so a change of wording
// there has to be made here too.
const QString unreadable = QStringLiteral("Không đọc được các bố cục đã lưu, danh sách đã được làm mới");
const QString saveFailed = QStringLiteral("Không lưu được bố cục");

// Where a pair's list lives. Worked out here rather than asked of the store:
// files written by earlier versions must keep being found.
QString storedPath(const QString& folder, const QString& serverUrl, qint64 userId) {
    // The newline keeps the two halves apart. Without it, an address ending in 1 with user 23 and
    // the same address ending in 12 with user 3 would both end in 123 and share a file.
    const QByteArray key = serverUrl.toUtf8() + "\n" + QByteArray::number(userId);
    return folder + QLatin1Char('/') +
           QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex()) +
           QStringLiteral(".json");
}

// Makes grid * grid cells with no id in them: 4 for the default grid, 9 for a grid of 3. The size
// is not checked, so tests can also build views that the store must refuse.
SavedView emptyView(const QString& name, int grid = 2) {
    return {name, grid, QList<std::optional<qint64>>(grid * grid)};
}

// Ids sit in the first, middle and last cell of a 3x3 grid and in the last of a 6x6 one, so a
// shifted or shortened list does not compare equal. A negative id has to survive as well.
QList<SavedView> sampleViews() {
    SavedView gate = emptyView(QStringLiteral("Cổng chính"), 3);
    gate.cells[0] = 12;
    gate.cells[4] = 9007199254740993; // 2^53 + 1: no double holds it
    gate.cells[8] = -3;
    SavedView yard = emptyView(QStringLiteral("Bãi xe"), 6);
    yard.cells[35] = 1;
    return {gate, yard};
}

// Gives an empty array both for an empty file and for one that cannot be opened.
QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces what the file held; its folder must exist already. As the checks return from this
// helper only, a failure here does not stop the calling test.
void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Both arguments are pasted in as raw JSON. `views` is the inside of the array, so several views
// are joined by commas, and a version of 2 is a number unless the caller adds the quotes.
QByteArray fileWith(const QByteArray& views, const QByteArray& version = "1") {
    return R"({"version": )" + version + R"(, "views": [)" + views + "]}";
}

#ifdef Q_OS_UNIX
// Files may grow to `bytes` while it lives; a write beyond fails (root
// included), where the signal it would raise is ignored.
class FileSizeLimit {
public:
    // The signal is ignored before the limit drops, because its default action ends the process.
    // With it ignored, a write past the limit returns an error that the store can report.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &_previous);
        _previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered. The hard one stays as it was, so the destructor may
        // raise the soft limit again without special rights.
        rlimit limit = _previous;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undone in reverse: the limit is lifted while the signal is still ignored.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &_previous);
        std::signal(SIGXFSZ, _previousHandler);
    }
    // A copy would restore the old limit a second time, perhaps in the middle of another test.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit _previous{};
    void (*_previousHandler)(int) = nullptr;
};
#endif

// Known folders that exist as an object but have no path to give, as opposed to services that hold
// no such object at all.
class NoSupportFolder final : public KnownFolders {
public:
    QString applicationSupport() const override { return {}; }
    QString downloads() const override { return {}; }
    QString documents() const override { return {}; }
    QString temporary() const override { return {}; }
};

} // namespace

// Says which view differs when a comparison of lists fails.
char* toString(const SavedView& view) {
    QStringList cells;
    for (const std::optional<qint64>& cell : view.cells)
        cells << (cell ? QString::number(*cell) : QStringLiteral("-"));
    // Qt Test frees this text with delete[], so it has to come from qstrdup. A 2x2 view named A
    // with id 1 in its first cell reads "A 2x2 [1 - - -]".
    return qstrdup(QStringLiteral("%1 %2x%2 [%3]")
                       .arg(view.name)
                       .arg(view.gridSize)
                       .arg(cells.join(u' '))
                       .toUtf8()
                       .constData());
}

// The tests share only _dir, which is replaced before each of them.
class TestSavedViews : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before each test and also before each row of a table, so a file left by
    // one row is not seen by the next.
    void init() {
        // Assigning the new folder destroys the old QTemporaryDir, which removes its files.
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
    }

    void roundTrip() {
        // The views folder does not exist yet, so save has to create it.
        const SavedViewsStore store(_dir->path() + QStringLiteral("/views"));
        QCOMPARE(store.save(server, user, sampleViews()), std::nullopt);
        const SavedViewsLoad loaded = store.load(server, user);
        // Going through a double would bring the large id back as 9007199254740992, one less, and
        // fail here.
        QCOMPARE(loaded.views, sampleViews());
        QCOMPARE(loaded.message, std::nullopt);
    }

    void emptyListRoundTrips() {
        const SavedViewsStore store(_dir->path());
        QCOMPARE(store.save(server, user, sampleViews()), std::nullopt);
        // Saving no views has to replace the earlier list; a save that skipped empty lists would
        // leave the two sample views to be loaded.
        QCOMPARE(store.save(server, user, {}), std::nullopt);
        const SavedViewsLoad loaded = store.load(server, user);
        QCOMPARE(loaded.views, QList<SavedView>());
        QCOMPARE(loaded.message, std::nullopt);
    }

    void missingFileIsEmpty() {
        const SavedViewsStore store(_dir->path() + QStringLiteral("/never-made"));
        const SavedViewsLoad loaded = store.load(server, user);
        QCOMPARE(loaded.views, QList<SavedView>());
        QCOMPARE(loaded.message, std::nullopt);
        // Loading must not create the folder as a side effect.
        QVERIFY(!QFileInfo::exists(_dir->path() + QStringLiteral("/never-made")));
    }

    // Each row changes one half of the pair and keeps the other, so both halves are shown to
    // count.
    void pairsKeptApart_data() {
        QTest::addColumn<QString>("otherServer");
        QTest::addColumn<qint64>("otherUser");
        QTest::newRow("another user") << server << qint64(8);
        QTest::newRow("another server") << QStringLiteral("https://vms2.example.vn:8443/") << user;
    }
    void pairsKeptApart() {
        QFETCH(QString, otherServer);
        QFETCH(qint64, otherUser);
        const SavedViewsStore store(_dir->path());
        QCOMPARE(store.save(server, user, sampleViews()), std::nullopt);
        // Another pair's list counts as a missing file: empty and without a message.
        const SavedViewsLoad other = store.load(otherServer, otherUser);
        QCOMPARE(other.views, QList<SavedView>());
        QCOMPARE(other.message, std::nullopt);

        const QList<SavedView> theirs{emptyView(QStringLiteral("Kho"), 4)};
        QCOMPARE(store.save(otherServer, otherUser, theirs), std::nullopt);
        QCOMPARE(store.load(otherServer, otherUser).views, theirs);
        // Both lists now lie in the same folder, and the second save must have left the first
        // alone.
        QCOMPARE(store.load(server, user).views, sampleViews());
    }

    // The address holds ':' and '/' and comes from the server's settings: it
    // must not reach the file system as a name.
    void fileNamedByDigest() {
        // Two levels are missing here, and save has to make both.
        const QString folder = _dir->path() + QStringLiteral("/a/views");
        const QString address = QStringLiteral("https://vms:8443/../../../x");
        QCOMPARE(SavedViewsStore(folder).save(address, 42, sampleViews()), std::nullopt);
        const QString expected = storedPath(folder, address, 42);
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QFileInfo(expected).fileName()});
        // The "../" parts of the address would show up as extra entries here if they had been used
        // as a path.
        QCOMPARE(QDir(_dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("a")});
    }

    // From the version rows on, each row spoils one thing in an otherwise well-formed file, so a
    // refusal has a single cause.
    void corruptFile_data() {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray good = R"({"name": "A", "grid": 2, "cells": [1, null, 3, null]})";
        const QByteArray goodFile = fileWith(good);
        QTest::newRow("not JSON") << QByteArray("views: A");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("truncated") << goodFile.left(goodFile.size() / 2);
        // The list in front is complete, but anything after it makes the whole file unreadable.
        QTest::newRow("trailing bytes") << goodFile + "x";
        QTest::newRow("an array") << QByteArray("[" + good + "]");
        QTest::newRow("wrong version") << fileWith(good, "2");
        QTest::newRow("version as text") << fileWith(good, R"("1")");
        QTest::newRow("no version") << QByteArray(R"({"views": [)" + good + "]}");
        QTest::newRow("views not an array") << QByteArray(R"({"version": 1, "views": {}})");
        QTest::newRow("no views") << QByteArray(R"({"version": 1})");
        QTest::newRow("view not an object") << fileWith(good + ", 3");
        // 48 times "null," and a last null make the 49 cells that a 7x7 grid needs, so only the
        // size is wrong. The next row does the same for a 1x1 grid with its single cell.
        QTest::newRow("grid 7") << fileWith(R"({"name": "A", "grid": 7, "cells": [)" +
                                            QByteArray("null,").repeated(48) + "null]}");
        QTest::newRow("grid 1") << fileWith(R"({"name": "A", "grid": 1, "cells": [null]})");
        QTest::newRow("grid as text") << fileWith(R"({"name": "A", "grid": "2", "cells": [1, 2, 3, 4]})");
        QTest::newRow("too few cells") << fileWith(R"({"name": "A", "grid": 2, "cells": [1, 2, 3]})");
        QTest::newRow("too many cells") << fileWith(R"({"name": "A", "grid": 2, "cells": [1, 2, 3, 4, 5]})");
        QTest::newRow("cells not an array") << fileWith(R"({"name": "A", "grid": 2, "cells": {}})");
        // One bad id rejects the whole list, not just its cell or its view.
        QTest::newRow("text id") << fileWith(R"({"name": "A", "grid": 2, "cells": [1, "2", 3, 4]})");
        QTest::newRow("1.5 id") << fileWith(R"({"name": "A", "grid": 2, "cells": [1, 1.5, 3, 4]})");
        // As a double, 1e300 is a whole number, so a test for fractions lets it through; the range
        // has to be checked before it is turned into a qint64.
        QTest::newRow("id beyond 64 bits")
            << fileWith(R"({"name": "A", "grid": 2, "cells": [1, 1e300, 3, 4]})");
        QTest::newRow("duplicate names") << fileWith(good + ", " + good);
        // " a " and "A" are one name once spaces at the ends and case are set aside, the same rule
        // by which withView finds the view to replace.
        QTest::newRow("names differing in case and spaces")
            << fileWith(good + R"(, {"name": " a ", "grid": 2, "cells": [null, null, null, null]})");
        QTest::newRow("empty name") << fileWith(R"({"name": "", "grid": 2, "cells": [1, 2, 3, 4]})");
        QTest::newRow("blank name") << fileWith(R"({"name": "  ", "grid": 2, "cells": [1, 2, 3, 4]})");
        QTest::newRow("name as number") << fileWith(R"({"name": 5, "grid": 2, "cells": [1, 2, 3, 4]})");
        QTest::newRow("no name") << fileWith(R"({"grid": 2, "cells": [1, 2, 3, 4]})");
    }
    void corruptFile() {
        QFETCH(QByteArray, bytes);
        const SavedViewsStore store(_dir->path());
        const QString path = storedPath(_dir->path(), server, user);
        write(path, bytes);
        // An earlier casualty gives way to the newer one.
        write(path + QStringLiteral(".bad"), "older");

        // Loading does more than read here. It moves the refused file to the same path with .bad
        // added, so its bytes are kept and the list's own name is free again.
        const SavedViewsLoad loaded = store.load(server, user);
        QCOMPARE(loaded.views, QList<SavedView>());
        QCOMPARE(loaded.message, std::optional(unreadable));
        QVERIFY(!QFileInfo::exists(path));
        QCOMPARE(read(path + QStringLiteral(".bad")), bytes);

        // The refusal is reported once. After a new save the pair works as before, and the .bad
        // file brings no further message.
        QCOMPARE(store.save(server, user, sampleViews()), std::nullopt);
        const SavedViewsLoad again = store.load(server, user);
        QCOMPARE(again.views, sampleViews());
        QCOMPARE(again.message, std::nullopt);
    }

    // A folder in the file's place cannot be read as a list (root reads any
    // file, so this stands for the unreadable file too).
    void unreadableFile() {
        const SavedViewsStore store(_dir->path());
        const QString path = storedPath(_dir->path(), server, user);
        // mkpath makes a folder at the very path where the list is expected.
        QVERIFY(QDir().mkpath(path));
        const SavedViewsLoad loaded = store.load(server, user);
        QCOMPARE(loaded.views, QList<SavedView>());
        QCOMPARE(loaded.message, std::optional(unreadable));
        // The folder is moved aside just as a file would be; left in place, it would block the
        // save that follows.
        QVERIFY(QFileInfo(path + QStringLiteral(".bad")).isDir());
        QCOMPARE(store.save(server, user, sampleViews()), std::nullopt);
        QCOMPARE(store.load(server, user).views, sampleViews());
    }

    // A relative folder would follow the working directory from one start to
    // the next.
    void relativeFolderKeepsNothing() {
        // The working directory belongs to the whole process, so it is noted here and put back
        // before any result is checked.
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(_dir->path()));
        const QString planted = storedPath(_dir->path() + QStringLiteral("/views"), server, user);
        QVERIFY(QDir().mkpath(_dir->path() + QStringLiteral("/views")));
        // The planted file is well formed and lies where the relative path would lead, so an empty
        // result shows that it was not read, not that it was missing.
        const QByteArray bytes = fileWith(R"({"name": "A", "grid": 2, "cells": [1, 2, 3, 4]})");
        write(planted, bytes);
        const SavedViewsStore store(QStringLiteral("views"));
        const SavedViewsLoad loaded = store.load(server, user);
        const std::optional<QString> saved = store.save(server, user, sampleViews());
        // A failed QCOMPARE leaves the test at once. Comparing before this line could strand later
        // tests in a folder that is about to be removed.
        QVERIFY(QDir::setCurrent(previous));
        QCOMPARE(loaded.views, QList<SavedView>());
        QCOMPARE(loaded.message, std::nullopt);
        QCOMPARE(saved, std::optional(saveFailed));
        // Unchanged bytes show that save did not write here and that load did not move the file to
        // .bad.
        QCOMPARE(read(planted), bytes);
    }

    void folderCannotBeMade() {
        write(_dir->path() + QStringLiteral("/file"), "x");
        // The path leads through a regular file, so the folder cannot be made, whatever rights the
        // tests run with.
        const SavedViewsStore store(_dir->path() + QStringLiteral("/file/views"));
        QCOMPARE(store.save(server, user, sampleViews()), std::optional(saveFailed));
        QCOMPARE(read(_dir->path() + QStringLiteral("/file")), QByteArray("x"));
    }

    void failedWriteKeepsGoodFile() {
#ifdef Q_OS_UNIX
        const SavedViewsStore store(_dir->path());
        const QList<SavedView> good{emptyView(QStringLiteral("A"))};
        QCOMPARE(store.save(server, user, good), std::nullopt);
        const QString path = storedPath(_dir->path(), server, user);
        const QByteArray before = read(path);
        {
            // 16 bytes are too few for the sample views, so the write breaks off. The limit holds
            // for the whole process, and the block ends it before the checks begin.
            const FileSizeLimit limit(16);
            QCOMPARE(store.save(server, user, sampleViews()), std::optional(saveFailed));
        }
        // The old list survives byte for byte, which rules out writing the new one straight over
        // it.
        QCOMPARE(read(path), before);
        QCOMPARE(store.load(server, user).views, good);
        // No half-written file is left beside it.
        QCOMPARE(QDir(_dir->path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QFileInfo(path).fileName()});
#else
        QSKIP("file size limits are a POSIX facility");
#endif
    }

    // What load would throw away is never written over a good list.
    void invalidListNotWritten_data() {
        QTest::addColumn<QList<SavedView>>("views");
        // Eight cells where a 3x3 grid needs nine.
        SavedView shortCells = emptyView(QStringLiteral("A"), 3);
        shortCells.cells.removeLast();
        QTest::newRow("empty name") << QList<SavedView>{emptyView(QStringLiteral(" "))};
        QTest::newRow("grid 7") << QList<SavedView>{emptyView(QStringLiteral("A"), 7)};
        QTest::newRow("grid 1") << QList<SavedView>{emptyView(QStringLiteral("A"), 1)};
        QTest::newRow("cells short") << QList<SavedView>{shortCells};
        // The names differ in case and in a space at the end. The accented letter has to be folded
        // too, so comparing ASCII letters alone would miss the match.
        QTest::newRow("duplicate names")
            << QList<SavedView>{emptyView(QStringLiteral("Cổng")), emptyView(QStringLiteral("CỔNG "))};
    }
    void invalidListNotWritten() {
        QFETCH(QList<SavedView>, views);
        const SavedViewsStore store(_dir->path());
        QCOMPARE(store.save(server, user, sampleViews()), std::nullopt);
        const QByteArray before = read(storedPath(_dir->path(), server, user));
        // A refused list gives the same message as a failed write, and the good list saved above
        // must still be there unchanged.
        QCOMPARE(store.save(server, user, views), std::optional(saveFailed));
        QCOMPARE(read(storedPath(_dir->path(), server, user)), before);
    }

    void withView_data() {
        QTest::addColumn<QList<SavedView>>("views");
        QTest::addColumn<SavedView>("view");
        QTest::addColumn<QList<SavedView>>("expected");
        const SavedView a = emptyView(QStringLiteral("A"));
        const SavedView b = emptyView(QStringLiteral("Bãi xe"));
        const SavedView c = emptyView(QStringLiteral("C"));
        QTest::newRow("into none") << QList<SavedView>{} << a << QList<SavedView>{a};
        QTest::newRow("new goes last") << QList<SavedView>{b, a} << c << QList<SavedView>{b, a, c};
        // The new view takes the old one's place in the middle, and its grid of 4 replaces the old
        // 2.
        QTest::newRow("same name replaced in place")
            << QList<SavedView>{a, b, c} << emptyView(QStringLiteral("Bãi xe"), 4)
            << QList<SavedView>{a, emptyView(QStringLiteral("Bãi xe"), 4), c};
        // The match ignores case and spaces at the ends; what is stored is the new spelling,
        // trimmed.
        QTest::newRow("other case and spaces replace, with the new spelling")
            << QList<SavedView>{a, b} << emptyView(QStringLiteral("  BÃI XE "), 5)
            << QList<SavedView>{a, emptyView(QStringLiteral("BÃI XE"), 5)};
        // "ã" typed as "a" and a combining tilde is the same name.
        QTest::newRow("decomposed letters replace")
            << QList<SavedView>{b} << emptyView(QStringLiteral("Ba\u0303i xe"), 3)
            << QList<SavedView>{emptyView(QStringLiteral("Ba\u0303i xe"), 3)};
        // A tab is trimmed like a space.
        QTest::newRow("name trimmed on the way in")
            << QList<SavedView>{a} << emptyView(QStringLiteral(" C\t")) << QList<SavedView>{a, c};
        // The list comes back as it was, with no error to report.
        QTest::newRow("blank name left out")
            << QList<SavedView>{a} << emptyView(QStringLiteral("  ")) << QList<SavedView>{a};
    }
    void withView() {
        QFETCH(QList<SavedView>, views);
        QFETCH(SavedView, view);
        QFETCH(QList<SavedView>, expected);
        // QString compares code by code, so the row with the combining tilde also checks that the
        // name is kept as typed; composed letters serve for matching only.
        QCOMPARE(SavedViews::withView(views, view), expected);
    }

    void withoutView_data() {
        QTest::addColumn<QList<SavedView>>("views");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QList<SavedView>>("expected");
        const SavedView a = emptyView(QStringLiteral("A"));
        const SavedView b = emptyView(QStringLiteral("Bãi xe"));
        const SavedView c = emptyView(QStringLiteral("C"));
        QTest::newRow("middle one") << QList<SavedView>{a, b, c} << QStringLiteral("Bãi xe")
                                    << QList<SavedView>{a, c};
        // Names are matched by the same rule as when a view is added.
        QTest::newRow("other case and spaces")
            << QList<SavedView>{a, b, c} << QStringLiteral(" bÃi XE ") << QList<SavedView>{a, c};
        // "Bãi" is only the start of "Bãi xe"; a name has to match in full, or nothing is removed.
        QTest::newRow("unknown name")
            << QList<SavedView>{a, b} << QStringLiteral("Bãi") << QList<SavedView>{a, b};
        QTest::newRow("from none") << QList<SavedView>{} << QStringLiteral("A") << QList<SavedView>{};
    }
    void withoutView() {
        QFETCH(QList<SavedView>, views);
        QFETCH(QString, name);
        QFETCH(QList<SavedView>, expected);
        QCOMPARE(SavedViews::withoutView(views, name), expected);
    }

    // Without a support folder nothing may land beside the working directory
    // or at the root of the disk.
    void containerFolder_data() {
        // 0 stands for TempFolders, 1 for services whose knownFolders is left unset, and 2 for a
        // NoSupportFolder that returns empty paths.
        QTest::addColumn<int>("folders");
        QTest::addColumn<bool>("saves");
        QTest::newRow("support folder") << 0 << true;
        QTest::newRow("no known folders") << 1 << false;
        QTest::newRow("support folder unknown") << 2 << false;
    }
    void containerFolder() {
        QFETCH(int, folders);
        QFETCH(bool, saves);
        PlatformServices services;
        if (folders == 0)
            services.knownFolders = std::make_shared<TempFolders>(_dir->path());
        else if (folders == 2)
            services.knownFolders = std::make_shared<NoSupportFolder>();
        AppContainer container(services);
        SavedViewsStore& store = container.savedViews();
        // Asking twice must give the same object, not a second store.
        QCOMPARE(&container.savedViews(), &store);
        const std::optional<QString> error = store.save(server, user, sampleViews());
        // With no support folder the container still hands out a store, but one whose save fails
        // with the usual message.
        QCOMPARE(error, saves ? std::nullopt : std::optional(saveFailed));
        // Only the first row has a file to look for, in "views" under the support folder.
        if (saves)
            QVERIFY(
                QFileInfo::exists(storedPath(_dir->path() + QStringLiteral("/support/views"), server, user)));
    }

private:
    // Made by init; empty until the first test starts.
    std::unique_ptr<QTemporaryDir> _dir;
};

// The store needs no window system, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestSavedViews)
#include "tst_saved_views.moc"
