// The update gate and the sidebars' manual checks against kalvor-vodsim's
// version answers, with an installer that only records what it was asked.

#include "app.h"
#include "controlled_auth.h"
#include "controlled_cameras.h"
#include "core/api/api_client.h"
#include "core/app_update/app_update.h"
#include "core/app_update/installer_check.h"
#include "core/providers/app_container.h"
#include "core/stats/app_stats_notifier.h"
#include "core/util/latch.h"
#include "fake_vid_relay.h"
#include "fake_window_manager.h"
#include "features/live/live_screen.h"
#include "features/playback/playback_screen.h"
#include "features/update/app_update_gate.h"
#include "features/update/update_prompt.h"
#include "platform/window_routines.h"
#include "quiet_sampler.h"
#include "temp_folders.h"
#include "ui/widgets/gradient_button.h"
#include "ui/widgets/snack_bar.h"
#include "vodsim_server.h"

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using nlohmann::json;

namespace {

// Used both to aim faults and to count checks, so it has to equal the path the client really
// requests.
const std::string versionPath = "/api/mobile/app-version/";
// Only ever recorded or compared: tests that really download use the simulator's own installer
// addresses instead.
const QString installerLink = QStringLiteral("https://downloads.example/kalvor/Setup.exe");

// Counts every attempt to open or run something and reports failure, which lets a test prove that
// a refused installer never got as far as being launched.
class NoLaunch final : public UrlLauncher {
public:
    int calls = 0;
    bool openUrl(const QUrl&) override { return ++calls, false; }
    bool startDetached(const QString&, const QStringList&) override { return ++calls, false; }
};

// Says every installer started, and runs none.
class PretendLaunch final : public UrlLauncher {
public:
    // Keeps the program paths and drops the arguments; the size of the list is the number of
    // launches.
    QStringList started;
    bool openUrl(const QUrl&) override { return false; }
    bool startDetached(const QString& program, const QStringList&) override {
        return started << program, true;
    }
};

// Records each install; holds it until released when asked to.
class RecordingInstaller final : public InstallerOpener {
public:
    QList<QUrl> links;
    InstallOutcome outcome = InstallOutcome::Started;
    // Read when an install begins, so it must be set before the click or the manual check that
    // starts it.
    bool hold = false;
    // A copy of the token shares its stop state, so a test can still ask it after the prompt that
    // started the install has gone.
    std::stop_token stop; // of the last install
    std::unique_ptr<Latch> released = std::make_unique<Latch>();

    // The link and token are stored before the wait, so a test can inspect them while the install
    // is held. A stop request does not end the wait; only the latch does. The outcome is read
    // after the release.
    QCoro::Task<InstallOutcome> openUri(QUrl url, std::stop_token stopToken) override {
        links << url;
        stop = stopToken;
        if (hold)
            co_await released->wait();
        co_return outcome;
    }
};

// Builds the server's version answer. The flags are independent of the version numbers:
// answer(false, false, link) still names 1.0.4+5 as latest but offers nothing. A missing url
// becomes JSON null, not an empty text.
json answer(bool available, bool required, std::optional<QString> url,
            const std::string& latest = "1.0.4+5") {
    return {{"current_version", "1.0.3+4"},
            {"latest_version", latest},
            {"update_available", available},
            {"update_required", required},
            {"download_url", url ? json(url->toStdString()) : json(nullptr)},
            {"message", ""}};
}

// One test's application around the shared simulator. The gate and the screens get their services
// from the container, and the test steers them through auth, installer and offer().
struct Fixture {
    VodSimServer& sim;
    FakeWindowManager window;
    WindowRoutines routines{window, [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; }};
    FakeVidRelay bridge;
    ControlledAuth* auth = nullptr;
    std::shared_ptr<RecordingInstaller> installer = std::make_shared<RecordingInstaller>();
    // What the container hands out; replaceable until first asked for.
    std::shared_ptr<InstallerOpener> opener = installer;
    // Declared after everything its overrides capture, so it is destroyed before the bridge and
    // the installer.
    std::unique_ptr<AppContainer> container;

