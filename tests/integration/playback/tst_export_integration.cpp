// Video exports against kalvor-vodsim: the whole cycle from the request to a
// file in the Downloads folder, and every way it can go wrong on the way.

#include "core/api/api_client.h"
#include "core/util/naive_time.h"
#include "features/playback/video_export.h"
#include "operator_api.h"
#include "temp_folders.h"
#include "video_file.h"
#include "vodsim_server.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// Runs exports against a live simulated server and checks what the user sees, what is reported and
// what is left on disk. Each test builds a `Run`, which joins one exporter to its own temporary
// folders and records its hooks. Faults and server settings are put in place before the request
// they should affect, then the event loop runs until the exporter stops. The server and the
// signed-in client are shared by the tests, so request counts are taken as differences and the
// server is reset after each test.
const qint64 camera = 101;
const QDateTime start = NaiveTime::at(QDate(2025, 3, 5), QTime(8, 0, 0));
// The last millisecond of the ninth second, so the span is 9.999 s and the video is expected to
// last about 10 s.
const QDateTime end = NaiveTime::at(QDate(2025, 3, 5), QTime(8, 0, 9, 999));

// A file that can't be opened reads as an empty array, just like an empty file, so equality alone
// does not show that either file exists.
QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Hidden and system entries are listed too, so an "is empty" check also catches leftover partial
// files. A folder that doesn't exist gives an empty list.
QStringList files(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

// One export with what it said and reported, over a folder of its own.
struct Run {
    // Must stay above `folders`, which is built from its path; being destroyed after the members
    // below, it also keeps the directory on disk until the exporter is gone.
    QTemporaryDir root;
    TempFolders folders{root.path()};
    QStringList messages;
    QList<bool> messageErrors;
    QList<LogReport> events;
    quint64 bytes = 0;
    QList<int> progress;
    // Declared last so that it is destroyed first: its hooks and the `changed` connection write
    // into the members above through `this`, and it holds a pointer to `folders`.
    std::unique_ptr<VideoExport> exporter;

    explicit Run(ApiClient& api, bool withDownloads = true) {
        if (withDownloads)
            QDir().mkpath(folders.downloads());
        VideoExport::Hooks hooks;
        hooks.message = [this](const UserMessage& message) {
            messages << message.text;
            messageErrors << (message.kind == UserMessage::Kind::Error);
        };
        hooks.report = [this](LogReport r) { events << r; };
        // Adds up increments, not running totals: calls with 4000 and 6000 give 10000, which must
        // match the size of the saved file.
        hooks.onBytes = [this](quint64 b) { bytes += b; };
        exporter = std::make_unique<VideoExport>(api, &folders, hooks);
        // The exporter is also the context object, so the connection ends with it. Repeats in a
        // row are dropped: 0, 0, 100, 100 is kept as 0, 100.
        QObject::connect(exporter.get(), &VideoExport::changed, exporter.get(), [this] {
            if (progress.isEmpty() || progress.last() != exporter->progress())
                progress << exporter->progress();
        });
    }

    // Starts the export and waits until it has ended one way or another.
    bool runToEnd(int timeoutMs = 30000) {
        exporter->start(camera, start, end);
        // Spins the event loop and gives false on timeout. `start()` has to make `isRunning()`
        // true before it returns, otherwise this wait would succeed at once with nothing done.
        return QTest::qWaitFor([this] { return !exporter->isRunning(); }, timeoutMs);
    }
    QString downloads() const { return folders.downloads(); }
    QString temporary() const { return folders.temporary(); }
};

} // namespace

class TestExportIntegration : public QObject {
    Q_OBJECT

    VodSimServer _server;
    // Holds the client that `_api` points to without owning it; `_api` is set once the sign-in has
    // succeeded.
    OperatorApi _operator;
    ApiClient* _api = nullptr;

    // The server's own copy of the newest finished export.
    QString serverFile() const {
        const QString exports = QString::fromStdString(_server.dataDir()) + QStringLiteral("/exports");
        // `QDir::Time` sorts the latest modification first. Finished exports pile up over the
        // tests, so this must be called before another export finishes.
        const QFileInfoList list = QDir(exports).entryInfoList(QDir::Files, QDir::Time);
        return list.isEmpty() ? QString() : list.first().filePath();
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(_server.start());
        QVERIFY(_operator.signIn(_server.baseUrl()));
        _api = _operator.api.get();
    }

    // Qt Test calls this after each test function and each data row, failed ones included, so a
    // fault with no count or one not yet used up can't reach the next test.
    void cleanup() {
        _server.clearFaults();
        _server.configure({{"export_failure", false}});
    }

