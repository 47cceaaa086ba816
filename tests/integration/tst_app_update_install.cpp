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

#include <stop_token>

using nlohmann::json;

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

// Bytes in the files under `folder`.
qint64 bytesUnder(const QString& folder) {
    qint64 total = 0;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        total += QFileInfo(it.next()).size();
    return total;
}

using Outcome = std::shared_ptr<std::optional<InstallOutcome>>;

// Starts one install. Its outcome lands in what this returns, which the
// install keeps alive for as long as it runs, also past a failed test.
Outcome startInstall(AppUpdate& update, QUrl link, std::stop_token stop = {}) {
    auto outcome = std::make_shared<std::optional<InstallOutcome>>();
    [](AppUpdate& u, QUrl l, std::stop_token s, Outcome into) -> QCoro::Task<> {
        *into = co_await u.downloadAndOpenInstaller(std::move(l), std::move(s));
    }(update, std::move(link), std::move(stop), outcome);
    return outcome;
}

// Waits a generous while for one install to end. None when it did not, or
// when its download grew past `diskLimit`: then it is stopped, so that a
// download that would not end fills no disk.
std::optional<InstallOutcome> installNow(AppUpdate& update, const QUrl& link, const QString& folder,
                                         qint64 diskLimit = qint64(64) << 20) {
    std::stop_source stop;
    const Outcome outcome = startInstall(update, link, stop.get_token());
    const bool ended = QTest::qWaitFor([&] { return *outcome || bytesUnder(folder) > diskLimit; }, 60000);
    if (ended && *outcome)
        return *outcome;
    stop.request_stop();
    return std::nullopt;
}

} // namespace

class TestAppUpdateInstall : public QObject {
    Q_OBJECT
    VodSimServer sim;
    QTemporaryDir home;
    std::shared_ptr<TempFolders> folders;
    std::shared_ptr<RecordingLauncher> launcher;
    QString marker;