    explicit Fixture(VodSimServer& server)
        : sim(server) {
        // The simulator process outlives each test, and the exact counts taken from checks() hold
        // only if an earlier test's requests and faults are gone.
        sim.reset();
        AppContainer::Overrides o;
        o.api = [this](AppContainer&) {
            return new ApiClient(ApiClient::Dependencies{nullptr, {}, nullptr, sim.baseUrl()});
        };
        o.auth = [this](AppContainer& c) {
            return auth = new ControlledAuth(*c.apiClientProvider(), nullptr);
        };
        o.cameras = [](AppContainer&) { return new ControlledCameras; };
        o.stats = [](AppContainer&) { return new AppStatsNotifier(std::make_unique<QuietSampler>()); };
        o.vidRelay = [this](QString*) -> VidRelayApi* { return &bridge; };
        // Reads the member when the container asks, not when the override is registered; that is
        // what lets installFromTheSimulator replace the installer after construction.
        o.installer = [this](AppContainer&) { return opener; };
        container = std::make_unique<AppContainer>(PlatformServices{}, o);
        // Runs the auth override now, so that auth can be used as soon as the fixture exists.
        container->authProvider();
    }

    // The real updater on the simulator's installers, in place of the recording one.
    void installFromTheSimulator(const QString& home, std::shared_ptr<UrlLauncher> launcher,
                                 AppUpdate::Options options = {}) {
        // The simulator's installer address uses a self-signed certificate, so the downloader has
        // to be given it as trusted. Other options, such as timeouts, stay as the caller set them.
        options.trustedCertificates = QSslCertificate::fromPath(sim.tlsCertPath(), QSsl::Pem);
        opener = std::make_shared<AppUpdate>(std::make_shared<TempFolders>(home), std::move(launcher),
                                             InstallerCheck::forThisBuild(), options);
    }
    // Changes what the server answers from the next check on; a prompt already shown keeps the
    // answer it was built from.
    void offer(const json& data) { sim.configure({{"app_version", data}}); }
    // Counts requests that reached the server, including ones a fault delays, so a check can be
    // counted while its answer is still pending.
    int checks() { return int(sim.requestsTo(versionPath).size()); }
    ScreenContext context() { return ScreenContext{*container, routines}; }
    // Sets only the bridge; the context's other callbacks keep their defaults, as these tests open
    // no camera.
    CameraContext cameras() {
        CameraContext c;
        c.bridge = [this](QString*) -> VidRelayApi* { return &bridge; };
        return c;
    }
};

// A gate over a screen with one button, shown at a fixed size.
struct GateOnScreen {
    // Built after the fixture and so destroyed before it, which keeps the container alive for as
    // long as the gate uses it.
    AppUpdateGate gate;
    QPushButton* underneath = new QPushButton(QStringLiteral("underneath"));

    explicit GateOnScreen(Fixture& f)
        : gate(*f.container) {
        gate.setChild(underneath);
        gate.resize(1000, 700);
        gate.show();
    }
    // Dereferences the label without a check, so call it only once the prompt is up and its labels
    // exist.
    QString text(const char* name) const { return gate.findChild<QLabel*>(QLatin1String(name))->text(); }
    QPushButton* button(const char* name) const { return gate.findChild<QPushButton*>(QLatin1String(name)); }
};

} // namespace

// Every test follows one path: offer an answer, put a gate on screen, settle the session by
// signing in or out, then wait for the prompt or for the check to end. One simulator process
// serves all of them, and each test builds its own Fixture, which resets it.
class TestAppUpdateGate : public QObject {
    Q_OBJECT
    VodSimServer sim;

private Q_SLOTS:
    // Runs once before the tests; when it fails, Qt Test runs none of them.
    void initTestCase() { QVERIFY(sim.start()); }

