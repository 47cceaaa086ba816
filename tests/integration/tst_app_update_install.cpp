// Installing an update from kalvor-vodsim's test installers over https: the
// signed one runs, everything else is deleted and never started.

#include "core/app_update/app_update.h"
#include "core/app_update/ed25519_installer_check.h"
#include "core/app_update/installer_check.h"
#include "platform/url_launcher.h"
#include "temp_folders.h"
#include "vodsim_server.h"

#include <QCoroTask>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Starts programs for real and remembers what it was asked.
class RecordingLauncher final : public UrlLauncher {
public:
    QStringList started;
    QList<QUrl> opened;
    bool openUrl(const QUrl& url) override {
        // Nothing is opened for real, but the URL is kept, so a refused install that falls back to
        // opening a link shows up in `opened`.
        opened << url;
        return false;
    }
    bool startDetached(const QString& program, const QStringList& arguments) override {
        started << program;
        // The program must really run, because the tests look for the marker file it writes. It is
        // detached, so true only means it was started, not that it has finished.
        return QProcess::startDetached(program, arguments);
    }
};

// Runs one install to its end.
bool installNow(AppUpdate& update, const QUrl& link) {
    std::optional<bool> result;
    auto run = [&]() -> QCoro::Task<> { result = co_await update.downloadAndOpenInstaller(link); };
    run();
    // The wait runs the event loop, which the download needs to move on. False from here means no
    // answer within 20 s, so callers see the same value as for a refusal.
    if (!QTest::qWaitFor([&] { return result.has_value(); }, 20000))
        return false;
    return *result;
}

} // namespace

// The simulator, the home folder and the marker path last for the whole run, while `init` replaces
// the folders and the launcher before each test or data row. Updaters share those two, so a test
// must build its own after `init`.
class TestAppUpdateInstall : public QObject {
    Q_OBJECT
    VodSimServer sim;
    QTemporaryDir home;
    std::shared_ptr<TempFolders> folders;
    std::shared_ptr<RecordingLauncher> launcher;
    QString marker;

    std::unique_ptr<AppUpdate> updater(std::shared_ptr<InstallerCheck> check = InstallerCheck::forThisBuild(),
                                       std::chrono::milliseconds silence = std::chrono::seconds(30)) {
        AppUpdate::Options options;
        options.timeouts.receive = silence;
        // The simulator's https is accepted on the strength of this certificate, so the server has
        // to be started before an updater is built.
        options.trustedCertificates = QSslCertificate::fromPath(sim.tlsCertPath(), QSsl::Pem);
        return std::make_unique<AppUpdate>(folders, launcher, std::move(check), options);
    }
    QUrl installer(const QString& name) const { return QUrl(sim.installersUrl() + QLatin1Char('/') + name); }
    // Whatever is left of downloads in the temporary folder.
    QStringList leftFiles() const {
        QStringList files;
        // The search goes into subfolders because an installer is saved in a folder of its own
        // below the temporary one. Only files count; an empty folder left behind is not reported.
        QDirIterator it(folders->temporary(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        return files;
    }
    int downloadsOf(const std::string& name) { return int(sim.requestsTo("/installers/" + name).size()); }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(sim.start());
        QVERIFY(QSslCertificate::fromPath(sim.tlsCertPath(), QSsl::Pem).size() == 1);
        // Skipping here skips every test in the class, since without a key even the signed
        // installer would be refused.
        if (!InstallerCheck::forThisBuild()->canVerify())
            QSKIP("this build trusts no installer key (configure with a preset)");
        marker = home.filePath(QStringLiteral("installer-ran"));
        // Started installers inherit this process's environment, so the variable must be set
        // before the first launch.
        qputenv("KALVOR_INSTALLER_MARKER", QFile::encodeName(marker));
    }

    void init() {
        sim.reset();
        // Each data row gets a separate folder, such as "refused-unsigned". A test without data
        // has an empty tag and gets its name with a trailing dash.
        const QString run = QStringLiteral("%1-%2").arg(QLatin1String(QTest::currentTestFunction()),
                                                        QLatin1String(QTest::currentDataTag()));
        folders = std::make_shared<TempFolders>(home.filePath(run));
        launcher = std::make_shared<RecordingLauncher>();
        // All tests share one marker path, so a file left by an earlier install would look like a
        // run in this one.
        QFile::remove(marker);
    }

    void signedInstallerRunsFromItsOwnFolder() {
        auto update = updater();
        QVERIFY(installNow(*update, installer(QStringLiteral("kalvor-setup.exe"))));
        QCOMPARE(launcher->started.size(), 1);
        const QString started = launcher->started.first();
        QCOMPARE(QFileInfo(started).fileName(), QStringLiteral("kalvor-setup.exe"));
        // Going up twice must end at the temporary folder: T/x/kalvor-setup.exe gives T/x, then T.
        // An installer saved straight into T would fail.
        QCOMPARE(QFileInfo(QFileInfo(started).absolutePath()).absolutePath(),
                 QDir(folders->temporary()).absolutePath());
        QTRY_VERIFY(QFile::exists(marker));
        QFile ran(marker);
        QVERIFY(ran.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromLocal8Bit(ran.readAll()).trimmed(), started);
    }

    void refused_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("trustsAKey");
        QTest::addColumn<bool>("downloads"); // whether the installer is fetched at all
        QTest::newRow("unsigned") << QStringLiteral("kalvor-setup-unsigned.exe") << true << true;
        QTest::newRow("tampered") << QStringLiteral("kalvor-setup-tampered.exe") << true << true;
        // "http:" is only a tag for `refused`, which cuts off its five characters and puts the
        // rest behind the simulator's plain http address.
        QTest::newRow("http link") << QStringLiteral("http:kalvor-setup.exe") << true << false;
        QTest::newRow("redirect to http")
            << QStringLiteral("redirect-http/kalvor-setup.exe") << true << false;
        // With an empty key the refusal must come before any download, unlike the unsigned and
        // tampered rows, which are fetched first and then deleted.
        QTest::newRow("no key in the build") << QStringLiteral("kalvor-setup.exe") << false << false;
    }
    void refused() {
        QFETCH(QString, link);
        QFETCH(bool, trustsAKey);
        QFETCH(bool, downloads);
        auto update = trustsAKey ? updater() : updater(std::make_shared<Ed25519InstallerCheck>(QByteArray()));
        const QUrl url = link.startsWith(QStringLiteral("http:"))
                             ? QUrl(sim.httpInstallersUrl() + QLatin1Char('/') + link.mid(5))
                             : installer(link);
        QVERIFY(!installNow(*update, url));
        QVERIFY(launcher->started.isEmpty());
        QVERIFY(launcher->opened.isEmpty());
        QCOMPARE(leftFiles(), QStringList());
        // Folders are dropped, so "redirect-http/kalvor-setup.exe" counts requests for the
        // redirect's target, not for the redirecting path itself.
        const std::string name = QFileInfo(link).fileName().toStdString();
        QCOMPARE(downloadsOf(name) > 0, downloads);
        // A detached program needs a moment to write its marker; checking at once could miss one
        // that was wrongly started.
        QTest::qWait(300);
        QVERIFY(!QFile::exists(marker));
    }

