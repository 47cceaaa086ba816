// The live screen with a fake bridge, a session and camera list set by hand.

#include "controlled_auth.h"
#include "controlled_cameras.h"
#include "core/api/api_client.h"
#include "core/providers/app_container.h"
#include "core/providers/cameras_provider.h"
#include "core/sdk/dahua_live_controller.h"
#include "core/stats/app_stats_notifier.h"
#include "fake_vid_relay.h"
#include "fake_window_manager.h"
#include "features/camera/dahua_camera_view.h"
#include "features/camera/sdk_camera_cell.h"
#include "features/live/camera_tile.h"
#include "features/live/live_grid.h"
#include "features/live/live_screen.h"
#include "features/live/live_sidebar.h"
#include "features/live/solo_view.h"
#include "features/ptz/ptz_overlay.h"
#include "platform/window_routines.h"
#include "quiet_sampler.h"

#include <QLabel>
#include <QTest>
#include <QToolButton>

namespace {

QCoro::Task<std::optional<SdkConnection>> record(qint64 id) {
    SdkConnection c;
    c.cameraId = id;
    c.nvrId = 1;
    c.host = QStringLiteral("10.0.0.5");
    c.username = QStringLiteral("admin");
    c.password = QStringLiteral("pw");
    co_return c;
}

struct Fixture {
    FakeWindowManager window;
    WindowRoutines routines{window, [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; }};
    FakeVidRelay bridge;
    ApiClient api{ApiClient::Dependencies{nullptr, {}, nullptr, QStringLiteral("http://127.0.0.1:9")}};
    ControlledAuth* auth = nullptr;
    ControlledCameras* cameras = nullptr;
    AppStatsNotifier* stats = nullptr;
    QList<LogReport> events;
    QList<qint64> fetches;
    std::unique_ptr<AppContainer> container;
    std::unique_ptr<LiveScreen> screen;

    explicit Fixture(int cameraCount = 0) {
        AppContainer::Overrides o;
        o.auth = [this](AppContainer&) { return auth = new ControlledAuth(api, nullptr); };
        o.cameras = [this](AppContainer&) { return cameras = new ControlledCameras; };
        o.stats = [this](AppContainer&) {
            return stats = new AppStatsNotifier(std::make_unique<QuietSampler>());
        };
        o.vidRelay = [this](QString*) -> VidRelayApi* { return &bridge; };
        container = std::make_unique<AppContainer>(PlatformServices{}, o);
        container->authProvider();
        auth->signIn();
        container->camerasProvider();
        cameras->setCount(cameraCount);
    }

    CameraContext context() {
        CameraContext c;
        c.bridge = [this](QString*) -> VidRelayApi* { return &bridge; };
        c.report = [this](LogReport r) { events << r; };
        c.fetchConnection = [this](qint64 id) {
            fetches << id;
            return record(id);
        };
        return c;
    }

    LiveScreen& open() {
        screen = std::make_unique<LiveScreen>(ScreenContext{*container, routines}, context());
        screen->resize(1280, 800);
        screen->show();
        return *screen;
    }

    QString text(const char* name) const { return screen->findChild<QLabel*>(QLatin1String(name))->text(); }
    QToolButton* button(const char* name) const {
        return screen->findChild<QToolButton*>(QLatin1String(name));
    }
    bool shows(const char* page) const {
        QWidget* w = screen->findChild<QWidget*>(QLatin1String(page));
        return w && w->isVisible();
    }
    QList<qint64> gridIds() const {
        QList<qint64> ids;
        for (int i = 0; i < screen->gridSize() * screen->gridSize(); ++i) {
            CameraTile* tile = screen->grid()->tileAt(i);
            ids << (tile ? tile->camera().id : 0);
        }
        return ids;
    }
    QList<CameraTile*> tiles() const {
        QList<CameraTile*> out;
        for (int i = 0; i < screen->gridSize() * screen->gridSize(); ++i)
            out << screen->grid()->tileAt(i);
        return out;
    }
    QStringList lifecycle() const {
        QStringList out;
        for (const LogReport& e : events)
            if (e.category == QStringLiteral("lifecycle"))
                out << e.action;
        return out;
    }
};

} // namespace

