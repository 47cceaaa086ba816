// One operator's day with the real application against both simulators:
// sign in, watch the grid, page, solo, PTZ, minimise, play back a recording,
// take a snapshot and an export, sign out. Each step leaves a screenshot in
// the build tree (e2e-screens/).

#include "app_driver.h"
#include "core/util/naive_time.h"
#include "core/video/dahua_live_controller.h"
#include "core/video/dahua_playback_controller.h"
#include "features/auth/login_screen.h"
#include "features/camera/dahua_camera_view.h"
#include "features/camera/sdk_camera_cell.h"
#include "features/live/camera_tile.h"
#include "features/live/live_grid.h"
#include "features/live/live_screen.h"
#include "features/live/solo_view.h"
#include "features/playback/playback_screen.h"
#include "features/playback/playback_session.h"
#include "features/ptz/ptz_overlay.h"
#include "live_window.h"
#include "picture_checks.h"
#include "recorded_clock.h"
#include "recsim_client.h"
#include "sim_process.h"
#include "video_file.h"
#include "vodsim_server.h"

#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QTest>

namespace {

// Drives the application's widgets through one long session and checks the result from two sides:
// the pictures it shows and the number of streams the recorder simulator counts as open. The slots
// run in the order they are declared and share one application, so each starts on the screen and
// page the one before left behind. Most of them wait by polling, because streams and windows open
// and close asynchronously. The live steps rely on everyTileIsLive() for the pictures and on
// openStreams() to show that nothing is left running.
const QSize recorded(640, 360); // the main stream, which playback shows
const QDate day(2025, 3, 5);

// Null while any link of the chain is missing, as for a tile whose view has not been made yet, so
// it can be polled.
DahuaLiveController* controllerOf(CameraTile* tile) {
    if (!tile || !tile->cell() || !tile->cell()->view())
        return nullptr;
    return tile->cell()->view()->controller();
}

} // namespace

// The simulators are declared before the application, so they outlive it: members are destroyed in
// reverse order. A check that fails inside a helper only leaves that helper, which is why callers
// ask currentTestFailed() before they go on.
class TestOperatorDay : public QObject {
    Q_OBJECT

    SimProcess _recorder;
    int _recorderPort = 0;
    VodSimServer _server;
    ScratchApp _app;
    // Borrowed from _app.shell, which owns it; set in initTestCase() and cleared before the shell
    // goes.
    AppShell* _shell = nullptr;
    int _step = 0;