    void wholeExportLandsInDownloads() {
        Run run(*_api);
        QVERIFY(run.runToEnd());
        const QStringList saved = files(run.downloads());
        QCOMPARE(saved.size(), 1);
        const QString path = QDir(run.downloads()).filePath(saved.first());
        QCOMPARE(read(path), read(serverFile()));
        // Accepts lengths strictly between 9 and 11 seconds.
        QVERIFY(qAbs(h264Seconds(path) - 10.0) < 1.0);
        QCOMPARE(run.bytes, quint64(QFileInfo(path).size()));
        QVERIFY(files(run.temporary()).isEmpty());

        // The text shown to the user names the folder only as "Downloads", while the `path`
        // metadata below carries the full native path.
        const QString display = QStringLiteral("Downloads") + QDir::separator() + saved.first();
        QCOMPARE(run.exporter->progress(), 100);
        QCOMPARE(run.exporter->statusText(), QStringLiteral("Đã lưu: ") + display);
        QCOMPARE(run.messages.last(), QStringLiteral("Đã lưu video: ") + display);
        QCOMPARE(run.events.size(), 1);
        const LogReport& event = run.events.first();
        QCOMPARE(event.action, QStringLiteral("download_file_saved"));
        QCOMPARE(event.cameraId, std::optional<qint64>(camera));
        QCOMPARE(event.metadata.value(QStringLiteral("display_path")).toString(), display);
        QCOMPARE(event.metadata.value(QStringLiteral("mime_type")).toString(), QStringLiteral("video/mp4"));
        QCOMPARE(event.metadata.value(QStringLiteral("path")).toString(), QDir::toNativeSeparators(path));
        // The last logged request is the one this run made. Its body is logged as text, so it is
        // parsed a second time here.
        const auto starts = _server.requestsTo("/api/mobile/download/start/");
        const auto body = nlohmann::json::parse(starts.back()["body"].get<std::string>());
        // Times go out with milliseconds and no zone suffix, as the server gets the wall-clock
        // time unchanged.
        QCOMPARE(QString::fromStdString(body["start_time"]), QStringLiteral("2025-03-05T08:00:00.000"));
        QCOMPARE(QString::fromStdString(body["end_time"]), QStringLiteral("2025-03-05T08:00:09.999"));
    }

    // Only a whole 2xx body reaches the file, and each answer starts it afresh.
    void fileFetchWritesOnlyWholeSuccessfulBodies() {
        Run run(*_api);
        QVERIFY(run.runToEnd());
        // The full export above is only there to obtain an id whose file the server already has;
        // the id must outlive the end of the export.
        const QString id = *run.exporter->exportId();
        const QString path = run.root.filePath(QStringLiteral("fetched.mp4"));
        // `downloadFile` returns an error text, or an empty string on success.
        QCOMPARE(QCoro::waitFor(_api->downloadFile(QStringLiteral("no-such-export"), path, {})),
                 QStringLiteral("Video chưa sẵn sàng hoặc không tồn tại"));
        QVERIFY(!QFileInfo::exists(path));
        QCOMPARE(QCoro::waitFor(_api->downloadFile(id, path, {})), QString());
        // The second fetch goes to the same path: if it appended, the file would be twice as long
        // and the comparison below would fail.
        QCOMPARE(QCoro::waitFor(_api->downloadFile(id, path, {})), QString());
        QCOMPARE(read(path), read(serverFile()));
        _server.addFault({{"path", "/api/mobile/download/file/"}, {"cut_after_bytes", 4000}, {"count", 1}});
        QVERIFY(!QCoro::waitFor(_api->downloadFile(id, path, {})).isEmpty());
    }

