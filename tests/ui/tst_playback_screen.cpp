#include "core/storage/snapshot_save.h"
#include "core/video/dahua_playback_controller.h"
#include "dahua_playback_controller_test_access.h"
#include "features/playback/playback_screen.h"
#include "features/playback/playback_session.h"
#include "features/playback/playback_video.h"
#include "manual_picture_builder.h"
#include "markup_checks.h"
#include "playback_screen_fixture.h"
#include "ui/widgets/picture_badges.h"
#include "ui/widgets/picture_zoom.h"
#include "ui/widgets/snack_bar.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <cmath>

namespace {

const QDate day = PlaybackSetup::day;
// Expected seek targets are measured from this moment, 10:00:00 on the chosen day.
const QDateTime rangeStart = PlaybackSetup::rangeStart();

using Fixture = PlaybackScreenFixture;

} // namespace

class TestPlaybackScreen : public QObject {
    Q_OBJECT
private Q_SLOTS:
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
        const QDateTime paused = c->currentTime();
        // The resume is a new stream where the picture stood: the old one's
        // play library would go on from past what it showed.
        QTest::keyClick(f.screen.get(), Qt::Key_Space);
        c = &f.nextPlaying(c);
        QVERIFY(!c->isPaused());
        QCOMPARE(f.bridge.playbackStarts.last().start, paused);
        QCOMPARE(f.bridge.pauseCalls, (QList<std::pair<qint64, bool>>{{5, true}}));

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
        f.session().seekToFraction(5.0 / 1859); // 10:00:05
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
        QCOMPARE(f.session().controller()->timelineStart(), rangeStart);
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
        // An empty box means no target size, so the next picture is built at the stream's own 64
        // by 36. A picture already built keeps its size, hence the second delivery.
        QVERIFY(video->pictureBox().isEmpty());
        f.bridge.deliver(5, 64, 36, 0xff204080);
        QTRY_COMPARE(c->image().size(), QSize(64, 36)); // the stream's own pixels, to cut from
        QTest::keyClick(f.screen.get(), Qt::Key_0);
        QVERIFY(!video->zoom()->isZoomed());
        // The box is in device pixels: an area of 640 by 360 at a ratio of 1.5 would ask for 960
        // by 540.
        QCOMPARE(video->pictureBox(), video->size() * video->devicePixelRatioF());

