// The playback screen over the real bridge, the stand-in vendor libraries,
// kalvor-recsim and kalvor-vodsim: the picture on screen must show the
// recorded time the screen says it is at, before and after a timeline seek,
// and another camera, chosen or added beside it, goes on from that time.

#include "clock_spread.h"
#include "core/api/api_client.h"
#include "core/util/naive_time.h"
#include "core/video/dahua_playback_controller.h"
#include "core/video/vid_relay.h"
#include "features/playback/playback_group.h"
#include "features/playback/playback_screen.h"
#include "features/playback/playback_session.h"
#include "features/playback/playback_sidebar.h"
#include "recorded_clock.h"
#include "recordings_setup.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

const qint64 camera = 101; // recorder 1, channel 1
const QSize recorded(640, 360);
const QDate day(2025, 3, 5);

} // namespace

class TestPlaybackIntegration : public QObject {
    Q_OBJECT

    RecordingsSetup _sims;

    CameraContext context() const { return _sims.signedIn.cameraContext(); }

    // The newest picture of `c` that arrived after this call, with the
    // position the screen showed for it.
    static std::pair<QImage, QDateTime> nextPicture(DahuaPlaybackController& c) {
        const qint64 seen = c.image().cacheKey();
        if (!QTest::qWaitFor([&] { return !c.image().isNull() && c.image().cacheKey() != seen; }, 10000))
            return {};
        return {c.image(), c.currentTime()};
    }

    // The screen playing camera 101 over 08:00:00 … 08:09:59 from `at`, its
    // first picture shown; null when it did not come.
    std::unique_ptr<PlaybackScreen> playingFrom(QTime at, int speed) {
        auto screen = std::make_unique<PlaybackScreen>(_sims.screenContext(), context());
        screen->resize(1280, 800);
        screen->show();
        PlaybackSession& session = screen->session();
        session.selectCamera(camera);
        session.setSelectedDate(day);
        session.setStartTime(QTime(8, 0));
        session.setEndTime(QTime(8, 9));
        session.playFrom(NaiveTime::at(day, at), speed);
        if (!QTest::qWaitFor(
                [&] { return session.controller() && session.controller()->firstFrameReceived(); }, 15000))
            return nullptr;
        return screen;
    }

private Q_SLOTS:
    void initTestCase() {
        const std::string failed = _sims.start({camera, 102, 103});
        QVERIFY2(failed.empty(), failed.c_str());
    }

