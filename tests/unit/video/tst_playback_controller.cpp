/*
 * Checks the playback controller against a fake bridge, a builder run by hand and a clock that
 * moves only when a test adds to it. A test starts a controller through `Fixture`, delivers frames
 * to the bridge, and calls the two polls itself: `pollFrame` takes a frame and hands it to the
 * builder, `pollPosition` notices the end or an error. Position, stale seconds, byte sampling and
 * thumbnail spacing all follow from `now`, so the expected numbers are exact. The start, and the
 * delivery of a built picture, still need the event loop, so tests wait or process events before
 * they look at the outcome.
 */
#include "core/util/naive_time.h"
#include "core/video/dahua_playback_controller.h"
#include "dahua_playback_controller_test_access.h"
#include "fake_vid_relay.h"
#include "manual_picture_builder.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// The origin of all offsets in these tests: `offsetMs` measures from here, also when a test asks
// for a start before it.
const QDateTime day0 = NaiveTime::at(QDate(2025, 3, 5), QTime(8, 0, 0));

// One controller with everything it talks to. The callbacks capture `this`, so a fixture must stay
// where it was created while its controller lives.
struct Fixture {
    FakeVidRelay bridge;
    ManualPictureBuilder builder;
    // In milliseconds, read by the controller through a callback. Waiting in real time does not
    // move it, so slow machines do not shift positions.
    qint64 now = 1'000'000;
    // The amounts the controller reports through its byte callback, in order.
    QList<quint64> bytes;
    // Declared last so that it is destroyed first, while the bridge, the builder, the clock and
    // the byte list it reaches are still there.
    std::unique_ptr<DahuaPlaybackController> controller;

    // A controller over [timelineStart, end] starting at `start`.
    DahuaPlaybackController& make(int speed = 0, QDateTime start = day0, QDateTime end = day0.addSecs(3600),
                                  QDateTime timelineStart = day0) {
        DahuaPlaybackController::Params p;
        p.login =
            RecorderLogin{QStringLiteral("10.0.0.5"), 37777, QStringLiteral("admin"), QStringLiteral("pw")};
        p.channel = 3;
        p.startTime = start;
        p.timelineStart = timelineStart;
        p.endTime = end;
        // With 0 the first start asks the recorder for 400, four times; another value, such as 100
        // or 200, is sent as it is.
        p.initialSpeed = speed;
        // A second call replaces the controller: the new one is built first, then the one before
        // is destroyed.
        controller = std::make_unique<DahuaPlaybackController>(
            p, [this](QString*) -> VidRelayApi* { return &bridge; }, [this](quint64 b) { bytes << b; },
            [this] { return now; }, builder);
        // Shown smaller than the pictures the tests deliver: each is scaled
        // by a build that waits for the test.
        controller->setTarget(QSize(16, 9));
        return *controller;
    }

    // Starts a controller and waits until it plays or reports an error, so tests of failing starts
    // return from here too. The wait runs the event loop, which the start needs because it runs on
    // another thread.
    DahuaPlaybackController& playing(int speed = 0, QDateTime end = day0.addSecs(3600)) {
        DahuaPlaybackController& c = make(speed, day0, end);
        c.start();
        (void)QTest::qWaitFor([&c] { return c.isPlaying() || c.error(); });
        return c;
    }

    // Playback time, not clock time: at 4x one second of `now` adds 4000.
    qint64 offsetMs() const { return day0.msecsTo(controller->currentTime()); }

    // One frame through poll and build, at the position the clock gives.
    void onePicture(quint32 pixel = 0xff000000) {
        // Uses the stream's current id, so after a restart the picture goes to the new stream.
        bridge.deliver(controller->streamId(), 32, 18, pixel);
        // The clock moves before the poll, so the picture is dated 40 ms of clock time after the
        // call. Tests that want a picture at a round second first advance by 40 ms less.
        now += 40; // past the throttle
        DahuaPlaybackControllerTestAccess::pollFrame(*controller);
        // Finishing a build is only possible when the poll has started one.
        if (!builder.pending.isEmpty())
            builder.finishOne();
        // The finished picture reaches the controller through the event loop; without this the
        // image, the frame count and the thumbnails would still be the ones before.
        QCoreApplication::processEvents();
    }
};

} // namespace

