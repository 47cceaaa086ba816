#include "controlled_auth.h"
#include "controlled_cameras.h"
#include "core/api/api_client.h"
#include "core/providers/app_container.h"
#include "core/video/dahua_playback_controller.h"
#include "core/stats/app_stats_notifier.h"
#include "core/util/future_result.h"
#include "core/util/naive_time.h"
#include "ui/widgets/picture_badges.h"
#include "ui/widgets/picture_zoom.h"
#include "ui/widgets/snack_bar.h"
#include "fake_vid_relay.h"
#include "fake_window_manager.h"
#include "features/playback/playback_screen.h"
#include "features/playback/playback_video.h"
#include "manual_picture_builder.h"
#include "platform/window_routines.h"
#include "quiet_sampler.h"
#include "temp_folders.h"

#include <QApplication>
#include <QDir>
#include <QPromise>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <stdexcept>

namespace {

const QDate day(2025, 3, 5);
const QDateTime rangeStart = NaiveTime::at(day, QTime(10, 0, 0));

SdkConnection usable(qint64 id) {
    SdkConnection c;
    c.cameraId = id;
    c.nvrId = 7;
    c.channelIndex = 2;
    c.host = QStringLiteral("10.0.0.5");
    c.username = QStringLiteral("admin");
    c.password = QStringLiteral("pw");
    return c;
}

struct Fixture {
    enum class Fetch { Usable, Missing, Throws, Held };

    FakeWindowManager window;
    WindowRoutines routines{window, [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; }};
    FakeVidRelay bridge;
    ApiClient api{ApiClient::Dependencies{nullptr, {}, nullptr, QStringLiteral("http://127.0.0.1:9")}};
    ControlledAuth* auth = nullptr;
    ControlledCameras* cameras = nullptr;
    QList<LogReport> events;
    int fetches = 0;
    Fetch fetch = Fetch::Usable;
    std::shared_ptr<QPromise<std::optional<SdkConnection>>> held;
    QTemporaryDir home;
    std::shared_ptr<TempFolders> folders = std::make_shared<TempFolders>(home.path());
    std::unique_ptr<AppContainer> container;
    std::unique_ptr<PlaybackScreen> screen;

    Fixture() {
        QDir().mkpath(folders->downloads());
        PlatformServices services;
        services.knownFolders = folders;
        AppContainer::Overrides o;
        o.auth = [this](AppContainer&) { return auth = new ControlledAuth(api, nullptr); };
        o.cameras = [this](AppContainer&) { return cameras = new ControlledCameras; };
        o.stats = [](AppContainer&) { return new AppStatsNotifier(std::make_unique<QuietSampler>()); };
        o.vidRelay = [this](QString*) -> VidRelayApi* { return &bridge; };
        container = std::make_unique<AppContainer>(services, o);
        container->authProvider();
        auth->signIn();
        container->camerasProvider();
        cameras->setCount(3);
    }

    QCoro::Task<std::optional<SdkConnection>> connectionFor(qint64 id) {
        ++fetches;
        switch (fetch) {
        case Fetch::Missing:
            co_return std::nullopt;
        case Fetch::Throws:
            throw std::runtime_error("boom");
        case Fetch::Held: {
            held = std::make_shared<QPromise<std::optional<SdkConnection>>>();
            held->start();
            QFuture<std::optional<SdkConnection>> future = held->future();
            co_return co_await resultOr(future, std::optional<SdkConnection>{});
        }
        case Fetch::Usable:
            break;
        }
        co_return usable(id);
    }

    // The screen with camera 1, 5 March 2025, 10:00 to 10:30 chosen.
    PlaybackScreen& open(bool chooseCamera = true) {
        CameraContext c;
        c.bridge = [this](QString*) -> VidRelayApi* { return &bridge; };
        c.report = [this](LogReport r) { events << r; };
        c.fetchConnection = [this](qint64 id) { return connectionFor(id); };
        screen = std::make_unique<PlaybackScreen>(ScreenContext{*container, routines}, c);
        screen->resize(1280, 800);
        screen->show();
        if (chooseCamera)
            screen->selectCamera(1);
        screen->setSelectedDate(day);
        screen->setStartTime(QTime(10, 0));
        screen->setEndTime(QTime(10, 30));
        return *screen;
    }