    // An empty `text` means that the wording is not pinned down; that row still needs the status
    // text and the single message to agree.
    void failuresEndTheExport_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("text");
        QTest::newRow("the export fails on the server") << QStringLiteral("failure") << QString();
        QTest::newRow("start refused") << QStringLiteral("start") << QStringLiteral("bảo trì");
        QTest::newRow("status answered with no JSON")
            << QStringLiteral("status") << QStringLiteral("Không thể kiểm tra trạng thái tải");
    }
    void failuresEndTheExport() {
        QFETCH(QString, setup);
        QFETCH(QString, text);
        if (setup == QStringLiteral("failure"))
            _server.configure({{"export_failure", true}});
        else if (setup == QStringLiteral("start"))
            _server.addFault({{"path", "/api/mobile/download/start/"},
                              {"status", 503},
                              {"body", {{"success", false}, {"error", "bảo trì"}}}});
        else
            _server.addFault({{"path", "/api/mobile/download/status/"}, {"status", 502}, {"body", "<html>"}});
        Run run(*_api);
        QVERIFY(run.runToEnd());
        QVERIFY(!run.exporter->isPolling());
        QCOMPARE(run.messages.size(), 1);
        QVERIFY(run.messageErrors.first());
        QCOMPARE(run.messages.first(), run.exporter->statusText());
        if (!text.isEmpty())
            QCOMPARE(run.exporter->statusText(), text);
        // A failure before the file is fetched reports no event, unlike a broken fetch, which
        // reports `download_save_error`.
        QVERIFY(run.events.isEmpty());
        QVERIFY(files(run.downloads()).isEmpty());
    }

    // A status that never changes is asked for every second, with its
    // progress held to 0..100, until the export's owner goes.
    void processingIsPolledUntilTheOwnerGoes() {
        // The order of the two faults matters: this one answers the first two polls with -5, then
        // its count is used up and the next one answers with 150.
        _server.addFault(
            {{"path", "/api/mobile/download/status/"},
             {"status", 200},
             {"body", {{"success", true}, {"data", {{"status", "processing"}, {"progress", -5}}}}},
             {"count", 2}});
        _server.addFault(
            {{"path", "/api/mobile/download/status/"},
             {"status", 200},
             {"body", {{"success", true}, {"data", {{"status", "processing"}, {"progress", 150}}}}}});
        Run run(*_api);
        // The server's request log carries over from earlier tests, so only the growth from here
        // on counts.
        const size_t before = _server.requestsTo("/api/mobile/download/status/").size();
        run.exporter->start(camera, start, end);
        QTest::qWait(3500);
        const size_t polls = _server.requestsTo("/api/mobile/download/status/").size() - before;
        // In 3.5 s, polls at 0, 1, 2 and 3 s make four, or three if the first comes after a
        // second; five leaves some slack. The third is the first to see 150.
        QVERIFY2(polls >= 3 && polls <= 5, qPrintable(QString::number(polls)));
        QVERIFY(run.exporter->isRunning());
        // Both -5 answers become 0 and are recorded once; 150 becomes 100.
        QCOMPARE(run.progress, (QList<int>{0, 100}));
        run.exporter.reset();
        // Longer than one polling interval, so a timer that outlived the exporter would show up as
        // an extra request.
        QTest::qWait(1500);
        QCOMPARE(_server.requestsTo("/api/mobile/download/status/").size() - before, polls);
    }

    void brokenFetchLeavesNothing() {
        // With a count of 1, a second fetch would get the whole file, so the test also shows that
        // a cut transfer ends the export.
        _server.addFault({{"path", "/api/mobile/download/file/"}, {"cut_after_bytes", 4000}, {"count", 1}});
        Run run(*_api);
        QVERIFY(run.runToEnd());
        QVERIFY(files(run.downloads()).isEmpty());
        QVERIFY(files(run.temporary()).isEmpty());
        QCOMPARE(run.exporter->statusText(), QStringLiteral("Không lưu được file video"));
        // The message adds a reason after the colon, which may vary, so only its start is
        // compared; the status text has no reason.
        QVERIFY(run.messages.last().startsWith(QStringLiteral("Không lưu được file video: ")));
        QCOMPARE(run.events.size(), 1);
        QCOMPARE(run.events.first().action, QStringLiteral("download_save_error"));
        QVERIFY(run.events.first().error);
    }

    // The token runs out while the file request waits on the server: the
    // refused answer must not end up in front of the video, and a name held
    // by a link to nowhere is not used.
    void tokensExpiringDuringTheFetch() {
        // The first export only finds out which file name this camera and time span give, so that
        // the second can meet that name already taken.
        Run first(*_api);
        QVERIFY(first.runToEnd());
        const QString name = files(first.downloads()).value(0);
        QVERIFY(!name.isEmpty());

        Run run(*_api);
        // An existence check follows the link and says no for a missing target, so such a check
        // alone would take the name as free.
        QVERIFY(
            QFile::link(run.root.filePath(QStringLiteral("nowhere")), QDir(run.downloads()).filePath(name)));
        _server.addFault({{"path", "/api/mobile/download/file/"}, {"delay_ms", 1000}, {"count", 1}});
        // The tokens expire 300 ms into a request held for 1000 ms, while it is still waiting. The
        // timer's lambda captures only the test object, so it does not depend on the exporter.
        QObject::connect(run.exporter.get(), &VideoExport::changed, run.exporter.get(), [&] {
            if (run.exporter->statusText() == QStringLiteral("Đang lưu file video..."))
                QTimer::singleShot(300, [this] { _server.expireTokens(); });
        });
        const size_t refreshes = _server.requestsTo("/api/mobile/refresh/").size();
        QVERIFY(run.runToEnd());
        QVERIFY(_server.requestsTo("/api/mobile/refresh/").size() > refreshes);
        // The number goes before the last suffix: `a.mp4` becomes `a-1.mp4`.
        const QString saved = QDir(run.downloads())
                                  .filePath(QFileInfo(name).completeBaseName() + QStringLiteral("-1.") +
                                            QFileInfo(name).suffix());
        QVERIFY2(QFileInfo::exists(saved), qPrintable(files(run.downloads()).join(QLatin1Char(' '))));
        QCOMPARE(read(saved), read(serverFile()));
        QVERIFY(QFileInfo(QDir(run.downloads()).filePath(name)).isSymLink());
    }

    // A large file is copied while the event loop goes on: a 5 ms timer sees
    // the hidden partial file in Downloads, which a copy on this thread would
    // create and rename within one call. An exporter gone during the copy
    // says and reports nothing more; the copy ends and the temporary file
    // goes all the same.
    void largeFileIsSavedWhileTheLoopRuns_data() {
        QTest::addColumn<bool>("ownerStays");
        QTest::newRow("the exporter stays") << true;
        QTest::newRow("the exporter goes during the copy") << false;
    }
    void largeFileIsSavedWhileTheLoopRuns() {
        QFETCH(bool, ownerStays);
        // 256 << 20 is 268,435,456 bytes.
        const qint64 large = qint64(256) << 20;
        // Time to make the server's file large before it is sent: zeros after
        // the video, without a write on the server's side.
        _server.addFault({{"path", "/api/mobile/download/file/"}, {"delay_ms", 1000}, {"count", 1}});
        Run run(*_api);
        bool grown = false;
        QObject::connect(run.exporter.get(), &VideoExport::changed, run.exporter.get(), [&] {
            // Grows the file once, in the window the delay leaves open; a failed resize leaves
            // `grown` false, so the next `changed` tries again.
            if (!grown && run.exporter->statusText() == QStringLiteral("Đang lưu file video...")) {
                QFile file(serverFile());
                grown = file.resize(large);
            }
        });
        bool partialSeen = false;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] {
            const QStringList present = files(run.downloads());
            if (!present.filter(QStringLiteral(".part")).isEmpty()) {
                partialSeen = true;
                // Deleted from the timer's callback, not from one of the exporter's own signals.
                // Later ticks may reset the empty pointer again without effect.
                if (!ownerStays)
                    run.exporter.reset();
            }
        });
        look.start(5);
        run.exporter->start(camera, start, end);
        // Waits for the final state as a whole: one finished file, no temporary file and no
        // running exporter. In the second row the exporter is null, so only the folders tell when
        // the copy has ended.
        QVERIFY(QTest::qWaitFor(
            [&] {
                const QStringList present = files(run.downloads());
                return present.size() == 1 && !present.first().endsWith(QStringLiteral(".part")) &&
                       files(run.temporary()).isEmpty() && (!run.exporter || !run.exporter->isRunning());
            },
            60000));
        QVERIFY(grown);
        QVERIFY(partialSeen);
        const QString saved = QDir(run.downloads()).filePath(files(run.downloads()).first());
        QCOMPARE(QFileInfo(saved).size(), large);
        QFile savedFile(saved);
        QFile served(serverFile());
        QVERIFY(savedFile.open(QIODevice::ReadOnly) && served.open(QIODevice::ReadOnly));
        // Compares the first 65,536 bytes only; the size check above covers the length of the rest
        // without reading 256 MiB twice.
        QCOMPARE(savedFile.read(1 << 16), served.read(1 << 16));
        if (ownerStays) {
            QCOMPARE(run.exporter->progress(), 100);
            QVERIFY(run.messages.last().startsWith(QStringLiteral("Đã lưu video: ")));
            QCOMPARE(run.events.size(), 1);
            QCOMPARE(run.events.first().action, QStringLiteral("download_file_saved"));
        } else {
            // Gives late calls time to arrive; the lists in `run` are still alive and would record
            // them.
            QTest::qWait(100);
            QVERIFY(run.messages.isEmpty());
            QVERIFY(run.events.isEmpty());
        }
    }
};

// Provides an event loop without a GUI, which the timers and waits need, so no display is
// required.
QTEST_GUILESS_MAIN(TestExportIntegration)
#include "tst_export_integration.moc"