// Each test makes its own fixture, so none depends on the order they run in. A slot ending in
// `_data` supplies the rows for the test of the same name.
class TestPlaybackController : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void firstStartRunsAtFourTimes() {
        Fixture f;
        DahuaPlaybackController& c = f.playing();
        QCOMPARE(c.speed(), 400);
        // Exactly one call, for stream 5, the id the fake bridge gave at the start.
        QCOMPARE(f.bridge.speedCalls, (QList<std::pair<qint64, int>>{{5, 400}}));
        const auto& start = f.bridge.playbackStarts.first();
        QCOMPARE(start.channel, 3);
        QCOMPARE(start.start, day0);
        // One second of clock at four times the rate is 4000 ms of playback.
        f.now += 1000;
        QCOMPARE(f.offsetMs(), 4000);
    }

    // 1x is sent although it is the normal rate; the start does not leave the call out.
    void carriedSpeedIsSentAgainAlsoAtNormalRate() {
        Fixture f;
        f.playing(100);
        QCOMPARE(f.bridge.speedCalls, (QList<std::pair<qint64, int>>{{5, 100}}));
    }

    // Here 0 gives 100, unlike an initial speed of 0, which gives 400.
    void speedBelowOneMeansNormal() {
        Fixture f;
        DahuaPlaybackController& c = f.playing();
        c.setSpeed(0);
        QCOMPARE(c.speed(), 100);
        QCOMPARE(f.bridge.speedCalls.last().second, 100);
    }

    // 3000 ms at 1x count as 3000, the ten paused seconds as nothing, and 5000 ms at 2x as 10,000:
    // together 13,000. The change of speed must not rescale the 3000 already played.
    void pausedTimeDoesNotCountAndTwoTimesDoubles() {
        Fixture f;
        DahuaPlaybackController& c = f.playing(100);
        f.now += 3000;
        c.togglePause();
        QCOMPARE(f.bridge.pauseCalls.last(), (std::pair<qint64, bool>{5, true}));
        f.now += 10'000;
        QCOMPARE(f.offsetMs(), 3000);
        c.togglePause();
        c.setSpeed(200);
        f.now += 5000;
        QCOMPARE(f.offsetMs(), 13'000);
    }

    // A recorder that refuses a speed plays at the rate it had.
    void refusedSpeedKeepsTheRealRate() {
        Fixture f;
        // Set before the start, because the start already sends a speed.
        f.bridge.speedAnswer = 0;
        DahuaPlaybackController& c = f.playing();
        QCOMPARE(c.speed(), 100); // 4x refused at the start: the stream runs at 1x
        c.setSpeed(400);
        QCOMPARE(c.speed(), 100);
        f.now += 1000;
        QCOMPARE(f.offsetMs(), 1000);
    }

    // Asked to start 30 s before the timeline, the controller stands at its first moment. An hour
    // of clock at 1x would then pass the end, and the position stops at second 60.
    void positionStaysInsideTheRange() {
        Fixture f;
        DahuaPlaybackController& c = f.make(100, day0.addSecs(-30), day0.addSecs(60));
        QCOMPARE(c.currentTime(), day0);
        c.start();
        QTRY_VERIFY(c.isPlaying());
        f.now += 3'600'000;
        QCOMPARE(c.currentTime(), day0.addSecs(60));
    }

    // Ranges count in whole seconds here: 1.9 s allows only a start at 0, although 900 ms would
    // leave a full second. From 2 s on there is room for a later one: 2000 gives 1000, and 60,000
    // gives 59,000.
    void latestStartLeavesASecond_data() {
        QTest::addColumn<int>("rangeMs");
        QTest::addColumn<int>("askedMs");
        QTest::addColumn<int>("startMs");
        QTest::newRow("inside") << 60'000 << 30'000 << 30'000;
        QTest::newRow("past the end") << 60'000 << 90'000 << 59'000;
        QTest::newRow("before the start") << 60'000 << -5000 << 0;
        QTest::newRow("range of 1 s, end") << 1000 << 1000 << 0;
        QTest::newRow("range of 1.9 s, middle") << 1900 << 900 << 0;
        QTest::newRow("range of 2 s, end") << 2000 << 2000 << 1000;
    }
    void latestStartLeavesASecond() {
        QFETCH(int, rangeMs);
        QFETCH(int, askedMs);
        QFETCH(int, startMs);
        Fixture f;
        DahuaPlaybackController& c = f.make(100, day0, day0.addMSecs(rangeMs));
        QCOMPARE(DahuaPlaybackControllerTestAccess::clampPlaybackStart(c, day0.addMSecs(askedMs)),
                 day0.addMSecs(startMs));
    }

    void recorderEndFinishesAtTheEndTime() {
        Fixture f;
        DahuaPlaybackController& c = f.playing(100);
        f.now += 5000;
        // An answer of -1 means the recorder has reached its end. No picture was ever delivered
        // and five seconds have passed, so there is nothing left to wait for.
        f.bridge.positionAnswer = -1;
        DahuaPlaybackControllerTestAccess::pollPosition(c);
        QVERIFY(c.isFinished());
        QVERIFY(!c.isPlaying());
        // The position jumps to the end of the range; the clock alone would give second 5.
        QCOMPARE(c.currentTime(), day0.addSecs(3600));
        QCOMPARE(f.bridge.playbackStops.size(), 0); // left open until stop or dispose
        // After the end a pause must not reach the bridge, even though the stream is still open
        // there.
        c.togglePause();
        c.setSpeed(200);
        QVERIFY(f.bridge.pauseCalls.isEmpty());
    }

    // The recorder's end arrives while the decoder still holds pictures:
    // they are all shown before the end, however long that takes.
    void recorderEndWaitsForTheLastPictures() {
        Fixture f;
        DahuaPlaybackController& c = f.playing(100);
        f.bridge.positionAnswer = -1;
        for (int i = 0; i < 100; ++i) { // ten seconds of pictures, one every 100 ms
            f.now += 60;
            // Adds its own 40 ms to the 60 above, and each picture starts the quiet time over, so
            // the poll that follows never finds the stream drained.
            f.onePicture();
            DahuaPlaybackControllerTestAccess::pollPosition(c);
        }
        QVERIFY(!c.isFinished());
        c.togglePause(); // a pause is not the end of the pictures
        // Far longer than the quiet time, but spent paused, so it does not count towards the end.
        f.now += 10'000;
        DahuaPlaybackControllerTestAccess::pollPosition(c);
        QVERIFY(!c.isFinished());
        c.togglePause();
        // One millisecond short of the quiet time the stream still plays; the next millisecond
        // ends it.
        f.now += DahuaPlaybackController::drainQuietMs - 1;
        DahuaPlaybackControllerTestAccess::pollPosition(c);
        QVERIFY(!c.isFinished());
        f.now += 1;
        DahuaPlaybackControllerTestAccess::pollPosition(c);
        QVERIFY(c.isFinished());
        QCOMPARE(c.currentTime(), day0.addSecs(3600));
    }

    // The range is 10 s at 4x. After 1000 ms the estimate is second 4; after 3000 ms it would be
    // second 12, past the end, which finishes playback without a -1 from the recorder.
    void estimateReachingTheEndFinishesByTime() {
        Fixture f;
        DahuaPlaybackController& c = f.playing(400, day0.addSecs(10));
        f.now += 1000;
        DahuaPlaybackControllerTestAccess::pollPosition(c);
        QVERIFY(!c.isFinished());
        f.now += 2000;
        DahuaPlaybackControllerTestAccess::pollPosition(c);
        QVERIFY(c.isFinished());
    }

    void recorderErrorFreezesThePosition() {
        Fixture f;
        DahuaPlaybackController& c = f.playing(100);
        f.now += 7000;
        // -2 is an error, not an end: the position stays at the 7 s reached instead of jumping to
        // the end.
        f.bridge.positionAnswer = -2;
        DahuaPlaybackControllerTestAccess::pollPosition(c);
        QCOMPARE(c.error(), std::optional<QString>(QStringLiteral("Playback error từ NVR")));
        f.now += 60'000;
        QCOMPARE(f.offsetMs(), 7000);
        QCOMPARE(c.streamId(), 5); // open until stop or dispose
    }

    // The text carries both numbers: the bridge's answer to the start as the code, and its last
    // error as the sdk value. A failed start also ends the loading state.
    void startFailureTexts() {
        Fixture f;
        f.bridge.playbackStartAnswer = -2;
        f.bridge.lastError = 100;
        DahuaPlaybackController& c = f.playing();
        QCOMPARE(c.error(), std::optional<QString>(QStringLiteral("Playback failed (code=-2, sdk=100)")));
        QVERIFY(!c.isLoading());
        f.bridge.initAnswer = false;
        f.bridge.initialized = false;
        // A bridge that cannot be initialised gives its own text, without codes. It takes a second
        // fixture, since the first has had its start.
        Fixture g;
        g.bridge.initAnswer = false;
        QCOMPARE(g.playing().error(), std::optional<QString>(QStringLiteral("SDK init failed")));
    }

    // A 32×18 picture needs 2304 bytes, so the second row is one byte short. The last row claims
    // the right size for its width, 70,000,000 × 4, so it has to be turned down for want of a
    // buffer.
    void badFramesAreIgnored_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("size");
        QTest::newRow("width 0") << 0 << 18 << 0;
        QTest::newRow("size short of the picture") << 32 << 18 << 32 * 18 * 4 - 1;
        // No buffer can be had for it: QImage takes no row that wide.
        QTest::newRow("wider than any picture buffer") << 70'000'000 << 1 << 280'000'000;
    }
    void badFramesAreIgnored() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, size);
        Fixture f;
        DahuaPlaybackController& c = f.playing();
        f.bridge.deliver(5, 32, 18);
        // Changes what the bridge reports for the frame just delivered; the good frame delivered
        // further down is not affected.
        f.bridge.overrideNextFrame(width, height, size);
        DahuaPlaybackControllerTestAccess::pollFrame(c);
        QVERIFY(f.builder.pending.isEmpty());
        // Not a pickup: the next good frame is taken at once.
        f.bridge.deliver(5, 32, 18);
        // `now` has not moved since the bad frame. Had that one counted, the throttle would hold
        // this one back and nothing would be pending.
        DahuaPlaybackControllerTestAccess::pollFrame(c);
        QCOMPARE(f.builder.pending.size(), 1);
    }

    void noFramesWhilePaused() {
        Fixture f;
        DahuaPlaybackController& c = f.playing();
        c.togglePause();
        f.bridge.deliver(5, 32, 18);
        // Well past the 40 ms throttle, so only the pause can keep the frame from being taken.
        f.now += 100;
        DahuaPlaybackControllerTestAccess::pollFrame(c);
        QVERIFY(f.builder.pending.isEmpty());
    }

    // A paused or finished stream shows the same picture on purpose: never
    // stale. After a resume it counts from the resume, not the last picture.
    void staleCountOnlyWhilePlaying() {
        Fixture f;
        DahuaPlaybackController& c = f.playing(100);
        f.onePicture();
        f.now += 5000;
        DahuaPlaybackControllerTestAccess::pollFrame(c);
        QCOMPARE(c.staleSeconds(), 5);
        c.togglePause();
        // Zero at once, without another poll.
        QCOMPARE(c.staleSeconds(), 0);
        f.now += 60'000;
        DahuaPlaybackControllerTestAccess::pollFrame(c);
        QCOMPARE(c.staleSeconds(), 0);
        c.togglePause();
        // One millisecond under five seconds still reads 0; the count appears from 5 on. The 7001
        // ms that follow make 12,000 since the resume, hence 12.
        f.now += 4999;
        DahuaPlaybackControllerTestAccess::pollFrame(c);
        QCOMPARE(c.staleSeconds(), 0);
        f.now += 7001;
        DahuaPlaybackControllerTestAccess::pollFrame(c);
        QCOMPARE(c.staleSeconds(), 12);
        f.onePicture();
        QCOMPARE(c.staleSeconds(), 0);

        // Long enough to be stale, had the stream not been stopped before the next poll.
        f.now += 9000;
        c.stopForLifecyclePause();
        DahuaPlaybackControllerTestAccess::pollFrame(c);
        QCOMPARE(c.staleSeconds(), 0);
        c.resumeFromLifecyclePause();
        QTRY_VERIFY(c.isPlaying());
        f.now += 20'000; // restarted, no picture yet: the view shows "loading", not a stale picture
        DahuaPlaybackControllerTestAccess::pollFrame(c);
        QCOMPARE(c.staleSeconds(), 0);
    }

    void pictureFinishedAfterDisposeIsDropped() {
        Fixture f;
        DahuaPlaybackController& c = f.playing();
        int changes = 0;
        // Connected after the start, so that only signals sent from here on are counted.
        connect(&c, &DahuaPlaybackController::stateChanged, [&changes] { ++changes; });
        connect(&c, &DahuaPlaybackController::pictureChanged, [&changes] { ++changes; });
        f.bridge.deliver(5, 32, 18);
        DahuaPlaybackControllerTestAccess::pollFrame(c);
        c.dispose();
        // The build ends after the controller was disposed; its result must change no image and
        // send no signal.
        f.builder.finishOne();
        // Gives a late delivery time to arrive, so that a picture let through would be seen.
        QTest::qWait(10);
        QVERIFY(c.image().isNull());
        QCOMPARE(changes, 0);
        QCOMPARE(f.bridge.playbackStops, QList<qint64>{5});
    }

    // A picture still being built when its stream ends never shows up on the
    // stream that follows.
    void pictureOfAnEndedStreamIsDropped() {
        Fixture f;
        DahuaPlaybackController& c = f.playing(100);
        f.onePicture(0xff000001);
        f.bridge.deliver(5, 32, 18, 0xff000002);
        // Past the throttle, so the second picture really is in the builder when the stream stops.
        f.now += 40;
        DahuaPlaybackControllerTestAccess::pollFrame(c);
        QCOMPARE(f.builder.pending.size(), 1);
        c.stopForLifecyclePause();
        c.resumeFromLifecyclePause();
        QTRY_VERIFY(c.isPlaying());
        f.builder.finishOne();
        QCoreApplication::processEvents();
        // The first picture stays, and the frame count with it: the dropped one is neither shown
        // nor counted.
        QCOMPARE(c.image().pixel(0, 0), 0xff000001u);
        QCOMPARE(c.frameCount(), 1u);
        f.onePicture(0xff000003);
        QCOMPARE(c.image().pixel(0, 0), 0xff000003u);
    }

    // The screen repaints on each picture; what it says changes with the
    // first picture, the stale count and errors, not with every picture.
    void picturesAndChangesOfStateAreToldApart() {
        Fixture f;
        DahuaPlaybackController& c = f.playing(100);
        // Both spies start after the stream plays, so the changes of state during the start are
        // not in the counts.
        QSignalSpy pictures(&c, &DahuaPlaybackController::pictureChanged);
        QSignalSpy states(&c, &DahuaPlaybackController::stateChanged);
        for (int i = 0; i < 20; ++i) {
            f.onePicture();
            DahuaPlaybackControllerTestAccess::pollFrame(c); // nothing new
        }
        // Twenty pictures, but one change of state, sent for the first. Then going stale, the
        // picture that ends it, and the error add one each, making four; that picture is also the
        // 21st.
        QCOMPARE(pictures.size(), 20);
        QCOMPARE(states.size(), 1);
        f.now += 5000;
        DahuaPlaybackControllerTestAccess::pollFrame(c);
        QCOMPARE(c.staleSeconds(), 5);
        QCOMPARE(states.size(), 2);
        f.onePicture();
        QCOMPARE(c.staleSeconds(), 0);
        QCOMPARE(states.size(), 3);
        f.bridge.positionAnswer = -2;
        DahuaPlaybackControllerTestAccess::pollPosition(c);
        QVERIFY(c.error());
        QCOMPARE(states.size(), 4);
        QCOMPARE(pictures.size(), 21);
    }

    // The start runs off the UI thread; a controller stopped meanwhile must
    // close the stream that arrives and start no timer.
    void stopWhileStartingClosesTheLateStream() {
        Fixture f;
        // Keeps the start waiting inside the bridge until the gate is released, so the stop surely
        // comes before the stream exists. `make` is used because `playing` would wait for a start
        // that cannot finish.
        f.bridge.holdPlaybackStart = true;
        DahuaPlaybackController& c = f.make();
        c.start();
        QVERIFY(c.isLoading());
        c.stop();
        f.bridge.playbackGate.release();
        // Stream 5 opens only after the stop, so the controller has to close it on arrival.
        QTRY_COMPARE(f.bridge.playbackStops, QList<qint64>{5});
        QVERIFY(!c.isPlaying());
        QCOMPARE(c.streamId(), 0);
        f.bridge.deliver(5, 32, 18);
        // Real time, not `now`: a timer started by mistake would poll in this while and leave a
        // build pending.
        QTest::qWait(60);
        QVERIFY(f.builder.pending.isEmpty());
    }

    void lifecyclePauseComesBackPlayingWhereItWas() {
        Fixture f;
        DahuaPlaybackController& c = f.playing(200);
        f.onePicture();
        f.now += 5000;
        c.togglePause();
        // 40 ms from the picture and 5000 ms at 2x make 10,080 ms. The new stream must be asked
        // for exactly this time, not for a rounded one.
        const QDateTime kept = c.currentTime();
        c.stopForLifecyclePause();
        QCOMPARE(f.bridge.playbackStops, QList<qint64>{5});
        QVERIFY(!c.image().isNull()); // the last picture stays
        f.now += 60'000;
        QCOMPARE(c.currentTime(), kept);
        // A different id, so the last check shows that the speed of 200 was sent to the new
        // stream. The pause itself is not carried over.
        f.bridge.playbackStartAnswer = 6;
        c.resumeFromLifecyclePause();
        QTRY_VERIFY(c.isPlaying());
        QVERIFY(!c.isPaused());
        QCOMPARE(f.bridge.playbackStarts.last().start, kept);
        QCOMPARE(f.bridge.speedCalls.last(), (std::pair<qint64, int>{6, 200}));
    }

    void afterTheEndAPauseAndResumePlayTheLastSecondAgain() {
        Fixture f;
        DahuaPlaybackController& c = f.playing(100, day0.addSecs(60));
        f.bridge.positionAnswer = -1;
        // With no picture delivered, the quiet time runs from the start of playback.
        f.now += DahuaPlaybackController::drainQuietMs;
        DahuaPlaybackControllerTestAccess::pollPosition(c);
        QVERIFY(c.isFinished());
        c.resumeFromLifecyclePause(); // finished: nothing
        QCOMPARE(f.bridge.playbackStarts.size(), 1);
        // Clears the finished state, which is what lets the second resume start a stream.
        c.stopForLifecyclePause();
        QVERIFY(!c.isFinished());
        // Otherwise the new stream would be reported as ended too.
        f.bridge.positionAnswer = 0;
        c.resumeFromLifecyclePause();
        QTRY_VERIFY(c.isPlaying());
        // The position kept is the end, second 60; a start has to leave one second, so it becomes
        // 59.
        QCOMPARE(f.bridge.playbackStarts.last().start, day0.addSecs(59));
    }

    void bytesSampledAtMostEveryQuarterSecond() {
        Fixture f;
        // Set before the start, which takes it as the baseline: the first report is 600 - 100 =
        // 500.
        f.bridge.bytes[5] = 100;
        DahuaPlaybackController& c = f.playing();
        f.bridge.bytes[5] = 600;
        DahuaPlaybackControllerTestAccess::pollFrame(c);
        f.bridge.bytes[5] = 900;
        f.now += 100;
        DahuaPlaybackControllerTestAccess::pollFrame(c); // too soon: not read
        // 300 ms after the last sample, so the count is read again. The report is the growth since
        // that sample, 900 - 600 = 300; nothing is lost by the poll that did not read.
        f.now += 200;
        DahuaPlaybackControllerTestAccess::pollFrame(c);
        QCOMPARE(f.bytes, (QList<quint64>{500, 300}));
    }

    void progress() {
        Fixture f;
        // A range of no length counts as fully played; there is no span to divide by.
        QCOMPARE(f.make(100, day0, day0).progressPercent(), 100.0);
        DahuaPlaybackController& c = f.playing(100, day0.addSecs(100));
        f.now += 25'000;
        QCOMPARE(c.progressPercent(), 25.0);
    }

    // Thumbnails are at least two seconds of playback apart.
    void thumbnailsTwoSecondsApart() {
        Fixture f;
        DahuaPlaybackController& c = f.playing(100);
        f.now += 10'000 - 40;
        f.onePicture();                   // second 10
        // Only 12.1 is two seconds or more after the one stored at 10.0, so 10.2 and 11.0 are
        // passed over and two thumbnails remain.
        for (int ms : {200, 800, 1100}) { // 10.2, 11.0, 12.1
            f.now += ms - 40;
            f.onePicture();
        }
        QCOMPARE(c.thumbnailCount(), 2);
        QVERIFY(c.nearestTimelineThumbnail(day0.addSecs(12)));
    }

    // Times in seconds. The stored ones lie at least 8 s apart, so the two-second spacing drops
    // none. Second 100 is 4 s from both 96 and 104, and the later wins.
    void nearestThumbnail_data() {
        QTest::addColumn<QList<int>>("stored");
        QTest::addColumn<int>("lookup");
        QTest::addColumn<int>("found");
        QTest::newRow("at equal distance the later") << QList<int>{96, 104} << 100 << 104;
        QTest::newRow("far away: the closest") << QList<int>{10, 20} << 1000 << 20;
        QTest::newRow("exact") << QList<int>{10, 20, 30} << 20 << 20;
    }
    void nearestThumbnail() {
        QFETCH(QList<int>, stored);
        QFETCH(int, lookup);
        QFETCH(int, found);
        Fixture f;
        DahuaPlaybackController& c = f.playing(100);
        qint64 at = 0;
        for (int second : stored) {
            // `at` is where the last picture was. For 96 and then 104 the second step is 8000 - 40
            // ms, and `onePicture` adds the missing 40.
            f.now += qint64(second) * 1000 - at - 40;
            at = qint64(second) * 1000;
            // The colour carries the second, so the pixel found tells which thumbnail was
            // returned.
            f.onePicture(0xff000000 | quint32(second));
        }
        const auto thumb = c.nearestTimelineThumbnail(day0.addSecs(lookup));
        QVERIFY(thumb);
        QCOMPARE(thumb->pixel(0, 0), 0xff000000 | quint32(found));
    }

    // A thumbnail is the frame stretched to 160×90, whatever its shape.
    void thumbnailIsTheFrameStretched() {
        Fixture f;
        DahuaPlaybackController& c = f.playing(100);
        QImage frame(64, 36, QImage::Format_RGB32);
        // Each pixel holds its own position: x = 32, y = 18 gives 0xff001220. A thumbnail pixel
        // thus names the frame pixel it was taken from.
        for (int y = 0; y < frame.height(); ++y)
            for (int x = 0; x < frame.width(); ++x)
                frame.setPixel(x, y, 0xff000000u | quint32(y << 8) | quint32(x));
        f.bridge.deliver(5, frame);
        f.now += 40;
        DahuaPlaybackControllerTestAccess::pollFrame(c);
        f.builder.finishOne();
        QTRY_COMPARE(c.frameCount(), 1u);
        const std::optional<QImage> thumbnail = c.nearestTimelineThumbnail(c.currentTime());
        QVERIFY(thumbnail);
        QCOMPARE(thumbnail->size(), QSize(160, 90));
        QCOMPARE(thumbnail->pixel(0, 0), frame.pixel(0, 0));
        // The stretch is 2.5 times each way: 159 / 2.5 = 63.6 and 89 / 2.5 = 35.6, cut to 63 and
        // 35. Exact values also show that neighbouring pixels are not blended.
        QCOMPARE(thumbnail->pixel(159, 89), frame.pixel(63, 35));
        QCOMPARE(thumbnail->pixel(80, 45), frame.pixel(32, 18));
        QCOMPARE(thumbnail->pixel(159, 0), frame.pixel(63, 0));
    }

    // Thumbnails are held to 256 (about 15 MB): the 257th stored evicts the
    // first.
    void theThumbnailAfterTheCapEvictsTheFirst() {
        Fixture f;
        // The pictures run to second 514, so the range is made long enough that the end plays no
        // part.
        DahuaPlaybackController& c = f.playing(100, day0.addSecs(10'000));
        for (int i = 0; i < 257; ++i) {
            // Exactly two seconds apart with the 40 ms of `onePicture`, the least at which every
            // picture gets a thumbnail. Picture i lies at second 2 × (i + 1).
            f.now += 2000 - 40;
            f.onePicture(0xff000000 | quint32(i));
        }
        QCOMPARE(c.thumbnailCount(), 256);
        // The first (second 2) is gone: its neighbourhood gives the second one.
        QCOMPARE(c.nearestTimelineThumbnail(day0.addSecs(2))->pixel(0, 0), 0xff000001u);
    }
};

// Runs with a core application and no GUI, which is enough for `QImage` and for the event loop the
// tests wait on.
QTEST_GUILESS_MAIN(TestPlaybackController)
#include "tst_playback_controller.moc"