    QAbstractButton* button(const char* name) const {
        return screen->findChild<QAbstractButton*>(QLatin1String(name));
    }

    // Presses "Phát" and waits until the new controller plays.
    DahuaPlaybackController& play() {
        const DahuaPlaybackController* before = screen->controller();
        button("playButton")->click();
        if (!QTest::qWaitFor([&] {
                DahuaPlaybackController* c = screen->controller();
                return c && c != before && (c->isPlaying() || c->error());
            }))
            qFatal("playback did not start");
        return *screen->controller();
    }

    QStringList actions() const {
        QStringList out;
        for (const LogReport& e : events)
            out << e.action;
        return out;
    }
    const LogReport* event(const QString& action) const {
        for (const LogReport& e : events)
            if (e.action == action)
                return &e;
        return nullptr;
    }
    void activate() {
        QApplication::setActiveWindow(screen.get());
        QTRY_VERIFY(screen->isActiveWindow());
    }

    // Waits for the next controller, after a seek or a start, to play.
    DahuaPlaybackController& nextPlaying(const DahuaPlaybackController* before) {
        if (!QTest::qWaitFor([&] {
                DahuaPlaybackController* c = screen->controller();
                return c && c != before && c->isPlaying();
            }))
            qFatal("no new playback");
        return *screen->controller();
    }

    void wheel(QWidget* on, int delta) {
        const QPointF at(on->width() / 2.0, on->height() / 2.0);
        QWheelEvent event(at, on->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(on, &event);
    }

    bool chosen(int percent) const {
        return button(qPrintable(QStringLiteral("speed%1").arg(percent)))->property("chosen").toBool();
    }
};

} // namespace

class TestPlaybackScreen : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The first start runs at 4x; a seek reuses the connection and the
    // timeline; "Phát" while playing starts over at the range start but keeps
    // the speed the operator chose.
    void playSeekAndPlayAgain() {
        Fixture f;
        f.open();
        DahuaPlaybackController& first = f.play();
        QCOMPARE(first.speed(), 400);
        QVERIFY(f.chosen(400));
        QCOMPARE(f.bridge.playbackStarts.size(), 1);
        QCOMPARE(f.bridge.playbackStarts[0].start, rangeStart);
        QCOMPARE(f.bridge.playbackStarts[0].end, NaiveTime::at(day, QTime(10, 30, 59)));
        QCOMPARE(f.bridge.playbackStarts[0].channel, 2);

        f.button("speed100")->click();
        QVERIFY(f.chosen(100) && !f.chosen(400));
        const LogReport* speed = f.event(QStringLiteral("sdk_playback_speed"));
        QVERIFY(speed);
        QCOMPARE(speed->message, QStringLiteral("Desktop playback speed changed to 1x"));
        QCOMPARE(speed->metadata.value(QStringLiteral("speed")).toInt(), 100);

        f.screen->_seekPlaybackFromTimeline(50, 100); // the middle of 10:00:00 … 10:30:59
        QVERIFY(QTest::qWaitFor([&] { return f.bridge.playbackStarts.size() == 2; }));
        QCOMPARE(f.bridge.playbackStarts[1].start, NaiveTime::at(day, QTime(10, 15, 29, 500)));
        QCOMPARE(f.fetches, 1);
        const LogReport* seek = f.event(QStringLiteral("sdk_playback_seek"));
        QVERIFY(seek);
        QCOMPARE(seek->metadata.value(QStringLiteral("position")).toString(),
                 QStringLiteral("2025-03-05T10:15:29.500"));
        QVERIFY(
            QTest::qWaitFor([&] { return f.screen->controller() && f.screen->controller()->isPlaying(); }));
        QCOMPARE(f.screen->controller()->timelineStart(), rangeStart);

        DahuaPlaybackController& again = f.play();
        QCOMPARE(f.bridge.playbackStarts.size(), 3);
        QCOMPARE(f.bridge.playbackStarts[2].start, rangeStart);
        QCOMPARE(again.speed(), 100);
        QCOMPARE(f.bridge.speedCalls.last(), (std::pair<qint64, int>{5, 100}));
        QCOMPARE(f.fetches, 2);
        QCOMPARE(f.bridge.playbackStops, (QList<qint64>{5, 5}));
        QVERIFY(f.chosen(100));
    }