    void shownTimeFollowsThePositionAndTheTimeline() {
        PlaybackScreen screen(_sims.screenContext(), context());
        screen.resize(1280, 800);
        screen.show();
        screen.session().selectCamera(camera);
        screen.session().setSelectedDate(day);
        screen.session().setStartTime(QTime(8, 0));
        screen.session().setEndTime(QTime(8, 9)); // 08:00:00 … 08:09:59
        screen.findChild<QAbstractButton*>(QStringLiteral("playButton"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(
            screen.session().controller() && screen.session().controller()->firstFrameReceived(), 15000);
        screen.findChild<QAbstractButton*>(QStringLiteral("speed100"))->click();

        // The clock shows whole seconds and the position is an estimate from
        // the speed and the time since the stream started; the picture trails
        // it by what is still in flight and being decoded (a few pictures at
        // 10 per second). Two seconds covers both with room for a slow machine.
        // Three seconds of play let a position running at twice the rate of
        // the pictures show.
        const int tolerance = 2;
        QTest::qWait(3000);
        auto [before, position] = nextPicture(*screen.session().controller());
        QVERIFY(!before.isNull());
        QDateTime shown = readClock(before, recorded, position);
        QVERIFY2(shown.isValid(), "no clock could be read in the picture");
        qInfo() << "playing: position" << position.time() << "picture" << shown.time();
        QVERIFY(qAbs(shown.msecsTo(position)) <= tolerance * 1000);

        auto* timeline = screen.findChild<QWidget*>(QStringLiteral("timelineBar"));
        QTest::mouseClick(timeline, Qt::LeftButton, {},
                          QPoint(timeline->width() * 3 / 4, timeline->height() / 2));
        const QDateTime target = screen.session().controller()->currentTime(); // the new stream starts here
        QVERIFY(qAbs(target.secsTo(NaiveTime::at(day, QTime(8, 7, 30)))) <= 2);
        QTRY_VERIFY_WITH_TIMEOUT(screen.session().controller()->firstFrameReceived(), 15000);
        QTest::qWait(1000);
        auto [after, seekPosition] = nextPicture(*screen.session().controller());
        QVERIFY(!after.isNull());
        shown = readClock(after, recorded, seekPosition);
        QVERIFY2(shown.isValid(), "no clock could be read in the picture after the seek");
        qInfo() << "after the seek: position" << seekPosition.time() << "picture" << shown.time();
        QVERIFY(qAbs(shown.msecsTo(seekPosition)) <= tolerance * 1000);
        QCOMPARE(screen.session().controller()->speed(), 100);
        screen.session().stop();
    }

    // A pause at 4x holds the picture, and the resume goes on from it: the
    // play library still holds seconds of recording when the recorder is
    // paused, which must not be skipped.
    void aResumeGoesOnFromThePausedPicture() {
        std::unique_ptr<PlaybackScreen> screen = playingFrom(QTime(8, 2), 400);
        QVERIFY(screen);
        PlaybackSession& session = screen->session();
        QTest::qWait(2000);
        session.togglePause();
        QTest::qWait(300); // what was already on its way
        const QImage held = session.controller()->image();
        const QDateTime heldShown = readClock(held, recorded, session.controller()->currentTime());
        QVERIFY2(heldShown.isValid(), "no clock could be read in the paused picture");
        QTest::qWait(2000);
        session.togglePause();
        QTRY_VERIFY_WITH_TIMEOUT(session.controller() && session.controller()->isPlaying() &&
                                     session.controller()->image().cacheKey() != held.cacheKey(),
                                 15000);
        QElapsedTimer sinceResume;
        sinceResume.start();
        const QImage resumed = session.controller()->image();
        const QDateTime resumedShown = readClock(resumed, recorded, heldShown);
        QVERIFY2(resumedShown.isValid(), "no clock could be read after the resume");
        qInfo() << "paused at" << heldShown.time() << "resumed at" << resumedShown.time();
        // At 4x a second of play is four recorded ones; the first picture
        // after the resume may come a little into it.
        QVERIFY2(heldShown.secsTo(resumedShown) >= -1 && heldShown.secsTo(resumedShown) <= 3,
                 qPrintable(resumedShown.toString()));
        session.stop();
    }

    // Following someone: camera 102 chosen while 101 plays at 08:07:30 shows
    // that time, not the range's start; camera 103 added beside it plays in
    // step with it from there.
    void anotherCameraGoesOnFromThePicturesTime() {
        std::unique_ptr<PlaybackScreen> screen = playingFrom(QTime(8, 7, 30), 100);
        QVERIFY(screen);
        PlaybackSession& session = screen->session();
        QTest::qWait(1000);
        auto [first, firstPosition] = nextPicture(*session.controller());
        const QDateTime firstShown = readClock(first, recorded, firstPosition);
        QVERIFY2(firstShown.isValid(), "no clock could be read in the first camera's picture");
        QElapsedTimer sinceFirst;
        sinceFirst.start();

        session.selectCamera(102);
        const DahuaPlaybackController* before = session.controller();
        QTRY_VERIFY_WITH_TIMEOUT(session.controller() && session.controller()->firstFrameReceived() &&
                                     session.controller() != before,
                                 15000);
        QTest::qWait(1000);
        auto [second, secondPosition] = nextPicture(*session.controller());
        const QDateTime secondShown = readClock(second, recorded, secondPosition);
        QVERIFY2(secondShown.isValid(), "no clock could be read in the second camera's picture");
        const qint64 expected = firstShown.msecsTo(secondShown) - sinceFirst.elapsed();
        qInfo() << "first camera at" << firstShown.time() << "the one chosen after it at"
                << secondShown.time();
        QVERIFY2(qAbs(expected) <= 3000, qPrintable(QString::number(expected)));

        Q_EMIT screen->findChild<PlaybackSidebar*>()->cameraAdded(103);
        PlaybackGroup* group = screen->group();
        QVERIFY(group);
        QTRY_VERIFY_WITH_TIMEOUT(group->isClockRunning(), 15000);
        QVERIFY(qAbs(group->position().secsTo(secondShown)) <= 5);
        QTest::qWait(1500);
        std::vector<CellPictures> moments;
        for (int n = 0; n < 16; ++n) {
            QTest::qWait(37);
            CellPictures m;
            m.clock = group->position();
            for (int i = 0; i < group->cellCount(); ++i)
                m.pictures.push_back(group->cell(i).controller()->image());
            moments.push_back(std::move(m));
        }
        const ClockSpread spread = clockSpread(moments, recorded);
        qInfo("added beside it: %.2f s apart, %.2f s from the clock, %d unread", spread.betweenCells,
              spread.fromClock, spread.unread);
        QCOMPARE(spread.unread, 0);
        QVERIFY(spread.betweenCells <= 0.5);
        QVERIFY(spread.fromClock <= 1.5);
        group->stop();
    }
};

QTEST_MAIN(TestPlaybackIntegration)
#include "tst_playback_integration.moc"