    // The answer sets both flags, available and required, and the required form of the prompt has
    // to be the one shown.
    void requiredWinsAndBlocksTheScreen() {
        Fixture f(sim);
        f.offer(answer(true, true, installerLink));
        GateOnScreen g(f);
        // A request sent too early needs time to reach the server, or the zero below would prove
        // nothing.
        QTest::qWait(200);
        QCOMPARE(f.checks(), 0); // the stored sign-in is still being restored
        // Signing out settles the session just as signing in does, and that is what lets the first
        // check go out.
        f.auth->signOut();
        QTRY_VERIFY(g.gate.prompt());
        UpdatePrompt* prompt = g.gate.prompt();
        QVERIFY(prompt->view().required);
        QCOMPARE(g.text("updateTitle"), QStringLiteral("Cần cập nhật ứng dụng"));
        QCOMPARE(g.text("updateMessage"),
                 QStringLiteral("Có phiên bản mới, vui lòng cập nhật ứng dụng để tiếp tục."));
        QCOMPARE(g.text("updateVersions"),
                 QStringLiteral("Phiên bản hiện tại: 1.0.3+4\nPhiên bản mới: 1.0.4+5"));
        QCOMPARE(g.button("updateInstall")->text(), QStringLiteral("Cập nhật ngay"));
        QVERIFY(!g.button("updateLater")->isVisible()); // no way to close it
        QVERIFY(g.text("updateError").isEmpty());
        QVERIFY(g.gate.findChild<QWidget*>(QStringLiteral("updateCard"))->width() <=
                UpdatePrompt::cardMaxWidth);
        // Every pointer event over the screen lands on the backdrop, and the
        // screen takes no keys.
        const QPoint overButton = g.underneath->mapTo(&g.gate, g.underneath->rect().center());
        // childAt gives the innermost widget at the point, so a hit may be the prompt itself or
        // something inside it; both count as covered.
        QWidget* hit = g.gate.childAt(overButton);
        QVERIFY(hit == prompt || prompt->isAncestorOf(hit));
        QVERIFY(!g.underneath->isEnabled());
        QCOMPARE(f.checks(), 1);
    }

    // Walks one version through both routes: put off in the prompt, it must stay away on the next
    // automatic check, yet the manual check still installs it.
    void optionalPutOffIsNotOfferedAgainButTheManualCheckInstallsIt() {
        Fixture f(sim);
        f.offer(answer(true, false, installerLink));
        GateOnScreen g(f);
        f.auth->signIn();
        QTRY_VERIFY(g.gate.prompt());
        QVERIFY(!g.gate.prompt()->view().required);
        QCOMPARE(g.text("updateTitle"), QStringLiteral("Có bản cập nhật mới"));
        QCOMPARE(g.text("updateMessage"),
                 QStringLiteral("Có phiên bản mới, bạn có thể cập nhật để dùng bản mới nhất."));
        QCOMPARE(g.button("updateInstall")->text(), QStringLiteral("Cập nhật"));
        QTest::mouseClick(g.button("updateLater"), Qt::LeftButton);
        // Checked without waiting, because the click is delivered synchronously and has to remove
        // the prompt before it returns.
        QVERIFY(!g.gate.prompt());
        QVERIFY(g.underneath->isEnabled());

        // Only a new server address checks again; the put-off version stays off.
        AuthState moved = f.auth->state();
        // The added slash makes the address a different text while it still leads to the same
        // simulator, so the second check can be counted there.
        moved.serverUrl = sim.baseUrl() + QStringLiteral("/");
        f.auth->set(moved);
        // The count rises when the request arrives, before the gate has handled the answer.
        // Waiting for isChecking() to end as well keeps the next line from passing too early.
        QTRY_COMPARE(f.checks(), 2);
        QTRY_VERIFY(!g.gate.isChecking());
        QVERIFY(!g.gate.prompt());
        QVERIFY(f.installer->links.isEmpty());

        auto* live = new LiveScreen(f.context(), f.cameras());
        g.gate.setChild(live);
        // Without the hold the install would finish at once and its closing message could replace
        // the download message before the test sees it.
        f.installer->hold = true;
        g.gate.runManualCheck(4000);
        QTRY_COMPARE(SnackBar::currentText(live),
                     QStringLiteral("Có bản 1.0.4+5, đang tải bản cập nhật desktop..."));
        f.installer->released->fire();
        QTRY_COMPARE(SnackBar::currentText(live),
                     QStringLiteral("Đang mở trình cài đặt bản cập nhật desktop"));
        QVERIFY(!SnackBar::current(live)->isError());
        // The duration is the value given to runManualCheck, handed through to the message.
        QCOMPARE(SnackBar::current(live)->durationMs(), 4000);
        QCOMPARE(f.installer->links, QList<QUrl>{QUrl(installerLink)});
        QVERIFY(!g.gate.prompt()); // the manual check never shows the prompts
    }