class TestLiveScreen : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void seventeenCamerasMakeTwoPages() {
        Fixture f(17);
        f.open();
        QCOMPARE(f.text("liveTitle"), QStringLiteral("Live Camera — 4×4"));
        QCOMPARE(f.text("pageIndicator"), QStringLiteral("1/2"));
        QVERIFY(!f.button("previousPage")->isEnabled());
        QVERIFY(f.button("nextPage")->isEnabled());
        f.button("nextPage")->click();
        QCOMPARE(f.text("pageIndicator"), QStringLiteral("2/2"));
        QVERIFY(!f.button("nextPage")->isEnabled());
        QList<qint64> page2(16, 0);
        page2[0] = 17;
        QCOMPARE(f.gridIds(), page2);
        QCOMPARE(f.screen->grid()->findChildren<QFrame*>(QStringLiteral("emptyCell")).size(), 15);
    }

    void sixteenCamerasMakeOnePage() {
        Fixture f(16);
        f.open();
        QCOMPARE(f.text("pageIndicator"), QStringLiteral("1/1"));
        QVERIFY(!f.button("previousPage")->isEnabled());
        QVERIFY(!f.button("nextPage")->isEnabled());
    }

    void changingTheGridGoesBackToTheFirstPage() {
        Fixture f(12);
        LiveScreen& s = f.open();
        s.setGridSize(2);
        s.setPage(2);
        QCOMPARE(f.text("pageIndicator"), QStringLiteral("3/3"));
        s.setGridSize(3);
        QCOMPARE(f.text("pageIndicator"), QStringLiteral("1/2"));
        QCOMPARE(f.text("liveTitle"), QStringLiteral("Live Camera — 3×3"));
    }

    void aShrinkingListKeepsTheRequestedPage() {
        Fixture f(17);
        LiveScreen& s = f.open();
        s.setPage(1);
        f.cameras->setCount(10);
        QCOMPARE(f.text("pageIndicator"), QStringLiteral("1/1"));
        f.cameras->setCount(17);
        QCOMPARE(f.text("pageIndicator"), QStringLiteral("2/2"));
    }

    void noCameras() {
        Fixture f(0);
        f.open();
        QVERIFY(!f.screen->findChild<QWidget*>(QStringLiteral("pageControls"))->isVisible());
        QVERIFY(f.shows("emptyPage"));
        QVERIFY(!f.screen->grid());
    }

    void soloNeighboursWrapAround() {
        Fixture f(3);
        LiveScreen& s = f.open();
        s.openSolo(f.cameras->state().cameras[2]);
        QCOMPARE(f.text("liveTitle"), QStringLiteral("Live Camera — Solo"));
        QVERIFY(!f.screen->findChild<QWidget*>(QStringLiteral("pageControls"))->isVisible());
        f.button("soloNext")->click();
        QCOMPARE(s.soloCamera()->id, 1);
        f.button("soloPrevious")->click();
        QCOMPARE(s.soloCamera()->id, 3);
        QCOMPARE(s.solo()->cell()->camera().id, 3);
        QCOMPARE(s.solo()->cell()->startDelayMs(), 0);
    }

    // The solo camera left the list: "previous" is the last camera.
    void previousOfACameraNoLongerListed() {
        Fixture f(4);
        LiveScreen& s = f.open();
        VODCamera gone;
        gone.id = 99;
        s.openSolo(gone);
        f.button("soloPrevious")->click();
        QCOMPARE(s.soloCamera()->id, 4);
        s.openSolo(gone);
        f.button("soloNext")->click();
        QCOMPARE(s.soloCamera()->id, 1);
    }

    void singleCameraHasNoNeighbours() {
        Fixture f(1);
        LiveScreen& s = f.open();
        s.openSolo(f.cameras->state().cameras[0]);
        QVERIFY(!f.button("soloNext")->isVisible());
        QVERIFY(!f.button("soloPrevious")->isVisible());
    }

    void escapeGoesBackToTheSamePage() {
        Fixture f(20);
        LiveScreen& s = f.open();
        s.setPage(1);
        CameraTile* tile = s.grid()->tileAt(2);
        QVERIFY(tile);
        QTest::mouseDClick(tile, Qt::LeftButton);
        QCOMPARE(s.soloCamera()->id, 19);
        QTRY_VERIFY(s.solo() && s.solo()->hasFocus());
        QTest::keyClick(s.solo(), Qt::Key_Escape);
        QVERIFY(!s.soloCamera());
        QCOMPARE(f.text("pageIndicator"), QStringLiteral("2/2"));
    }

    void cellsStartOneAfterAnother() {
        Fixture f(16);
        LiveScreen& s = f.open();
        QCOMPARE(s.grid()->tileAt(0)->cell()->startDelayMs(), 0);
        QCOMPARE(s.grid()->tileAt(15)->cell()->startDelayMs(), 2250);
        QCOMPARE(s.grid()->tileAt(15)->cell()->camera().id, 16);
    }

    // Nothing that leaves a cell where it was may restart its stream.
    void updatesKeepRunningCells() {
        Fixture f(16);
        LiveScreen& s = f.open();
        QTRY_COMPARE(f.bridge.starts.size(), 16);
        const QList<CameraTile*> before = f.tiles();

        f.stats->_publishTick();
        s.setSidebarOpen(true);
        auto* sidebar = s.findChild<LiveSidebar*>();
        QTRY_COMPARE(sidebar->width(), LiveSidebar::openWidth); // the layout may not squeeze it
        s.setSidebarOpen(false);
        QTRY_COMPARE(sidebar->width(), 0);
        f.cameras->setCount(16); // a fresh load with the same cameras
        s.setGridSize(4);
        QCOMPARE(f.tiles(), before);

        s.setGridSize(3); // the first nine stay where they were, the other seven go
        QCOMPARE(f.tiles().mid(0, 9), before.mid(0, 9));
        QTest::qWait(50);
        QCOMPARE(f.bridge.starts.size(), 16);
        int cancelled = 0;
        for (const auto& start : f.bridge.starts)
            cancelled += start.cancel->load();
        QCOMPARE(cancelled, 7);
    }

    void ptzTogglePersistsAcrossCameras() {
        Fixture f(3);
        LiveScreen& s = f.open();
        s.openSolo(f.cameras->state().cameras[0]);
        f.button("ptzToggle")->click();
        QVERIFY(s.isPtzOpen());
        QPointer<PTZOverlay> panel = s.solo()->ptz();
        QVERIFY(panel);
        f.button("soloNext")->click();
        QCOMPARE(s.solo()->ptz(), panel.data()); // the same panel, now for camera 2
        QCOMPARE(panel->cameraId(), 2);
        f.button("soloBack")->click();
        s.openSolo(f.cameras->state().cameras[2]);
        QVERIFY(s.isPtzOpen());
        QTRY_VERIFY(s.solo()->ptz());
    }

    void minimiseAndRestore() {
        Fixture f(4);
        LiveScreen& s = f.open();
        QTRY_COMPARE(f.bridge.starts.size(), 4);
        for (int i = 0; i < 4; ++i)
            f.bridge.finishStart(i, i + 1);
        QTRY_VERIFY(s.grid()->tileAt(3)->cell()->view()->controller()->isPlaying());
        f.window.sendFocus(); // not paused: nothing
        QVERIFY(f.lifecycle().isEmpty());

        f.window.sendMinimize();
        QCOMPARE(f.lifecycle(), QStringList{QStringLiteral("desktop_window_minimized")});
        QCOMPARE(f.bridge.stopped.size(), 4);
        QVERIFY(f.shows("pausedPage"));
        QVERIFY(!s.grid());
        QCOMPARE(f.text("liveTitle"), QStringLiteral("Live Camera — 4×4"));
        f.window.sendMinimize(); // already paused: nothing more
        QCOMPARE(f.lifecycle().size(), 1);

        f.window.sendRestore();
        QCOMPARE(f.lifecycle(), (QStringList{QStringLiteral("desktop_window_minimized"),
                                             QStringLiteral("desktop_window_restored")}));
        QVERIFY(s.grid());
        QTRY_COMPARE(f.bridge.starts.size(), 8); // every cell started again
        QVERIFY(f.window.steps.contains(QStringLiteral("fullscreen:on")));
    }

    void soloTitleStaysWhileMinimised() {
        Fixture f(2);
        LiveScreen& s = f.open();
        s.openSolo(f.cameras->state().cameras[1]);
        f.window.sendMinimize();
        QCOMPARE(f.text("liveTitle"), QStringLiteral("Live Camera — Solo"));
        QVERIFY(!s.solo());
        f.window.sendFocus();
        QCOMPARE(s.solo()->camera().id, 2);
    }

    void createdWhileMinimisedStartsPaused() {
        Fixture f(4);
        f.window.minimized = true;
        LiveScreen& s = f.open();
        QVERIFY(f.container->appPausedProvider()->value());
        QVERIFY(!s.grid());
        QTest::qWait(50);
        QVERIFY(f.bridge.starts.isEmpty());
        QCOMPARE(f.lifecycle(), QStringList{QStringLiteral("desktop_window_minimized")});
    }

    void tileCaptions() {
        Fixture f(1);
        LiveScreen& s = f.open();
        CameraTile* tile = s.grid()->tileAt(0);
        auto* channel = tile->findChild<QLabel*>(QStringLiteral("tileChannel"));
        QTRY_VERIFY(channel->width() > 0);
        QCOMPARE(channel->text(), QStringLiteral("CH1"));
        QVERIFY(channel->isVisible());
        QVERIFY(tile->rect().contains(channel->mapTo(tile, channel->rect().center())));
        QCOMPARE(tile->findChild<QLabel*>(QStringLiteral("tileStore"))->text(), QStringLiteral("Site"));
    }
};

QTEST_MAIN(TestLiveScreen)
#include "tst_live_screen.moc"