    // Null when another screen is showing or there is no shell, so a retrying check can wait for a
    // screen to appear.
    template <typename Screen> Screen* screen() const {
        return _shell ? shownScreen<Screen>(*_shell) : nullptr;
    }
    template <typename W> W* find(QWidget* in, const char* name) const {
        return in ? in->findChild<W*>(QLatin1String(name)) : nullptr;
    }
    // Clicks in the middle of the button once it is on screen (a sidebar
    // slides in first).
    void click(QWidget* in, const char* name) {
        auto* button = find<QAbstractButton>(in, name);
        QVERIFY2(button, name);
        // A button in a sidebar that is still sliding in is visible but narrow. Half the preferred
        // width is enough to click: a button with a hint of 100 pixels is clicked from 50 on.
        QTRY_VERIFY2(button->isVisible() && button->width() >= button->sizeHint().width() / 2, name);
        QTest::mouseClick(button, Qt::LeftButton);
    }
    void screenshot(const char* what) {
        const QString folder = QStringLiteral(KALVOR_E2E_SCREENS);
        // The counter is still 0 on the first picture only, so the folder is emptied once per run.
        // It also numbers the files in order: the first is 01-login.png.
        if (_step == 0)
            QDir(folder).removeRecursively(); // no pictures of an older run
        QDir().mkpath(folder);
        const QString file = QDir(folder).filePath(
            QStringLiteral("%1-%2.png").arg(++_step, 2, 10, QLatin1Char('0')).arg(QLatin1String(what)));
        QVERIFY(_shell->window().grab().save(file));
    }
    int openStreams() {
        const auto answer = recsim::test::control(_recorderPort, nlohmann::json{{"query", "stats"}});
        // An answer that fails or lacks the field gives -1, so a recorder that cannot be reached
        // is never taken for one with no open streams.
        return answer.ok ? answer.json().value("streams", -1) : -1;
    }
    QList<CameraTile*> tiles(LiveScreen* live) const {
        QList<CameraTile*> out;
        // A grid of size 4 has 16 places; places without a tile are left out. A screen without a
        // grid, as when its window is minimised, gives an empty list.
        for (int i = 0; live && live->grid() && i < live->gridSize() * live->gridSize(); ++i)
            if (CameraTile* tile = live->grid()->tileAt(i))
                out << tile;
        return out;
    }
    // Every tile's picture arrives and keeps changing; the times to the first
    // pictures are printed, not judged.
    void everyTileIsLive(LiveScreen* live, int expected) {
        QElapsedTimer clock;
        clock.start();
        // Waits for the number of tiles first, since the list taken next is fixed for the rest of
        // the check.
        QTRY_COMPARE_WITH_TIMEOUT(tiles(live).size(), expected, 15000);
        QList<CameraTile*> shown = tiles(live);
        // -1 marks a tile that has shown nothing yet.
        QList<qint64> firstPicture(shown.size(), -1);
        QVERIFY(QTest::qWaitFor(
            [&] {
                bool all = true;
                // Goes through all tiles on every poll instead of stopping at the first one
                // without a picture, so that each gets its own time. A tile counts as done once it
                // has a time.
                for (int i = 0; i < shown.size(); ++i) {
                    DahuaLiveController* c = controllerOf(shown[i]);
                    if (c && c->renderedFrames() > 0 && firstPicture[i] < 0)
                        firstPicture[i] = clock.elapsed();
                    all = all && firstPicture[i] >= 0;
                }
                return all;
            },
            30000));
        qInfo() << "first pictures after (ms):" << firstPicture;
        QList<QImage> before;
        QList<quint64> frames;
        // Takes picture and frame count of all tiles together, so that one wait serves the whole
        // grid.
        for (CameraTile* tile : shown) {
            before << controllerOf(tile)->image();
            frames << controllerOf(tile)->renderedFrames();
        }
        QTest::qWait(1500);
        for (int i = 0; i < shown.size(); ++i) {
            DahuaLiveController* c = controllerOf(shown[i]);
            // Looks at the tile as it is painted on screen, while the two checks below ask the
            // controller. A stream that decodes but is not drawn fails here.
            QVERIFY2(darkShare(shown[i]->grab().toImage()) < 0.6,
                     qPrintable(QStringLiteral("tile %1 is black").arg(i)));
            // 5 frames in the 1.5 seconds waited is a little over 3 per second, a low bar that
            // leaves room for a slow machine.
            QVERIFY2(c->renderedFrames() >= frames[i] + 5,
                     qPrintable(QStringLiteral("tile %1 stalls").arg(i)));
            // The frame count can rise while the same picture is repeated, so the contents have to
            // differ as well.
            QVERIFY2(difference(before[i], c->image()) > 0,
                     qPrintable(QStringLiteral("tile %1 is frozen").arg(i)));
        }
    }

private Q_SLOTS:
    void initTestCase() {
        // The order matters: the recorder picks its port and prints it as its first line, the
        // server is started with that address, and the application with the server's URL. The main
        // size given here has to match the constant used for reading the clock in playback.
        QVERIFY2(_recorder.start(KALVOR_BIN_DIR "/kalvor-recsim",
                                 {"--port", "0", "--seed", KALVOR_SOURCE_DIR "/sim/server/seeds/default.json",
                                  "--main-size", "640x360", "--main-fps", "10", "--sub-size", "352x288"}),
                 _recorder.error().c_str());
        _recorderPort = std::stoi(_recorder.firstLine());
        QVERIFY(_server.start("127.0.0.1:" + _recorder.firstLine()));
        _app.start(_server.baseUrl());
        _shell = _app.shell.get();
    }

    void cleanupTestCase() {
        // Drops the borrowed pointer first, then ends the application while both simulators still
        // run.
        _shell = nullptr;
        _app.shell.reset();
    }