    void silentServerLeavesNoPromptAndIsNotAskedAgain() {
        Fixture f(sim);
        f.offer(answer(true, true, installerLink));
        // The answer would demand a required update, so a prompt would certainly appear if the
        // gate still acted on it when it came.
        sim.addFault({{"path", versionPath}, {"delay_ms", 6500}});
        GateOnScreen g(f);
        f.auth->signOut();
        QTRY_COMPARE(f.checks(), 1);
        QVERIFY(g.gate.isChecking());
        // The wait ends after 6000 ms and the answer is held for 6500 ms, so the check can only
        // have ended through the gate's own time limit.
        QTRY_VERIFY_WITH_TIMEOUT(!g.gate.isChecking(), 6000);
        QVERIFY(!g.gate.prompt());
        // Two more session changes, either of which could start a check; the count of 1 at the end
        // shows that neither did.
        f.auth->signIn();
        f.auth->signOut();
        // The late answer lands and is dropped.
        QTest::qWait(2500);
        // The 2500 ms wait reaches past the 6500 ms delay provided the gate gave up no earlier
        // than 4000 ms after the request.
        QVERIFY(!g.gate.prompt());
        QCOMPARE(f.checks(), 1);
    }

    // A missing link does not hold back the prompt; it matters only at the click, which shows the
    // error at once and never calls the installer.
    void installWithoutALinkAsksForOne() {
        Fixture f(sim);
        f.offer(answer(true, true, std::nullopt));
        GateOnScreen g(f);
        f.auth->signOut();
        QTRY_VERIFY(g.gate.prompt());
        QTest::mouseClick(g.button("updateInstall"), Qt::LeftButton);
        QCOMPARE(g.text("updateError"), QStringLiteral("Chưa cấu hình link tải bản cập nhật"));
        QVERIFY(g.gate.findChild<QLabel*>(QStringLiteral("updateError"))->isVisible());
        QVERIFY(f.installer->links.isEmpty());
    }

    void installingDisablesInstallUntilTheResult_data() {
        QTest::addColumn<InstallOutcome>("outcome");
        QTest::addColumn<QString>("error");
        // A started installer leaves no error text, yet the prompt is expected to stay, as in the
        // failing rows.
        QTest::newRow("started") << InstallOutcome::Started << QString();
        QTest::newRow("failed") << InstallOutcome::Failed
                                << QStringLiteral("Không tải hoặc mở được bản cập nhật");
        QTest::newRow("revocation unknown")
            << InstallOutcome::RevocationUnknown
            << QStringLiteral(
                   "Không kiểm tra được chứng chỉ của bản cập nhật, vui lòng kiểm tra kết nối mạng và "
                   "thử lại");
    }
    void installingDisablesInstallUntilTheResult() {
        QFETCH(InstallOutcome, outcome);
        QFETCH(QString, error);
        Fixture f(sim);
        f.offer(answer(true, true, installerLink));
        // Keeps the install unfinished so that the busy state can be observed; the outcome arrives
        // only when the latch fires.
        f.installer->hold = true;
        f.installer->outcome = outcome;
        GateOnScreen g(f);
        f.auth->signOut();
        QTRY_VERIFY(g.gate.prompt());
        QTest::mouseClick(g.button("updateInstall"), Qt::LeftButton);
        QVERIFY(g.gate.prompt()->view().opening);
        // Looked up as a GradientButton because isBusy() is needed. The same pointer is read again
        // after the result, so the prompt has to update this button in place and not rebuild it.
        auto* install = g.gate.findChild<GradientButton*>(QStringLiteral("updateInstall"));
        QVERIFY(install->isBusy());
        QVERIFY(!install->isEnabled());
        f.installer->released->fire();
        QTRY_VERIFY(!g.gate.prompt()->view().opening);
        QCOMPARE(g.text("updateError"), error);
        QVERIFY(g.gate.prompt()); // the prompt stays, and the user may try again
        QVERIFY(install->isEnabled());
        // One click gave one install: the disabled button and the returned result started no
        // second one.
        QCOMPARE(f.installer->links, QList<QUrl>{QUrl(installerLink)});
    }