        f.wheel(video, 120);
        f.session().seekToFraction(0.5); // a seek keeps the zoom
        c = &f.nextPlaying(c);
        // The new controller has no picture of its own until a frame is delivered to it.
        f.bridge.deliver(5, 64, 36);
        QTRY_VERIFY(!c->image().isNull());
        QVERIFY(video->zoom()->isZoomed());
        QCOMPARE(c->image().size(), QSize(64, 36));
        f.session().selectCamera(2);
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
            DahuaPlaybackControllerTestAccess::pollFrame(c);
            if (!builder.pending.isEmpty()) // a picture already at its shown size needs no build
                builder.finishOne();
            QTRY_COMPARE(c.frameCount(), shown + 1);
        };
        picture();
        now += 12'300;
        DahuaPlaybackControllerTestAccess::pollFrame(c);
        QVERIFY(video.staleBadge()->isVisible());
        QCOMPARE(video.staleBadge()->text(), QStringLiteral("Mất hình 12 s"));
        picture();
        QVERIFY(!video.staleBadge()->isVisible());
        c.togglePause();
        now += 60'000;
        DahuaPlaybackControllerTestAccess::pollFrame(c);
        QVERIFY(!video.staleBadge()->isVisible()); // paused on purpose
    }

    // Pictures are built at the size of the video area, also after a resize.
    void picturesFollowTheVideoArea() {
        Fixture f;
        f.open();
        DahuaPlaybackController& c = f.play();
        auto* video = f.screen->findChild<QWidget*>(QStringLiteral("playbackVideo"));
        f.bridge.deliver(5, 1600, 900);
        QTRY_VERIFY(!c.image().isNull());
        // The frame is larger than the area, so it is scaled down, and the area's width is the
        // side that limits it.
        QCOMPARE(c.image().width(), video->width());
        f.screen->resize(900, 700);
        // The sidebar keeps its 260 px, so the video area gets 640. The layout follows the resize
        // later, and the new size shows only in a picture delivered after it.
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
        // The width changes over time while the sidebar slides, so the end value is waited for.
        QTRY_COMPARE(sidebar->width(), 0);
        f.button("menuButton")->click();
        QTRY_COMPARE(sidebar->width(), 260);
    }

    // The sidebar, the controls and the timeline reach the session, and what
    // it tells shows over the screen in the colour its kind says.
    void pressesReachThePlayback() {
        Fixture f;
        f.open(false);
        f.button("playButton")->click();
        QCOMPARE(SnackBar::currentText(f.screen.get()), QStringLiteral("Vui lòng chọn camera"));
        QVERIFY(SnackBar::current(f.screen.get())->isError());
        f.session().selectCamera(1);
        DahuaPlaybackController* c = &f.play();
        QVERIFY(f.chosen(400));
        f.button("speed100")->click();
        QVERIFY(f.chosen(100) && !f.chosen(400));
        QCOMPARE(c->speed(), 100);
        f.button("pauseButton")->click();
        QVERIFY(c->isPaused());

        // A tap three quarters along the timeline starts there.
        // Measured at the tap: a layout still settling on a loaded machine may
        // change the width while the new playback starts.
        auto* timeline = f.screen->findChild<QWidget*>(QStringLiteral("timelineBar"));
        const int width = timeline->width();
        const int x = width * 3 / 4;
        QTest::mouseClick(timeline, Qt::LeftButton, {}, QPoint(x, timeline->height() / 2));
        c = &f.nextPlaying(c);
        const qint64 total = rangeStart.msecsTo(NaiveTime::at(day, QTime(10, 30, 59)));
        QCOMPARE(f.bridge.playbackStarts.last().start,
                 rangeStart.addMSecs(std::llround(double(total) * x / width)));

        f.bridge.deliver(5, 64, 36);
        QTRY_VERIFY(!c->image().isNull());
        f.button("snapshotButton")->click();
        const QString display = f.session().lastSnapshotDisplayPath().value_or(QString());
        QCOMPARE(SnackBar::currentText(f.screen.get()), QStringLiteral("Đã lưu ảnh chụp: ") + display);
        QVERIFY(!SnackBar::current(f.screen.get())->isError());
        QCOMPARE(f.button("snapshotButton")->toolTip(), QStringLiteral("Ảnh đã lưu: ") + display);

        f.button("stopButton")->click();
        QVERIFY(!f.session().controller());
        QVERIFY(f.screen->findChild<QWidget*>(QStringLiteral("playbackControls"))->isHidden());
        QCOMPARE(f.actions().count(QStringLiteral("sdk_playback_stop")), 1);
    }

    // Following someone from camera to camera: another camera chosen while
    // one plays starts at the recorded time shown, not at the range's start.
    // The day and range stay locked; nothing restarts for the same camera.
    void anotherCameraStartsWhereTheFirstWas() {
        Fixture f;
        f.open();
        DahuaPlaybackController* c = &f.playingAtThreeQuarters();
        const QDateTime shown = c->currentTime();
        QVERIFY(rangeStart.secsTo(shown) > 20 * 60);

        QVERIFY(f.picker()->isEnabled() && f.picker()->isVisibleTo(f.screen.get()));
        QVERIFY(!f.screen->findChild<QWidget*>(QStringLiteral("dateField"))->isEnabled());
        const qsizetype starts = f.bridge.playbackStarts.size();
        f.picker()->setCurrentIndex(1);
        Q_EMIT f.picker()->activated(1);
        DahuaPlaybackController* second = &f.nextPlaying(c);
        QCOMPARE(f.session().selectedCamera()->id, 2);
        QCOMPARE(f.bridge.playbackStarts.size(), starts + 1);
        QVERIFY2(qAbs(shown.msecsTo(f.bridge.playbackStarts.last().start)) < 2000,
                 qPrintable(f.bridge.playbackStarts.last().start.toString()));
        QCOMPARE(second->timelineStart(), rangeStart);
        QCOMPARE(second->speed(), 200);

        Q_EMIT f.picker()->activated(1); // the camera playing: nothing starts
        QTest::qWait(50);
        QCOMPARE(f.bridge.playbackStarts.size(), starts + 1);
    }

    // The search narrows the picker's list without changing the chosen
    // camera; Enter chooses the first match, Esc clears.
    void searchNarrowsThePicker_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<qint64>("entered"); // chosen by Enter
        QTest::newRow("nothing typed")
            << QString() << QStringList{"Camera 1", "Camera 2", "Camera 3"} << qint64(1);
        QTest::newRow("a name") << QStringLiteral("camera 3") << QStringList{"Camera 3"} << qint64(3);
        QTest::newRow("a channel") << QStringLiteral("CH2") << QStringList{"Camera 2"} << qint64(2);
        QTest::newRow("the site") << QStringLiteral("site") << QStringList{"Camera 1", "Camera 2", "Camera 3"}
                                  << qint64(1);
        QTest::newRow("no match") << QStringLiteral("kho") << QStringList() << qint64(1);
    }
    void searchNarrowsThePicker() {
        QFETCH(QString, query);
        QFETCH(QStringList, listed);
        QFETCH(qint64, entered);
        Fixture f;
        f.open();
        QTest::keyClicks(f.search(), query);
        QCOMPARE(f.listed(), listed);
        QCOMPARE(f.screen->findChild<QLabel*>(QStringLiteral("cameraNoMatch"))->isVisibleTo(f.screen.get()),
                 listed.isEmpty());
        for (bool reloaded : {false, true}) {
            if (reloaded)
                f.cameras->set(f.cameras->state());
            QCOMPARE(f.picker()->currentText(), QStringLiteral("Camera 1"));
            QCOMPARE(f.session().selectedCamera()->id, 1);
        }
        QTest::keyClick(f.search(), Qt::Key_Return);
        QCOMPARE(f.session().selectedCamera()->id, entered);
        QCOMPARE(f.picker()->currentText(), QStringLiteral("Camera %1").arg(entered));
        QTest::keyClick(f.search(), Qt::Key_Escape);
        QCOMPARE(f.search()->text(), QString());
        QCOMPARE(f.listed().size(), 3);
    }

    // A changed list keeps the search; Ctrl+F opens the sidebar at it.
    void searchSurvivesARefreshAndCtrlFFindsIt() {
        Fixture f;
        f.open();
        f.activate();
        QTest::keyClicks(f.search(), QStringLiteral("camera 2"));
        f.cameras->setCount(4);
        QCOMPARE(f.listed(), QStringList{"Camera 2"});
        f.button("menuButton")->click();
        QWidget* sidebar = f.screen->findChild<QWidget*>(QStringLiteral("PlaybackSidebar"));
        QTRY_COMPARE(sidebar->width(), 0);
        // As right after the screen came: nothing has the focus.
        if (QWidget* focused = QApplication::focusWidget())
            focused->clearFocus();
        QTest::keyClick(f.screen.get(), Qt::Key_F, Qt::ControlModifier);
        QTRY_VERIFY(f.search()->hasFocus());
        QCOMPARE(f.search()->selectedText(), QStringLiteral("camera 2"));
        QTRY_COMPARE(sidebar->width(), 260);
    }

    // A camera's name from the server shows as the text it is: in the title,
    // and in the saved picture's name on the snack bar and the tooltip.
    void aCamerasMarkupShowsAsText() {
        Fixture f;
        CamerasState cameras = f.cameras->state();
        cameras.cameras[0].name = QStringLiteral("<b>Cổng</b><img src=x>");
        f.cameras->set(cameras);
        f.open();
        DahuaPlaybackController& c = f.play();
        QTRY_VERIFY(someLabelShows(QStringLiteral("Xem lại — ") + cameras.cameras[0].name));
        f.bridge.deliver(5, 64, 36);
        QTRY_VERIFY(!c.image().isNull());
        f.button("snapshotButton")->click();
        QTRY_VERIFY(f.session().lastSnapshotDisplayPath());
        for (const QString& tag : {QStringLiteral("<b>"), QStringLiteral("<img")})
            QCOMPARE(markupReadFrom(tag), QStringList());
    }
};

QTEST_MAIN(TestPlaybackScreen)
#include "tst_playback_screen.moc"