    void signIn() {
        QTRY_VERIFY_WITH_TIMEOUT(screen<LoginScreen>(), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(_shell->window().isVisible(), 5000);
        screenshot("login");
        QVERIFY(signInThroughLoginScreen(*_shell, QStringLiteral("operator"), QStringLiteral("Kalvor@2026")));
    }

    void gridShowsLivePictures() {
        LiveScreen* live = screen<LiveScreen>();
        QVERIFY(live);
        // The size the application starts with, not one set by the test; the 16 tiles below follow
        // from it.
        QCOMPARE(live->gridSize(), 4);
        everyTileIsLive(live, 16);
        if (QTest::currentTestFailed())
            return;
        // One stream per tile. No wait is needed, as every tile has just shown moving pictures.
        QCOMPARE(openStreams(), 16);
        screenshot("grid-page-1");
    }

    void secondPage() {
        LiveScreen* live = screen<LiveScreen>();
        click(live, "nextPage");
        // Pages count from 0, so 1 is the second page.
        QCOMPARE(live->currentPage(), 1);
        everyTileIsLive(live, 4); // 20 cameras: 16 and 4
        if (QTest::currentTestFailed())
            return;
        // Retried, because the 16 streams of the first page may still be closing when the new
        // tiles are already live.
        QTRY_COMPARE(openStreams(), 4);
        screenshot("grid-page-2");
        // Goes back to the first page, where the next step expects its PTZ camera in the first
        // tile.
        click(live, "previousPage");
        QCOMPARE(live->currentPage(), 0);
    }

    void soloAndPtz() {
        LiveScreen* live = screen<LiveScreen>();
        QVERIFY(live && live->grid());
        CameraTile* first = live->grid()->tileAt(0);
        QVERIFY(first);
        QCOMPARE(first->camera().id, 101); // a PTZ camera
        QTest::mouseDClick(first, Qt::LeftButton);
        QTRY_VERIFY(live->solo());
        SoloView* solo = live->solo();
        DahuaLiveController* controller = nullptr;
        // The controller is looked up again on every poll, since it may not exist yet when the
        // solo view appears.
        QTRY_VERIFY_WITH_TIMEOUT((controller = solo->findChild<DahuaLiveController*>()) &&
                                     controller->renderedFrames() > 0,
                                 15000);
        screenshot("solo");

        click(solo, "ptzToggle");
        QTRY_VERIFY(solo->ptz());
        // The PTZ controls have a login of their own; a press before it is there could not move
        // the camera.
        QTRY_VERIFY_WITH_TIMEOUT(solo->ptz()->loginHandle() > 0, 15000);
        // Waits up to 5 seconds for a frame newer than the given count, so the picture cannot be
        // one from before the call. A timeout gives a null image.
        auto frameAfter = [&](quint64 seen) {
            return QTest::qWaitFor([&] { return controller->renderedFrames() > seen; }, 5000)
                       ? controller->image()
                       : QImage();
        };
        QTest::qWait(500);
        // Two pictures a second apart with no button held show how much the scene changes by
        // itself. The pan is judged against that.
        const QImage before = frameAfter(controller->renderedFrames());
        QTest::qWait(1000);
        const QImage idle = frameAfter(controller->renderedFrames());
        auto* left = find<QAbstractButton>(solo->ptz(), "ptzLeft");
        // Press and release are separate so that the button is held for over a second, as an
        // operator would do it.
        QTest::mousePress(left, Qt::LeftButton);
        QTest::qWait(1200);
        screenshot("ptz-left-held");
        QTest::mouseRelease(left, Qt::LeftButton);
        QTest::qWait(300);
        const QImage panned = frameAfter(controller->renderedFrames());
        const double still = difference(before, idle), moved = difference(idle, panned);
        qInfo() << "picture change: idle" << still << "panned" << moved;
        // The factor and the fixed margin keep ordinary movement in the picture from passing as a
        // pan: with an idle change of 3, the pan has to change more than 10.
        QVERIFY2(moved > 2 * still + 4,
                 qPrintable(QStringLiteral("idle %1, panned %2").arg(still).arg(moved)));
        live->closeSolo();
        QTRY_VERIFY(!live->solo());
    }

    void minimiseStopsEveryStream() {
        LiveScreen* live = screen<LiveScreen>();
        // The grid returns after the solo view of the step before; all its streams have to be open
        // before the minimise can prove anything.
        QTRY_COMPARE_WITH_TIMEOUT(openStreams(), 16, 15000);
        // Only the minimised bit is set and later cleared, so other window states, such as
        // maximised, are kept.
        _shell->window().setWindowState(_shell->window().windowState() | Qt::WindowMinimized);
        QTRY_COMPARE_WITH_TIMEOUT(openStreams(), 0, 15000);
        _shell->window().setWindowState(_shell->window().windowState() & ~Qt::WindowMinimized);
        QTRY_COMPARE_WITH_TIMEOUT(openStreams(), 16, 20000);
        everyTileIsLive(live, 16);
        if (QTest::currentTestFailed())
            return;
        screenshot("restored");
    }

    // A further window: its own grid on the same session and bridge; its
    // minimise and its close stop its own streams only.
    void aFurtherWindowStandsOnItsOwn() {
        LiveScreen* live = screen<LiveScreen>();
        live->setSidebarOpen(true);
        click(live, "entryNewWindow");
        QTRY_COMPARE(_shell->root()->liveWindows().size(), 1);
        LiveWindow* further = _shell->root()->liveWindows().first();
        QTRY_VERIFY_WITH_TIMEOUT(further->isVisible() && further->isFullScreen(), 5000);
        QVERIFY(further->windowFlags().testFlag(Qt::FramelessWindowHint));
        LiveScreen* second = further->liveScreen();
        // A size of 2 gives 4 tiles, so the recorder should count the 16 of the main window plus
        // 4.
        second->setGridSize(2);
        everyTileIsLive(second, 4);
        QTRY_COMPARE_WITH_TIMEOUT(openStreams(), 20, 15000);
        // isVisibleTo() tells whether the button itself is hidden, whatever the state of the
        // window around it: a further window offers no way into playback.
        QVERIFY(!find<QWidget>(second, "entryPlayback")->isVisibleTo(second));

        further->setWindowState(further->windowState() | Qt::WindowMinimized);
        // 20 less the 4 of the minimised window. The main window's tiles must go on undisturbed,
        // which is checked two lines down.
        QTRY_COMPARE_WITH_TIMEOUT(openStreams(), 16, 15000);
        QVERIFY(!second->grid());
        everyTileIsLive(live, 16);
        further->setWindowState(further->windowState() & ~Qt::WindowMinimized);
        everyTileIsLive(second, 4);
        QTRY_COMPARE_WITH_TIMEOUT(openStreams(), 20, 15000);

        live->setSidebarOpen(false);
        // The same the other way round: 20 less the main window's 16 leaves the 4 of the further
        // window.
        _shell->window().setWindowState(_shell->window().windowState() | Qt::WindowMinimized);
        QTRY_COMPARE_WITH_TIMEOUT(openStreams(), 4, 15000);
        everyTileIsLive(second, 4);
        _shell->window().setWindowState(_shell->window().windowState() & ~Qt::WindowMinimized);
        QTRY_COMPARE_WITH_TIMEOUT(openStreams(), 20, 20000);
        screenshot("further-window");

        click(second, "closeButton");
        QTRY_VERIFY(_shell->root()->liveWindows().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(openStreams(), 16, 15000);
        QVERIFY(_shell->window().isVisible()); // the application goes on
        everyTileIsLive(live, 16);
    }

    void playback() {
        LiveScreen* live = screen<LiveScreen>();
        live->setSidebarOpen(true);
        click(live, "entryPlayback");
        QTRY_VERIFY(screen<PlaybackScreen>());
        QTRY_COMPARE_WITH_TIMEOUT(openStreams(), 0, 15000); // the live grid is gone with its screen
        PlaybackScreen* playback = screen<PlaybackScreen>();
        playback->session().selectCamera(101);
        playback->session().setSelectedDate(day);
        playback->session().setStartTime(QTime(8, 0));
        playback->session().setEndTime(QTime(8, 9));
        click(playback, "playButton");
        // The controller is fetched inside the condition because pressing play may create it only
        // later.
        QTRY_VERIFY_WITH_TIMEOUT(playback->session().controller() &&
                                     playback->session().controller()->firstFrameReceived(),
                                 20000);
        DahuaPlaybackController* c = playback->session().controller();
        click(playback, "speed200");
        QTRY_COMPARE(c->speed(), 200);
        QTest::qWait(1500);
        screenshot("playback-2x");

        click(playback, "pauseButton");
        QTRY_VERIFY(c->isPaused());
        const QDateTime paused = c->currentTime();
        QTest::qWait(1000);
        // The position has to be exactly the same after a second; a clock that still creeps on
        // would fail.
        QCOMPARE(c->currentTime(), paused);
        click(playback, "pauseButton"); // goes on from the paused picture, in a new stream
        // From here c is the earlier controller: it is only compared, never used, until it is set
        // again after the seek.
        QTRY_VERIFY_WITH_TIMEOUT(
            playback->session().controller() != c && playback->session().controller()->isPlaying(), 20000);

        auto* timeline = find<QWidget>(playback, "timelineBar");
        QTest::mouseClick(timeline, Qt::LeftButton, {},
                          QPoint(timeline->width() * 3 / 4, timeline->height() / 2));
        QTRY_VERIFY_WITH_TIMEOUT(playback->session().controller() &&
                                     playback->session().controller()->firstFrameReceived(),
                                 20000);
        c = playback->session().controller();
        QTest::qWait(1000);
        // An image's cache key changes when its contents are replaced, so waiting for another key
        // makes sure that playback is running again and the picture read below is a new one.
        const qint64 seen = c->image().cacheKey();
        QTRY_VERIFY_WITH_TIMEOUT(c->image().cacheKey() != seen, 10000);
        // Reads the time from the picture itself, so a position that moved without the video
        // following would not pass.
        const QDateTime shown = readClock(c->image(), recorded, c->currentTime());
        qInfo() << "after the seek the picture shows" << shown.time();
        QVERIFY2(shown.isValid(), "no clock could be read in the picture after the seek");
        // Only a lower limit, since playback goes on while the clock is being read.
        QVERIFY(shown >= NaiveTime::at(day, QTime(8, 7, 0)));
        screenshot("playback-after-seek");
    }

    void snapshotAndExport() {
        PlaybackScreen* playback = screen<PlaybackScreen>();
        // The test application has its own downloads folder, so the files found there can be
        // polled for by their ending alone.
        const QString downloads = _app.folders->downloads();
        click(playback, "snapshotButton");
        QTRY_VERIFY_WITH_TIMEOUT(!QDir(downloads).entryList({QStringLiteral("*.png")}, QDir::Files).isEmpty(),
                                 10000);
        const QString png = QDir(downloads).filePath(
            QDir(downloads).entryList({QStringLiteral("*.png")}, QDir::Files).first());
        const QImage snapshot(png);
        QVERIFY2(!snapshot.isNull() && darkShare(snapshot) < 0.6, qPrintable(png));

        click(playback, "exportButton");
        // An export passes through several requests and a download, hence the far longer limit
        // than for the snapshot.
        QTRY_VERIFY_WITH_TIMEOUT(!QDir(downloads).entryList({QStringLiteral("*.mp4")}, QDir::Files).isEmpty(),
                                 120000);
        const QString mp4 = QDir(downloads).filePath(
            QDir(downloads).entryList({QStringLiteral("*.mp4")}, QDir::Files).first());
        // Retried, as a file may be listed before its contents can be read. A length above 0 shows
        // that the file holds H.264 video, not merely that it exists.
        QTRY_VERIFY_WITH_TIMEOUT(h264Seconds(mp4) > 0, 10000);
        screenshot("exported");
    }

    void signOut() {
        PlaybackScreen* playback = screen<PlaybackScreen>();
        playback->session().stop();
        click(playback, "entryLive");
        QTRY_VERIFY(screen<LiveScreen>());
        LiveScreen* live = screen<LiveScreen>();
        _shell->root()->openLiveWindow(); // goes with the sign-out
        live->setSidebarOpen(true);
        click(live, "entryLogout");
        QTRY_VERIFY_WITH_TIMEOUT(screen<LoginScreen>(), 10000);
        QTRY_VERIFY(_shell->root()->liveWindows().isEmpty());
        // Covers the streams of both the main window and the one opened just before: signing out
        // must leave none on the recorder.
        QTRY_COMPARE_WITH_TIMEOUT(openStreams(), 0, 15000);
        screenshot("signed-out");
    }
};

QTEST_MAIN(TestOperatorDay)
#include "tst_operator_day.moc"