    void redirectWithinHttpsIsFollowed() {
        auto update = updater();
        QVERIFY(installNow(*update, installer(QStringLiteral("redirect/kalvor-setup.exe"))));
        QCOMPARE(launcher->started.size(), 1);
        QTRY_VERIFY(QFile::exists(marker));
    }

    void silentServerEndsTheDownload() {
        sim.addFault({{"path", "/installers/kalvor-setup.exe"}, {"delay_ms", 4000}});
        // Without the limit the answer would come after 4 s and install.
        auto update = updater(InstallerCheck::forThisBuild(), std::chrono::seconds(1));
        // The 4 s delay is well inside the 20 s wait of `installNow`, so an ignored limit would
        // return true here rather than pass as a timeout.
        QVERIFY(!installNow(*update, installer(QStringLiteral("kalvor-setup.exe"))));
        QVERIFY(launcher->started.isEmpty());
        QCOMPARE(leftFiles(), QStringList());
    }

    void installsRunOneAtATime() {
        // The first download is slow; a second press on the same link and a
        // third install of another link must wait for it, never write beside it.
        sim.addFault({{"path", "/installers/kalvor-setup.exe"}, {"delay_ms", 600}, {"count", 1}});
        auto update = updater();
        std::optional<bool> first, again, other;
        // `link` is taken by value so that the coroutine keeps its own copy; the temporary URLs
        // passed below are gone once each call returns.
        auto run = [&](std::optional<bool>& into, QUrl link) -> QCoro::Task<> {
            into = co_await update->downloadAndOpenInstaller(link);
        };
        // Each call runs until its first suspension and then returns, so all three installs are
        // pending before the event loop delivers any answer.
        run(first, installer(QStringLiteral("kalvor-setup.exe")));
        run(again, installer(QStringLiteral("kalvor-setup.exe")));
        run(other, installer(QStringLiteral("kalvor-setup-tampered.exe")));
        // This asks only whether each result has arrived; the values are checked afterwards.
        QTRY_VERIFY_WITH_TIMEOUT(first && again && other, 20000);
        QVERIFY(*first);
        QVERIFY(*again); // the same installer's result, not a second download
        QVERIFY(!*other);
        QCOMPARE(downloadsOf("kalvor-setup.exe"), 1);
        QCOMPARE(launcher->started.size(), 1);
        // The other link was fetched only once the first install had ended.
        const auto log = sim.requests();
        // The last signature request is compared with the first tampered one, the strictest
        // reading of the order. A log of installer, signature, tampered gives 1 and 2 and passes;
        // -1 means never requested.
        int setupSignature = -1, tampered = -1;
        for (int i = 0; i < int(log.size()); ++i) {
            const std::string path = log[i].value("path", "");
            if (path == "/installers/kalvor-setup.exe.sig")
                setupSignature = i;
            if (path == "/installers/kalvor-setup-tampered.exe" && tampered < 0)
                tampered = i;
        }
        QVERIFY(setupSignature >= 0 && tampered > setupSignature);
    }
};

QTEST_GUILESS_MAIN(TestAppUpdateInstall)
#include "tst_app_update_install.moc"