    std::unique_ptr<AppUpdate> updater(std::shared_ptr<InstallerCheck> check = InstallerCheck::forThisBuild(),
                                       AppUpdate::Options options = {}) {
        options.trustedCertificates = QSslCertificate::fromPath(sim.tlsCertPath(), QSsl::Pem);
        return std::make_unique<AppUpdate>(folders, launcher, std::move(check), options);
    }
    std::optional<InstallOutcome> installNow(AppUpdate& update, const QUrl& link) {
        return ::installNow(update, link, folders->temporary());
    }
    QUrl installer(const QString& name) const { return QUrl(sim.installersUrl() + QLatin1Char('/') + name); }
    // Whatever is left of downloads in the temporary folder.
    QStringList leftFiles() const {
        QStringList files;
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
        QCOMPARE(installNow(*update, installer(QStringLiteral("kalvor-setup.exe"))), InstallOutcome::Started);
        QCOMPARE(launcher->started.size(), 1);
        const QString started = launcher->started.first();
        QCOMPARE(QFileInfo(started).fileName(), QStringLiteral("kalvor-setup.exe"));
        QCOMPARE(QFileInfo(QFileInfo(started).absolutePath()).absolutePath(),
                 QDir(folders->temporary()).absolutePath());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 30000);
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
        QTest::newRow("http link") << QStringLiteral("http:kalvor-setup.exe") << true << false;
        QTest::newRow("redirect to http")
            << QStringLiteral("redirect-http/kalvor-setup.exe") << true << false;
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
        QCOMPARE(installNow(*update, url), InstallOutcome::Failed);
        // The launcher is the only way to start it: nothing ran.
        QVERIFY(launcher->started.isEmpty());
        QVERIFY(launcher->opened.isEmpty());
        QCOMPARE(leftFiles(), QStringList());
        const std::string name = QFileInfo(link).fileName().toStdString();
        QCOMPARE(downloadsOf(name) > 0, downloads);
    }

    void redirectWithinHttpsIsFollowed() {
        auto update = updater();
        QCOMPARE(installNow(*update, installer(QStringLiteral("redirect/kalvor-setup.exe"))),
                 InstallOutcome::Started);
        QCOMPARE(launcher->started.size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 30000);
    }

    void silentServerEndsTheDownload() {
        // Far longer than the silence allowed; the next test's reset ends it.
        sim.addFault({{"path", "/installers/kalvor-setup.exe"}, {"delay_ms", 120000}});
        AppUpdate::Options options;
        options.timeouts.receive = std::chrono::seconds(1);
        auto update = updater(InstallerCheck::forThisBuild(), options);
        QCOMPARE(installNow(*update, installer(QStringLiteral("kalvor-setup.exe"))), InstallOutcome::Failed);
        QVERIFY(launcher->started.isEmpty());
        QCOMPARE(leftFiles(), QStringList());
    }

    // Servers that would keep a download going for ever, or fill the disk:
    // each is cut off by one of the limits, small here where the default
    // would make the test wait for minutes.
    void downloadLimits_data() {
        QTest::addColumn<QString>("faultJson");
        QTest::addColumn<int>("overallMs");      // 0: the default
        QTest::addColumn<int>("installerLimit"); // bytes, 0: the default
        const std::string setup = "/installers/kalvor-setup.exe", sig = setup + ".sig";
        auto rule = [](const json& j) { return QString::fromStdString(j.dump()); };
        QTest::newRow("installer trickles for ever")
            << rule({{"path", setup}, {"endless", true}, {"trickle_ms", 50}}) << 2000 << 0;
        QTest::newRow("installer never ends") << rule({{"path", setup}, {"endless", true}}) << 0 << (1 << 20);
        QTest::newRow("installer announced past the default cap")
            << rule({{"path", setup}, {"body_bytes", qint64(1) << 30}}) << 0 << 0;
        // Trickled, so that reading the rest would take for ever: refused by
        // its announced length, before any of it is read.
        QTest::newRow("10 MB signature")
            << rule({{"path", sig}, {"body_bytes", 10 << 20}, {"trickle_ms", 50}}) << 0 << 0;
        QTest::newRow("signature never ends")
            << rule({{"path", sig}, {"endless", true}, {"trickle_ms", 10}}) << 0 << 0;
    }
    void downloadLimits() {
        QFETCH(QString, faultJson);
        QFETCH(int, overallMs);
        QFETCH(int, installerLimit);
        sim.addFault(json::parse(faultJson.toStdString()));
        AppUpdate::Options options;
        if (overallMs > 0)
            options.timeouts.overall = std::chrono::milliseconds(overallMs);
        if (installerLimit > 0)
            options.maxInstallerBytes = installerLimit;
        auto update = updater(InstallerCheck::forThisBuild(), options);
        QCOMPARE(installNow(*update, installer(QStringLiteral("kalvor-setup.exe"))), InstallOutcome::Failed);
        QVERIFY(launcher->started.isEmpty());
        QCOMPARE(leftFiles(), QStringList());
    }

    void limitsDefaultToTenMinutesAndHalfAGigabyte() {
        const AppUpdate::Options defaults;
        QCOMPARE(defaults.timeouts.overall,
                 std::optional<std::chrono::milliseconds>(std::chrono::minutes(10)));
        QCOMPARE(defaults.maxInstallerBytes, qint64(512) << 20);
        QCOMPARE(defaults.maxSignatureBytes, 64);
    }

    void stoppedInstallEndsItsDownloadAndStartsNothing() {
        sim.addFault(
            {{"path", "/installers/kalvor-setup.exe"}, {"endless", true}, {"trickle_ms", 50}, {"count", 1}});
        auto update = updater();
        std::stop_source stop;
        const Outcome stopped =
            startInstall(*update, installer(QStringLiteral("kalvor-setup.exe")), stop.get_token());
        const Outcome next = startInstall(*update, installer(QStringLiteral("redirect/kalvor-setup.exe")));
        QTRY_VERIFY_WITH_TIMEOUT(!sim.requestsTo("/installers/kalvor-setup.exe").empty(), 30000);
        stop.request_stop();
        // The next install waits for none of the endless download.
        QTRY_VERIFY_WITH_TIMEOUT(*stopped && *next, 60000);
        QCOMPARE(**stopped, InstallOutcome::Cancelled);
        QCOMPARE(**next, InstallOutcome::Started);
        QCOMPARE(launcher->started.size(), 1);
    }

    void installsRunOneAtATime() {
        // The first download is slow; a second press on the same link and a
        // third install of another link must wait for it, never write beside it.
        sim.addFault({{"path", "/installers/kalvor-setup.exe"}, {"delay_ms", 600}, {"count", 1}});
        auto update = updater();
        const Outcome first = startInstall(*update, installer(QStringLiteral("kalvor-setup.exe")));
        const Outcome again = startInstall(*update, installer(QStringLiteral("kalvor-setup.exe")));
        const Outcome other = startInstall(*update, installer(QStringLiteral("kalvor-setup-tampered.exe")));
        QTRY_VERIFY_WITH_TIMEOUT(*first && *again && *other, 60000);
        QCOMPARE(**first, InstallOutcome::Started);
        QCOMPARE(**again, InstallOutcome::Started); // the same installer's result, not a second download
        QCOMPARE(**other, InstallOutcome::Failed);
        QCOMPARE(downloadsOf("kalvor-setup.exe"), 1);
        QCOMPARE(launcher->started.size(), 1);
        // The other link was fetched only once the first install had ended.
        const auto log = sim.requests();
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
