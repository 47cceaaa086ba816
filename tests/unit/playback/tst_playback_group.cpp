// Up to four cameras played back together over the fake bridge, on a clock the
// suite moves by hand: one start time for all, the controls reaching every
// cell, the shared clock, cells brought back to it and cells that fail.

#include "core/video/dahua_playback_controller.h"
#include "dahua_playback_controller_test_access.h"
#include "features/playback/playback_group.h"
#include "features/playback/playback_session.h"
#include "playback_group_test_access.h"
#include "playback_setup.h"

#include <QSet>
#include <QSignalSpy>
#include <QTest>

namespace {

const QDateTime rangeStart = PlaybackSetup::rangeStart();

QDateTime at(int secondsIn, int ms = 0) {
    return rangeStart.addSecs(secondsIn).addMSecs(ms);
}

struct Fixture : PlaybackSetup {
    qint64 now = 1'000'000;
    QSet<qint64> withoutConnection; // cameras whose connection the server does not give
    std::unique_ptr<PlaybackGroup> group;

    Fixture() {
        cameras->setCount(5);
        bridge.nextPlaybackStream = 11;
    }
    // The bridge goes with the fixture: no start may still be inside it.
    ~Fixture() {
        if (group && !allSettled())
            qFatal("a start never answered");
    }

    // Each camera on the channel of its own number.
    QCoro::Task<std::optional<SdkConnection>> channelOfItsOwn(qint64 id) {
        std::optional<SdkConnection> c = co_await connectionFor(id);
        if (withoutConnection.contains(id))
            co_return std::nullopt;
        if (c)
            c->channelIndex = int(id);
        co_return c;
    }

    // Cameras 1..n, 5 March 2025, 10:00 to 10:30.
    PlaybackGroup& open(int cameraCount = 4) {
        CameraContext c = cameraContext();
        c.clock = [this] { return now; };
        c.fetchConnection = [this](qint64 id) { return channelOfItsOwn(id); };
        group = std::make_unique<PlaybackGroup>(screenContext(), c);
        group->setSelectedDate(day);
        group->setStartTime(QTime(10, 0));
        group->setEndTime(QTime(10, 30));
        for (int id = 1; id <= cameraCount; ++id)
            if (group->addCamera(id) != PlaybackGroup::AddResult::Added)
                qFatal("camera %d not added", id);
        return *group;
    }

    DahuaPlaybackController* controller(int index) const { return group->cell(index).controller(); }

    bool settled(int index) const {
        const PlaybackSession& s = group->cell(index);
        const DahuaPlaybackController* c = s.controller();
        return !s.isStarting() && (!c || c->error() || c->isPlaying());
    }

    // Waits until every cell plays or failed.
    bool allSettled() const {
        return QTest::qWaitFor([&] {
            for (int i = 0; i < group->cellCount(); ++i)
                if (!settled(i))
                    return false;
            return true;
        });
    }

    // "Phát", and every start answered.
    void play() {
        group->play();
        if (!allSettled())
            qFatal("the cells did not start");
    }

    // The first picture of the cell's stream.
    bool showPicture(int index) {
        DahuaPlaybackController* c = controller(index);
        if (!c || !c->isPlaying())
            return false;
        bridge.deliver(c->streamId(), 32, 18);
        DahuaPlaybackControllerTestAccess::pollFrame(*c);
        return QTest::qWaitFor([c] { return c->firstFrameReceived(); });
    }

    bool showPictures() {
        for (int i = 0; i < group->cellCount(); ++i)
            if (controller(i) && controller(i)->isPlaying() && !showPicture(i))
                return false;
        return true;
    }

    // Time goes on by `ms`, then the drift check that runs every half second.
    void wait(qint64 ms) {
        now += ms;
        PlaybackGroupTestAccess::checkDrift(*group);
    }

    QList<qint64> streams() const {
        QList<qint64> out;
        for (int i = 0; i < group->cellCount(); ++i)
            out << (controller(i) ? controller(i)->streamId() : 0);
        return out;
    }

    QSet<qint64> streamSet() const {
        const QList<qint64> all = streams();
        return QSet<qint64>(all.begin(), all.end());
    }

    QList<QDateTime> startTimes() const {
        QList<QDateTime> out;
        for (const FakeVidRelay::PlaybackStart& s : bridge.playbackStarts)
            out << s.start;
        return out;
    }
};

} // namespace