    void keyboard() {
        Fixture f;
        f.open();
        f.activate();
        QTest::keyClick(f.screen.get(), Qt::Key_Space); // nothing plays yet: nothing to do
        QTest::keyClick(f.screen.get(), Qt::Key_Left);
        QVERIFY(f.bridge.playbackStarts.isEmpty());
        DahuaPlaybackController* c = &f.play();
        QVERIFY(f.button("pauseButton")->toolTip().contains(QStringLiteral("(Space)")));
        QTest::keyClick(f.screen.get(), Qt::Key_Space);
        QVERIFY(c->isPaused());
        QTest::keyClick(f.screen.get(), Qt::Key_Space);
        QVERIFY(!c->isPaused());
        QCOMPARE(f.bridge.pauseCalls, (QList<std::pair<qint64, bool>>{{5, true}, {5, false}}));

        // [ and ] step through the speed buttons and stop at either end.
        QVERIFY(f.button("speed200")->toolTip().contains(QStringLiteral("[")));
        QTest::keyClick(f.screen.get(), Qt::Key_BracketRight);
        QVERIFY(f.chosen(400));
        for (int expected : {200, 100, 50, 50}) {
            QTest::keyClick(f.screen.get(), Qt::Key_BracketLeft);
            QVERIFY2(f.chosen(expected), qPrintable(QString::number(expected)));
        }
        for (int expected : {100, 200, 400, 400}) {
            QTest::keyClick(f.screen.get(), Qt::Key_BracketRight);
            QVERIFY2(f.chosen(expected), qPrintable(QString::number(expected)));
        }

        // Left and Right seek 10 s from the position, through the timeline's
        // path, never outside the range.
        const qsizetype seeksBefore = f.actions().count(QStringLiteral("sdk_playback_seek"));
        f.screen->_seekPlaybackFromTimeline(5.0 / 1859 * 1000, 1000); // 10:00:05
        c = &f.nextPlaying(c);
        QTest::keyClick(f.screen.get(), Qt::Key_Space);
        QTest::keyClick(f.screen.get(), Qt::Key_Left);
        c = &f.nextPlaying(c);
        QCOMPARE(f.bridge.playbackStarts.last().start, rangeStart);
        QTest::keyClick(f.screen.get(), Qt::Key_Space);
        QTest::keyClick(f.screen.get(), Qt::Key_Right);
        c = &f.nextPlaying(c);
        QCOMPARE(rangeStart.secsTo(f.bridge.playbackStarts.last().start), 10);
        QTest::keyClick(f.screen.get(), Qt::Key_Space);
        QTest::keyClick(f.screen.get(), Qt::Key_Left); // at 10:00:10: back to 10:00:00
        c = &f.nextPlaying(c);
        QCOMPARE(rangeStart.secsTo(f.bridge.playbackStarts.last().start), 0);
        QCOMPARE(f.actions().count(QStringLiteral("sdk_playback_seek")), seeksBefore + 4);
        QCOMPARE(f.screen->controller()->timelineStart(), rangeStart);
        QCOMPARE(f.fetches, 1);
    }

    void digitalZoom() {
        Fixture f;
        f.open();
        f.activate();
        DahuaPlaybackController* c = &f.play();
        auto* video = f.screen->findChild<PlaybackVideo*>();
        f.wheel(video, 120); // nothing shown yet: nothing to zoom
        QVERIFY(!video->zoom()->isZoomed());
        f.bridge.deliver(5, 64, 36, 0xff204080);
        QTRY_VERIFY(!c->image().isNull());
        QVERIFY(c->image().width() > 64); // built at the size shown
        f.wheel(video, 2 * 120);
        QVERIFY(video->zoom()->isZoomed());
        QVERIFY(video->pictureBox().isEmpty());
        f.bridge.deliver(5, 64, 36, 0xff204080);
        QTRY_COMPARE(c->image().size(), QSize(64, 36)); // the stream's own pixels, to cut from
        QTest::keyClick(f.screen.get(), Qt::Key_0);
        QVERIFY(!video->zoom()->isZoomed());
        QCOMPARE(video->pictureBox(), video->size() * video->devicePixelRatioF());

        f.wheel(video, 120);
        f.screen->_seekPlaybackFromTimeline(500, 1000); // a seek keeps the zoom
        c = &f.nextPlaying(c);
        f.bridge.deliver(5, 64, 36);
        QTRY_VERIFY(!c->image().isNull());
        QVERIFY(video->zoom()->isZoomed());
        QCOMPARE(c->image().size(), QSize(64, 36));
        f.screen->selectCamera(2);
        f.play();
        QVERIFY(!video->zoom()->isZoomed()); // another camera starts at 1×
    }