    void puttingOffStopsTheDownload() {
        Fixture f(sim);
        f.offer(answer(true, false, installerLink));
        f.installer->hold = true;
        // Failed is an outcome with something to show, so a result wrongly passed on would be
        // likelier to leave a trace.
        f.installer->outcome = InstallOutcome::Failed;
        GateOnScreen g(f);
        f.auth->signOut();
        QTRY_VERIFY(g.gate.prompt());
        QTest::mouseClick(g.button("updateInstall"), Qt::LeftButton);
        QVERIFY(g.gate.prompt()->view().opening);
        // Unlike the install button, putting off has to stay possible during a download, since it
        // is the way to stop one.
        QVERIFY(g.button("updateLater")->isEnabled());
        QTest::mouseClick(g.button("updateLater"), Qt::LeftButton);
        QVERIFY(!g.gate.prompt());
        QVERIFY(g.underneath->isEnabled());
        // The recording installer ignores the request and is still waiting here, so this sees the
        // gate's own stop and not the effect of a finished install.
        QVERIFY(f.installer->stop.stop_requested());
        // The stopped install's end belongs to no prompt.
        f.installer->released->fire();
        // Gives the released coroutine time to resume and deliver its outcome before the prompt is
        // checked again.
        QTest::qWait(100);
        QVERIFY(!g.gate.prompt());
    }

    // Five situations for each of two screens give ten rows. Answers travel as JSON text because
    // the column type is a plain QString.
    void manualCheckMessages_data() {
        QTest::addColumn<bool>("playback");
        QTest::addColumn<QString>("answerJson"); // empty: the server fails
        QTest::addColumn<InstallOutcome>("outcome");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("isError");
        const QString upToDate = QString::fromStdString(answer(false, false, installerLink).dump());
        const QString noLink = QString::fromStdString(answer(true, false, std::nullopt).dump());
        // Available is false here and required is true, so the rows using it also show that the
        // required flag alone makes the manual check install.
        const QString required = QString::fromStdString(answer(false, true, installerLink).dump());
        for (const bool playback : {false, true}) {
            // Put in front of the row name, giving for example "live: up to date", which keeps the
            // names of the two passes apart.
            const char* screen = playback ? "playback: " : "live: ";
            QTest::addRow("%sserver fails", screen)
                << playback << QString() << InstallOutcome::Started
                << QStringLiteral("Không kiểm tra được phiên bản cập nhật desktop") << true;
            QTest::addRow("%sup to date", screen)
                << playback << upToDate << InstallOutcome::Started
                << QStringLiteral("Ứng dụng đang là phiên bản mới nhất") << false;
            QTest::addRow("%sno link", screen)
                << playback << noLink << InstallOutcome::Started
                << QStringLiteral("Chưa cấu hình link tải bản cập nhật desktop") << true;
            QTest::addRow("%sinstaller fails", screen)
                << playback << required << InstallOutcome::Failed
                << QStringLiteral("Không tải hoặc mở được bản cập nhật desktop") << true;
            QTest::addRow("%srevocation unknown", screen)
                << playback << required << InstallOutcome::RevocationUnknown
                << QStringLiteral(
                       "Không kiểm tra được chứng chỉ của bản cập nhật desktop, vui lòng kiểm tra kết "
                       "nối mạng và thử lại")
                << true;
        }
    }
    void manualCheckMessages() {
        QFETCH(bool, playback);
        QFETCH(QString, answerJson);
        QFETCH(InstallOutcome, outcome);
        QFETCH(QString, message);
        QFETCH(bool, isError);
        Fixture f(sim);
        // Signed in before the application is built, so it opens on a screen whose sidebar has the
        // update entry.
        f.auth->signIn();
        // The whole application: the sidebar entry of the screen shown asks the gate.
        KalvorApp app(f.context());
        auto* gate = app.findChild<AppUpdateGate*>();
        // The start-up check has to be over before the answer changes below; otherwise it could
        // pick up the row's answer and show a prompt.
        QTRY_VERIFY(!gate->isChecking()); // the start-up check found nothing to offer
        QVERIFY(!gate->prompt());
        if (playback) {
            app.currentScreen()->findChild<QPushButton*>(QStringLiteral("entryPlayback"))->click();
            QVERIFY(qobject_cast<PlaybackScreen*>(app.currentScreen()));
        }
        // An empty text makes the version request fail with status 500; any other text is parsed
        // back and becomes the server's answer.
        if (answerJson.isEmpty())
            sim.addFault({{"path", versionPath}, {"status", 500}});
        else
            f.offer(json::parse(answerJson.toStdString()));
        f.installer->outcome = outcome;
        // Taken after the possible switch to playback, because messages are looked up on the
        // screen whose button was pressed.
        QWidget* screen = app.currentScreen();
        screen->findChild<QPushButton*>(QStringLiteral("entryUpdate"))->click();
        // Compared without waiting: the progress message has to appear within the click, before
        // the server can answer.
        QCOMPARE(SnackBar::currentText(screen), QStringLiteral("Đang kiểm tra phiên bản desktop..."));
        QTRY_COMPARE(SnackBar::currentText(screen), message);
        QCOMPARE(SnackBar::current(screen)->isError(), isError);
        // Each screen asks for its own display time: 3000 ms in playback and 4000 ms in live.
        QCOMPARE(SnackBar::current(screen)->durationMs(), playback ? 3000 : 4000);
        QVERIFY(!gate->prompt()); // the manual check never shows the prompts
    }