class TestPlaybackGroup : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // All four from the range's start at 4x; the clock stands there until the
    // last of them shows a picture, then runs at the speed. Those that showed
    // theirs a second earlier are 4 s ahead by then: started anew at the clock.
    void everyCellStartsAtOneTimeAndTheSlowestStartsTheClock() {
        Fixture f;
        f.open();
        f.play();
        QCOMPARE(f.startTimes(), QList<QDateTime>(4, rangeStart));
        QSet<int> channels;
        for (const FakeVidRelay::PlaybackStart& s : f.bridge.playbackStarts)
            channels << s.channel;
        QCOMPARE(channels, (QSet<int>{1, 2, 3, 4}));
        QCOMPARE(f.streamSet().size(), 4);
        for (int i = 0; i < 4; ++i)
            QCOMPARE(f.controller(i)->speed(), 400);

        for (int i = 0; i < 3; ++i)
            QVERIFY(f.showPicture(i));
        f.wait(1000);
        QVERIFY(!f.group->isClockRunning());
        QCOMPARE(f.group->position(), rangeStart);
        QCOMPARE(f.group->driftCorrections(), 0);
        const qint64 slowest = f.controller(3)->streamId();
        QVERIFY(f.showPicture(3));
        QVERIFY(f.group->isClockRunning());
        QCOMPARE(f.group->driftCorrections(), 3);
        QVERIFY(f.allSettled());
        QCOMPARE(f.startTimes().mid(4), QList<QDateTime>(3, rangeStart));
        QCOMPARE(f.controller(3)->streamId(), slowest);
        f.wait(1500);
        QCOMPARE(f.group->position(), at(6));
    }

    // A cell that plays but shows nothing holds the clock back only so long.
    void aCellWithoutPicturesHoldsTheClockForAWhile() {
        Fixture f;
        f.open();
        f.play();
        for (int i = 0; i < 3; ++i)
            QVERIFY(f.showPicture(i));
        f.wait(PlaybackGroup::clockStartWaitMs - 1);
        QVERIFY(!f.group->isClockRunning());
        f.wait(1);
        QVERIFY(f.group->isClockRunning());
        QCOMPARE(f.group->position(), rangeStart);
    }

    // The pause reaches every stream and stops the clock; the resume starts
    // every cell anew where the clock stood, and the clock waits for them.
    void pauseReachesEveryCellAndStopsTheClock() {
        Fixture f;
        f.open();
        f.play();
        QVERIFY(f.showPictures());
        f.wait(1000);
        f.group->togglePause();
        QVERIFY(f.group->isPaused());
        QSet<qint64> paused;
        for (const auto& [stream, on] : f.bridge.pauseCalls)
            if (on)
                paused << stream;
        QCOMPARE(paused, f.streamSet());
        for (int i = 0; i < 4; ++i)
            QVERIFY(f.controller(i)->isPaused());
        f.wait(10'000);
        QCOMPARE(f.group->position(), at(4));
        QCOMPARE(f.group->driftCorrections(), 0);

        const QSet<qint64> before = f.streamSet();
        f.group->togglePause();
        QVERIFY(!f.group->isPaused());
        QVERIFY(f.allSettled());
        QCOMPARE(f.startTimes().mid(4), QList<QDateTime>(4, at(4)));
        QVERIFY(!f.streamSet().intersects(before));
        QVERIFY(!f.group->isClockRunning());
        QVERIFY(f.showPictures());
        f.wait(500);
        QCOMPARE(f.group->position(), at(6));
        QCOMPARE(f.group->driftCorrections(), 0);
    }

    // A start that answers while the group is paused is paused at once.
    void aCellThatStartsDuringAPauseIsPaused() {
        Fixture f;
        f.open(3);
        f.play();
        QVERIFY(f.showPictures());
        f.group->togglePause();
        QCOMPARE(f.group->addCamera(4), PlaybackGroup::AddResult::Added);
        QVERIFY(f.allSettled());
        QVERIFY(f.controller(3)->isPaused());
    }

    // A speed reaches every stream and the clock runs at it from then on; the
    // step buttons stop at the slowest.
    void speedReachesEveryCell() {
        Fixture f;
        f.open();
        f.play();
        QVERIFY(f.showPictures());
        f.wait(1000); // 4 s at 4x
        f.group->setSpeed(100);
        f.wait(2000);
        QCOMPARE(f.group->position(), at(6));
        f.group->stepSpeed(-1);
        f.group->stepSpeed(-1);
        QCOMPARE(f.group->speed(), 50);
        f.wait(2000);
        QCOMPARE(f.group->position(), at(7));
        QSet<qint64> atHalf;
        for (const auto& [stream, speed] : f.bridge.speedCalls)
            if (speed == 50)
                atHalf << stream;
        QCOMPARE(atHalf, f.streamSet());
        for (int i = 0; i < 4; ++i)
            QCOMPARE(f.controller(i)->speed(), 50);
        f.group->setSpeed(300); // no such button
        QCOMPARE(f.group->speed(), 50);
        QCOMPARE(f.group->driftCorrections(), 0);
    }

    // A seek starts every cell anew at one time, kept inside the range, and
    // the clock waits there for their pictures.
    void seekStartsEveryCellAtOneTime_data() {
        QTest::addColumn<double>("fraction"); // below 0: seek by `seconds` instead
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QDateTime>("target");
        QTest::newRow("timeline middle")
            << 0.5 << 0 << NaiveTime::at(PlaybackSetup::day, QTime(10, 15, 29, 500));
        QTest::newRow("timeline end") << 1.0 << 0 << NaiveTime::at(PlaybackSetup::day, QTime(10, 30, 58));
        QTest::newRow("ten seconds back") << -1.0 << -10 << at(10);
        QTest::newRow("back past the start") << -1.0 << -60 << rangeStart;
    }
    void seekStartsEveryCellAtOneTime() {
        QFETCH(double, fraction);
        QFETCH(int, seconds);
        QFETCH(QDateTime, target);
        Fixture f;
        f.open();
        f.play();
        QVERIFY(f.showPictures());
        f.wait(5000); // 20 s in
        if (fraction >= 0)
            f.group->seekToFraction(fraction);
        else
            f.group->seekBy(seconds);
        QVERIFY(f.allSettled());
        QCOMPARE(f.bridge.playbackStarts.size(), 8);
        QCOMPARE(f.startTimes().mid(4), QList<QDateTime>(4, target));
        QCOMPARE(f.fetches, 4); // a seek keeps the connections
        QVERIFY(!f.group->isClockRunning());
        QCOMPARE(f.group->position(), target);
        QVERIFY(f.showPictures());
        QVERIFY(f.group->isClockRunning());
    }

    // A seek while a cell still waits for its connection leaves that start
    // alone: a second start on top of it would ask the server again and
    // race the first into the bridge.
    void aSeekLeavesACellStillWaitingForItsConnection() {
        Fixture f;
        f.open(3);
        f.play();
        QVERIFY(f.showPictures());
        f.fetch = PlaybackSetup::Fetch::Held;
        QCOMPARE(f.group->addCamera(4), PlaybackGroup::AddResult::Added);
        QTRY_VERIFY(f.held);
        QCOMPARE(f.fetches, 4);
        const QDateTime sentTo = f.group->position();
        f.group->seekToFraction(0.5);
        QTRY_COMPARE(f.bridge.playbackStarts.size(), 6);
        QCOMPARE(f.fetches, 4);
        QVERIFY(f.group->cell(3).isStarting());
        f.held->addResult(PlaybackSetup::usable(4));
        f.held->finish();
        QVERIFY(f.allSettled());
        QCOMPARE(f.bridge.playbackStarts.size(), 7);
        QCOMPARE(f.bridge.playbackStarts.last().start, sentTo);
    }

    // A cell more than a second away from the clock is started anew at the
    // clock, ahead of it by what its last start took; the others keep their
    // streams. Within a second it is left alone.
    void aCellAwayFromTheClockIsBroughtBack_data() {
        QTest::addColumn<bool>("ahead"); // else behind: its stream paused by itself
        QTest::addColumn<int>("awayMs");
        QTest::addColumn<bool>("corrected");
        QTest::newRow("behind by 1.2 s") << false << 1200 << true;
        QTest::newRow("behind by 0.8 s") << false << 800 << false;
        QTest::newRow("ahead by 30 s") << true << 30'000 << true;
        QTest::newRow("ahead by 1 s") << true << 1000 << false;
    }
    void aCellAwayFromTheClockIsBroughtBack() {
        QFETCH(bool, ahead);
        QFETCH(int, awayMs);
        QFETCH(bool, corrected);
        Fixture f;
        f.open();
        f.group->play();
        f.now += 50; // every start takes 50 ms to its first picture
        QVERIFY(f.allSettled());
        QVERIFY(f.showPictures());
        f.wait(1000); // 4 s in
        const QList<qint64> before = f.streams();
        if (ahead) {
            f.group->cell(1).seekTo(f.group->position().addMSecs(awayMs));
            QVERIFY(f.allSettled());
            QVERIFY(f.showPicture(1));
        } else {
            f.controller(1)->togglePause();
            f.now += awayMs / 4; // the others go on at 4x
        }
        const int startsBefore = int(f.bridge.playbackStarts.size());
        PlaybackGroupTestAccess::checkDrift(*f.group);
        const QDateTime clock = f.group->position();
        QCOMPARE(f.group->driftCorrections(), corrected ? 1 : 0);
        QVERIFY(f.allSettled());
        QCOMPARE(f.bridge.playbackStarts.size(), startsBefore + (corrected ? 1 : 0));
        for (int i : {0, 2, 3})
            QCOMPARE(f.streams()[i], before[i]);
        if (!corrected)
            return;
        QCOMPARE(f.bridge.playbackStarts.last().channel, 2);
        QCOMPARE(f.bridge.playbackStarts.last().start, clock.addMSecs(200)); // 50 ms at 4x
        QVERIFY(!f.bridge.playbackStops.contains(before[0]));
        // Until its new stream shows a picture it is not checked again.
        f.wait(2000);
        QCOMPARE(f.group->driftCorrections(), 1);
    }

    // Recorders that refuse 4x play at their normal rate, as their cells say:
    // started anew they would only drift off again, so they are left alone.
    void cellsWhoseRecorderRefusesTheSpeedAreLeftAlone() {
        Fixture f;
        f.bridge.speedAnswer = 0;
        f.open();
        f.play();
        QVERIFY(f.showPictures());
        for (int i = 0; i < 4; ++i)
            QCOMPARE(f.controller(i)->speed(), 100);
        f.wait(5000);
        QCOMPARE(f.group->driftCorrections(), 0);
        QCOMPARE(f.bridge.playbackStarts.size(), 4);
    }

    // A cell whose start fails keeps its own error; the clock starts without it
    // and the others are never started anew on its account.
    void aFailedCellLeavesTheOthersPlaying_data() {
        QTest::addColumn<bool>("bridgeRefuses"); // else the server gives no connection
        QTest::newRow("recorder refuses the stream") << true;
        QTest::newRow("no connection") << false;
    }
    void aFailedCellLeavesTheOthersPlaying() {
        QFETCH(bool, bridgeRefuses);
        Fixture f;
        if (bridgeRefuses)
            f.bridge.refusedPlaybackChannels = {3};
        else
            f.withoutConnection = {3};
        QList<UserMessage> told;
        f.open();
        QObject::connect(&f.group->cell(2), &PlaybackSession::message, f.group.get(),
                         [&told](const UserMessage& m) { told << m; });
        f.play();
        QVERIFY(f.showPictures());
        QVERIFY(f.group->isClockRunning());
        f.wait(3000);
        QCOMPARE(f.group->position(), at(12));
        QCOMPARE(f.group->driftCorrections(), 0);
        for (int i : {0, 1, 3})
            QVERIFY(f.controller(i)->isPlaying());
        if (bridgeRefuses) {
            QVERIFY(f.controller(2)->error());
            QCOMPARE(f.bridge.playbackStarts.size(), 4);
        } else {
            QVERIFY(!f.controller(2));
            QCOMPARE(told.size(), 1);
            QCOMPARE(told.first().text, QStringLiteral("Không lấy được cấu hình SDK"));
            QCOMPARE(f.bridge.playbackStarts.size(), 3);
        }
    }

    void cellsAreRefusedPastFourAndTwiceTheSameCamera() {
        Fixture f;
        f.open(0);
        QSignalSpy cellsChanged(f.group.get(), &PlaybackGroup::cellsChanged);
        for (int id = 1; id <= 4; ++id)
            QCOMPARE(f.group->addCamera(id), PlaybackGroup::AddResult::Added);
        QCOMPARE(f.group->addCamera(5), PlaybackGroup::AddResult::Full);
        f.group->removeCell(0);
        QCOMPARE(f.group->addCamera(2), PlaybackGroup::AddResult::AlreadyInGroup);
        QCOMPARE(f.group->addCamera(99), PlaybackGroup::AddResult::UnknownCamera);
        QCOMPARE(f.group->addCamera(5), PlaybackGroup::AddResult::Added);
        QCOMPARE(f.group->cellCount(), 4);
        QCOMPARE(cellsChanged.size(), 6);
        const QList<qint64> order{f.group->cameraAt(0), f.group->cameraAt(1), f.group->cameraAt(2),
                                  f.group->cameraAt(3)};
        QCOMPARE(order, (QList<qint64>{2, 3, 4, 5}));
        QCOMPARE(f.group->cell(3).selectedCamera()->id, 5);
        QCOMPARE(f.group->cell(3).selectedDate(), PlaybackSetup::day);
    }

    // The focus stays on the camera it was on, or on the cell taking the
    // closed one's place; with no cells, none.
    void theFocusFollowsRemovals_data() {
        QTest::addColumn<int>("focused");
        QTest::addColumn<QList<int>>("removed");
        QTest::addColumn<qint64>("focusedCamera"); // 0: no cell focused
        QTest::newRow("a cell before it") << 2 << QList<int>{0} << qint64(3);
        QTest::newRow("a cell after it") << 1 << QList<int>{3} << qint64(2);
        QTest::newRow("itself, in the middle") << 1 << QList<int>{1} << qint64(3);
        QTest::newRow("itself, the last") << 3 << QList<int>{3} << qint64(3);
        QTest::newRow("every cell") << 0 << QList<int>{0, 0, 0, 0} << qint64(0);
    }
    void theFocusFollowsRemovals() {
        QFETCH(int, focused);
        QFETCH(QList<int>, removed);
        QFETCH(qint64, focusedCamera);
        Fixture f;
        f.open();
        QCOMPARE(f.group->focusedCell(), 0); // the first camera added
        f.group->setFocusedCell(focused);
        for (int index : removed)
            f.group->removeCell(index);
        const int now = f.group->focusedCell();
        QCOMPARE(now >= 0 ? f.group->cameraAt(now) : 0, focusedCamera);
    }

    // Removing a cell stops its stream alone; the one the clock waited for
    // gone, the clock starts.
    void removingACellStopsOnlyItsStream() {
        Fixture f;
        f.open();
        f.play();
        for (int i : {0, 2, 3})
            QVERIFY(f.showPicture(i));
        QVERIFY(!f.group->isClockRunning());
        const QList<qint64> before = f.streams();
        f.group->removeCell(1);
        QCOMPARE(f.bridge.playbackStops, QList<qint64>{before[1]});
        QCOMPARE(f.group->cellCount(), 3);
        QCOMPARE(f.streams(), (QList<qint64>{before[0], before[2], before[3]}));
        QVERIFY(f.group->isClockRunning());
        f.wait(1000);
        QCOMPARE(f.group->driftCorrections(), 0);
    }

    // A camera added while the others play starts at the clock's time and speed.
    void aCameraAddedWhilePlayingStartsAtTheClock() {
        Fixture f;
        f.open(3);
        f.play();
        QVERIFY(f.showPictures());
        f.group->setSpeed(200);
        f.wait(2000);
        QCOMPARE(f.group->addCamera(4), PlaybackGroup::AddResult::Added);
        QVERIFY(f.allSettled());
        QCOMPARE(f.bridge.playbackStarts.size(), 4);
        QCOMPARE(f.bridge.playbackStarts.last().start, at(4));
        QCOMPARE(f.controller(3)->speed(), 200);
        QVERIFY(f.group->isClockRunning()); // a newcomer does not stop the others' clock
    }

    // Minimised, the cells stop and the clock with them; restored, the cells
    // start again where they were and the clock waits for their pictures.
    void aMinimisedWindowStopsTheClock() {
        Fixture f;
        f.open();
        f.play();
        QVERIFY(f.showPictures());
        f.wait(1000);
        f.window.sendMinimize();
        f.wait(60'000);
        QCOMPARE(f.group->position(), at(4));
        f.window.sendRestore();
        QVERIFY(f.allSettled());
        QCOMPARE(f.startTimes().mid(4), QList<QDateTime>(4, at(4)));
        QVERIFY(!f.group->isClockRunning());
        QVERIFY(f.showPictures());
        f.wait(500);
        QCOMPARE(f.group->position(), at(6));
        QCOMPARE(f.group->driftCorrections(), 0);
    }
};

QTEST_MAIN(TestPlaybackGroup)
#include "tst_playback_group.moc"