    // Seconds counted by the controller, shown over the last picture.
    void stalePictureBadge() {
        FakeVidRelay bridge;
        ManualPictureBuilder builder;
        qint64 now = 0;
        DahuaPlaybackController::Params p;
        p.startTime = p.timelineStart = rangeStart;
        p.endTime = rangeStart.addSecs(600);
        DahuaPlaybackController c(
            p, [&bridge](QString*) -> VidRelayApi* { return &bridge; }, {}, [&now] { return now; }, builder);
        PlaybackVideo video;
        video.resize(640, 360);
        video.show();
        video.showController(&c); // followed from then on
        c.start();
        QTRY_VERIFY(c.isPlaying());
        auto picture = [&] {
            const quint64 shown = c.frameCount();
            bridge.deliver(5, 32, 18);
            now += 40;
            c._pollFrame();
            builder.finishOne();
            QTRY_COMPARE(c.frameCount(), shown + 1);
        };
        picture();
        now += 12'300;
        c._pollFrame();
        QVERIFY(video.staleBadge()->isVisible());
        QCOMPARE(video.staleBadge()->text(), QStringLiteral("Mất hình 12 s"));
        picture();
        QVERIFY(!video.staleBadge()->isVisible());
        c.togglePause();
        now += 60'000;
        c._pollFrame();
        QVERIFY(!video.staleBadge()->isVisible()); // paused on purpose
    }

    void failuresAreToldAndReported_data() {
        QTest::addColumn<bool>("camera");
        QTest::addColumn<int>("fetch");
        QTest::addColumn<qint64>("bridgeAnswer");
        QTest::addColumn<QString>("snack");
        QTest::addColumn<QStringList>("actions");
        const int usable = int(Fixture::Fetch::Usable);
        QTest::newRow("no camera") << false << usable << qint64(5) << QStringLiteral("Vui lòng chọn camera")
                                   << QStringList{};
        QTest::newRow("no connection") << true << int(Fixture::Fetch::Missing) << qint64(5)
                                       << QStringLiteral("Không lấy được cấu hình SDK")
                                       << QStringList{QStringLiteral("sdk_playback_offline")};
        QTest::newRow("fetch throws")
            << true << int(Fixture::Fetch::Throws) << qint64(5) << QStringLiteral("Lỗi: boom")
            << QStringList{QStringLiteral("sdk_playback_connection_error")};
        QTest::newRow("bridge refuses")
            << true << usable << qint64(0) << QString()
            << QStringList{QStringLiteral("sdk_playback_error"), QStringLiteral("sdk_playback_fail")};
    }
    void failuresAreToldAndReported() {
        QFETCH(bool, camera);
        QFETCH(int, fetch);
        QFETCH(qint64, bridgeAnswer);
        QFETCH(QString, snack);
        QFETCH(QStringList, actions);
        Fixture f;
        f.fetch = Fixture::Fetch(fetch);
        f.bridge.playbackStartAnswer = bridgeAnswer;
        f.open(camera);
        f.button("playButton")->click();
        QTRY_COMPARE(f.actions(), actions);
        QTRY_VERIFY(!f.screen->isStarting());
        if (!snack.isEmpty())
            QCOMPARE(SnackBar::currentText(f.screen.get()), snack);
        if (const LogReport* thrown = f.event(QStringLiteral("sdk_playback_connection_error"))) {
            QCOMPARE(thrown->error, QStringLiteral("boom"));
            QCOMPARE(thrown->level, QStringLiteral("error"));
        }
        if (const LogReport* fail = f.event(QStringLiteral("sdk_playback_fail"))) {
            QCOMPARE(fail->metadata.value(QStringLiteral("start_time")).toString(),
                     QStringLiteral("2025-03-05T10:00:00.000"));
            QCOMPARE(fail->metadata.value(QStringLiteral("end_time")).toString(),
                     QStringLiteral("2025-03-05T10:30:59.000"));
            QCOMPARE(fail->metadata.value(QStringLiteral("channel")).toInt(), 2);
            QCOMPARE(fail->metadata.value(QStringLiteral("nvr_id")).toInt(), 7);
            QVERIFY(f.screen->controller()); // stays, with its error, until "Dừng" or "Phát"
        }
    }