    void refusedInstallerReachesThePromptAndTheManualCheck() {
        if (!InstallerCheck::forThisBuild()->canVerify())
            QSKIP("this build trusts no installer key (configure with a preset)");
        Fixture f(sim);
        QTemporaryDir home;
        auto launcher = std::make_shared<NoLaunch>();
        // Must come before the gate exists, since the container may hand out the recording
        // installer as soon as something asks for one.
        f.installFromTheSimulator(home.path(), launcher);
        // The unsigned installer goes through the prompt and the tampered one further down through
        // the manual check, so both refusals and both ways of reporting them are covered.
        f.offer(answer(true, true, sim.installersUrl() + QStringLiteral("/kalvor-setup-unsigned.exe")));
        GateOnScreen g(f);
        f.auth->signIn();
        QTRY_VERIFY(g.gate.prompt());
        QTest::mouseClick(g.button("updateInstall"), Qt::LeftButton);
        QTRY_COMPARE(g.text("updateError"), QStringLiteral("Không tải hoặc mở được bản cập nhật"));

        // Replaces the first offer for the manual check, which asks the server again and does not
        // reuse the prompt's link.
        f.offer(answer(true, false, sim.installersUrl() + QStringLiteral("/kalvor-setup-tampered.exe")));
        auto* playback = new PlaybackScreen(f.context(), f.cameras());
        g.gate.setChild(playback);
        g.gate.runManualCheck(3000);
        QTRY_COMPARE(SnackBar::currentText(playback),
                     QStringLiteral("Không tải hoặc mở được bản cập nhật desktop"));
        // Covers both attempts: neither file got as far as the launcher.
        QCOMPARE(launcher->calls, 0);
    }