    void minimiseAbandonsAStartForGood() {
        Fixture f;
        f.fetch = Fixture::Fetch::Held;
        f.open();
        f.button("playButton")->click();
        QVERIFY(f.screen->isStarting());
        f.window.sendMinimize();
        QVERIFY(!f.screen->isStarting());
        const LogReport* pause = f.event(QStringLiteral("sdk_playback_pause_window_minimized"));
        QVERIFY(pause);
        QVERIFY(pause->metadata.value(QStringLiteral("position")).isNull());

        f.held->addResult(usable(1));
        f.held->finish();
        f.window.sendRestore();
        QTest::qWait(100);
        QVERIFY(!f.screen->controller());
        QVERIFY(!f.screen->isStarting());
        QVERIFY(f.bridge.playbackStarts.isEmpty());
        QVERIFY(!f.event(QStringLiteral("sdk_playback_resume_window_restored")));
    }

    // Minimise stops the stream; restore opens it again where it stopped, at
    // the same speed, even when the operator had paused.
    void minimiseAndRestoreResumeAtThePosition() {
        Fixture f;
        f.open();
        DahuaPlaybackController& c = f.play();
        f.button("speed200")->click();
        f.button("pauseButton")->click();
        QVERIFY(c.isPaused());
        const QDateTime position = c.currentTime();
        f.window.sendMinimize();
        QCOMPARE(f.bridge.playbackStops, (QList<qint64>{5}));
        QVERIFY(f.container->appPausedProvider()->value());
        f.window.sendRestore();
        QVERIFY(QTest::qWaitFor([&] { return f.bridge.playbackStarts.size() == 2 && c.isPlaying(); }));
        QCOMPARE(f.bridge.playbackStarts[1].start, position);
        QCOMPARE(c.speed(), 200);
        QVERIFY(!c.isPaused());
        QCOMPARE(f.screen->controller(), &c);
        const QStringList expected{
            QStringLiteral("sdk_playback_pause_window_minimized"), QStringLiteral("desktop_window_minimized"),
            QStringLiteral("sdk_playback_resume_window_restored"), QStringLiteral("desktop_window_restored")};
        QStringList lifecycle;
        for (const QString& action : f.actions())
            if (expected.contains(action))
                lifecycle << action;
        QCOMPARE(lifecycle, expected);
        QVERIFY(f.event(QStringLiteral("desktop_window_minimized"))->cameraId == std::nullopt);
    }

    void stopSendsAnEventOnlyWhenSomethingRuns() {
        Fixture f;
        f.open();
        f.screen->_stopPlayback();
        QVERIFY(f.events.isEmpty());

        f.play();
        f.button("stopButton")->click();
        QCOMPARE(f.actions().count(QStringLiteral("sdk_playback_stop")), 1);
        QVERIFY(!f.screen->controller());
        QCOMPARE(f.bridge.playbackStops, (QList<qint64>{5}));
        QVERIFY(f.screen->cachedConnection());
        f.screen->_stopPlayback();
        QCOMPARE(f.actions().count(QStringLiteral("sdk_playback_stop")), 1);
    }

    // Pictures are built at the size of the video area, also after a resize.
    void picturesFollowTheVideoArea() {
        Fixture f;
        f.open();
        DahuaPlaybackController& c = f.play();
        auto* video = f.screen->findChild<QWidget*>(QStringLiteral("playbackVideo"));
        f.bridge.deliver(5, 1600, 900);
        QTRY_VERIFY(!c.image().isNull());
        QCOMPARE(c.image().width(), video->width());
        f.screen->resize(900, 700);
        QTRY_COMPARE(video->width(), 900 - 260);
        f.bridge.deliver(5, 1600, 900);
        QTRY_COMPARE(c.image().width(), video->width());
    }

    void sidebarStartsOpenAndTheMenuSlidesIt() {
        Fixture f;
        f.open();
        QWidget* sidebar = f.screen->findChild<QWidget*>(QStringLiteral("PlaybackSidebar"));
        QCOMPARE(sidebar->width(), 260);
        f.button("menuButton")->click();
        QTRY_COMPARE(sidebar->width(), 0);
        f.button("menuButton")->click();
        QTRY_COMPARE(sidebar->width(), 260);
    }

    // Two snapshots in one second get their own names; each is the picture
    // at the size the bridge delivered it.
    void snapshotsOfThePictureOnScreen() {
        Fixture f;
        f.open();
        f.screen->_takeSnapshot();
        QCOMPARE(SnackBar::currentText(f.screen.get()), QStringLiteral("Không có khung hình để chụp ảnh"));
        DahuaPlaybackController& c = f.play();
        f.bridge.deliver(5, 64, 36, 0xff204080);
        QTRY_VERIFY(!c.image().isNull());
        f.button("pauseButton")->click(); // the position, and so the name, stays
        f.button("snapshotButton")->click();
        f.button("snapshotButton")->click();
        const QStringList saved = QDir(f.folders->downloads()).entryList(QDir::Files, QDir::Name);
        const QString stamp = PlaybackScreen::_fmtDateTimeForFile(c.currentTime());
        QCOMPARE(saved, (QStringList{QStringLiteral("snapshot_Camera_1_CH1_%1-1.png").arg(stamp),
                                     QStringLiteral("snapshot_Camera_1_CH1_%1.png").arg(stamp)}));
        const QImage png(QDir(f.folders->downloads()).filePath(saved.last()), "PNG");
        QCOMPARE(png.size(), QSize(64, 36));
        QCOMPARE(png.pixel(10, 10), 0xff204080);
        const QString display = QStringLiteral("Downloads") + QDir::separator() + saved.first();
        QCOMPARE(SnackBar::currentText(f.screen.get()), QStringLiteral("Đã lưu ảnh chụp: ") + display);
        QCOMPARE(f.button("snapshotButton")->toolTip(), QStringLiteral("Ảnh đã lưu: ") + display);
        QCOMPARE(f.screen->_lastSavedLocationLabel(),
                 std::optional<QString>(QStringLiteral("Ảnh: ") + display));
        QCOMPARE(f.actions().count(QStringLiteral("snapshot_saved")), 2);
        const LogReport* event = f.event(QStringLiteral("snapshot_saved"));
        QCOMPARE(event->metadata.value(QStringLiteral("position")).toString(),
                 NaiveTime::isoText(c.currentTime()));
        QVERIFY(event->metadata.value(QStringLiteral("path")).toString().endsWith(saved.last()));
    }

    void snapshotAfterTheEndKeepsTheLastPicture() {
        Fixture f;
        f.open();
        DahuaPlaybackController& c = f.play();
        f.bridge.deliver(5, 48, 27, 0xff00ff00);
        QTRY_VERIFY(!c.image().isNull());
        f.bridge.positionAnswer = -1;
        QTRY_VERIFY_WITH_TIMEOUT(c.isFinished(), DahuaPlaybackController::drainQuietMs + 2000);
        f.button("snapshotButton")->click();
        const QStringList saved = QDir(f.folders->downloads()).entryList(QDir::Files);
        QCOMPARE(saved.size(), 1);
        QVERIFY(saved.first().endsWith(QStringLiteral("_103059.png"))); // the end of the range
        QCOMPARE(QImage(QDir(f.folders->downloads()).filePath(saved.first())).pixel(5, 5), 0xff00ff00);
    }

    void recorderErrorIsReportedOnce() {
        Fixture f;
        f.open();
        f.bridge.positionAnswer = -2;
        DahuaPlaybackController& c = f.play();
        QTRY_VERIFY(c.error());
        for (int i = 0; i < 3; ++i) { // whatever else the controller announces
            Q_EMIT c.stateChanged();
            Q_EMIT c.pictureChanged();
        }
        QTest::qWait(600);
        QCOMPARE(f.actions().count(QStringLiteral("sdk_playback_error")), 1);
        QCOMPARE(f.event(QStringLiteral("sdk_playback_error"))->message,
                 QStringLiteral("Playback error từ NVR"));
    }
};

QTEST_MAIN(TestPlaybackScreen)
#include "tst_playback_screen.moc"