    // A server that sends a byte now and then used to keep the required
    // prompt on "Đang tải..." with its one button disabled, for ever.
    void trickledDownloadEndsAndTheRequiredPromptCanTryAgain() {
        if (!InstallerCheck::forThisBuild()->canVerify())
            QSKIP("this build trusts no installer key (configure with a preset)");
        Fixture f(sim);
        QTemporaryDir home;
        AppUpdate::Options limits;
        // Shortened so that the test can reach the limit. It covers the download as a whole,
        // however steadily data arrives.
        limits.timeouts.overall = std::chrono::seconds(2);
        f.installFromTheSimulator(home.path(), std::make_shared<NoLaunch>(), limits);
        // Data keeps coming every 50 ms and never ends, so a limit on silence alone would not
        // trip; the overall limit of 2 seconds has to end it.
        sim.addFault({{"path", "/installers/kalvor-setup.exe"}, {"endless", true}, {"trickle_ms", 50}});
        f.offer(answer(true, true, sim.installersUrl() + QStringLiteral("/kalvor-setup.exe")));
        GateOnScreen g(f);
        f.auth->signOut();
        QTRY_VERIFY(g.gate.prompt());
        QTest::mouseClick(g.button("updateInstall"), Qt::LeftButton);
        QVERIFY(g.gate.prompt()->view().opening);
        // The long wait is only a margin for slow machines; the download itself is limited to 2
        // seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!g.gate.prompt()->view().opening, 60000);
        QCOMPARE(g.text("updateError"), QStringLiteral("Không tải hoặc mở được bản cập nhật"));
        QVERIFY(g.button("updateInstall")->isEnabled());
    }

    // Put off in the middle of a download that would never end: the prompt
    // goes, and so does the download, which no longer holds up the next install.
    void puttingOffEndsAnEndlessDownload() {
        if (!InstallerCheck::forThisBuild()->canVerify())
            QSKIP("this build trusts no installer key (configure with a preset)");
        Fixture f(sim);
        QTemporaryDir home;
        // The second download is meant to succeed, so the launcher has to report a start without
        // running the file.
        auto launcher = std::make_shared<PretendLaunch>();
        f.installFromTheSimulator(home.path(), launcher);
        // With a count of 1 the fault is used up by the first download, and the manual check's
        // later request for the same file gets it whole.
        sim.addFault(
            {{"path", "/installers/kalvor-setup.exe"}, {"endless", true}, {"trickle_ms", 50}, {"count", 1}});
        f.offer(answer(true, false, sim.installersUrl() + QStringLiteral("/kalvor-setup.exe")));
        GateOnScreen g(f);
        f.auth->signOut();
        QTRY_VERIFY(g.gate.prompt());
        QTest::mouseClick(g.button("updateInstall"), Qt::LeftButton);
        // Waits until the server has seen the request, so that putting off interrupts a running
        // download and not one still being prepared.
        QTRY_COMPARE_WITH_TIMEOUT(f.sim.requestsTo("/installers/kalvor-setup.exe").size(), size_t(1), 30000);
        QTest::mouseClick(g.button("updateLater"), Qt::LeftButton);
        QVERIFY(!g.gate.prompt());

        auto* live = new LiveScreen(f.context(), f.cameras());
        g.gate.setChild(live);
        g.gate.runManualCheck(4000);
        // This message needs the second install to get through, which it could not do while the
        // endless first one was still in its way.
        QTRY_COMPARE_WITH_TIMEOUT(SnackBar::currentText(live),
                                  QStringLiteral("Đang mở trình cài đặt bản cập nhật desktop"), 60000);
        // Two installs were begun and one was launched: the one put off never reached the
        // launcher.
        QCOMPARE(launcher->started.size(), 1);
        QVERIFY(!g.gate.prompt());
    }

    void screenGoneMidCheckShowsNothing() {
        Fixture f(sim);
        f.auth->signIn();
        // The answer offers an update with a link, so a check that carried on after its screen had
        // gone would leave a link in the installer's list.
        f.offer(answer(true, false, installerLink));
        // Keeps the request open long enough for the screen to be deleted between the question and
        // the answer.
        sim.addFault({{"path", versionPath}, {"delay_ms", 400}});
        AppUpdateGate gate(*f.container);
        auto* live = new LiveScreen(f.context(), f.cameras());
        gate.setChild(live);
        gate.runManualCheck(4000);
        // The gate still has this screen as its child and the manual check is still waiting, so
        // both have to notice that it has gone.
        delete live;
        // Twice the 400 ms delay, so the answer has arrived and been handled before the
        // installer's list is read.
        QTest::qWait(800);
        QVERIFY(f.installer->links.isEmpty());
    }
};

// Supplies main() with the application object that widgets need. The moc file is included after it
// because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestAppUpdateGate)
#include "tst_app_update_gate.moc"
