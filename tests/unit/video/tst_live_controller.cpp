#include "core/video/dahua_live_controller.h"
#include "core/video/poll_ticker.h"
#include "fake_vid_relay.h"
#include "manual_picture_builder.h"

#include <QSet>
#include <QSignalSpy>
#include <QTest>

// Lets a test run a single poll at a chosen clock value instead of waiting for the controller's
// own timer.
class DahuaLiveControllerTestAccess {
public:
    static void pollFrame(DahuaLiveController& c) { c._pollFrame(); }
};

namespace {

// Channel and stream type have different values, so swapping them would show in the test that
// reads them back. `isSolo` keeps its default here; the test that depends on it sets it.
DahuaLiveController::Params gridParams() {
    DahuaLiveController::Params p;
    p.login = RecorderLogin{QStringLiteral("10.0.0.5"), 37777, QStringLiteral("admin"), QStringLiteral("pw")};
    p.channel = 2;
    p.streamType = 3;
    return p;
}

struct Fixture {
    FakeVidRelay bridge;
    ManualPictureBuilder builder;
    QList<quint64> bytes;
    QString loadError;
    bool bridgeMissing = false;
    qint64 now = 0;
    DahuaLiveController controller{gridParams(),
                                   [this](QString* error) -> VidRelayApi* {
                                       // Read when the controller asks for the relay, not when the
                                       // fixture is built, so a test can still set it after
                                       // construction, as long as it does so before `start()`.
                                       if (bridgeMissing) {
                                           *error = loadError;
                                           return nullptr;
                                       }
                                       // The relay remains a member of the fixture; the controller
                                       // gets a plain pointer and does not own it.
                                       return &bridge;
                                   },
                                   [this](quint64 delta) { bytes << delta; }, [this] { return now; },
                                   builder};

    // A cell smaller than the pictures the tests deliver: each is scaled by
    // a build that waits for the test.
    Fixture() { controller.setTarget(QSize(4, 3), false); }

    // Started and playing as stream `id`.
    void play(qint64 id = 7) {
        // The order matters: there is nothing to answer until `start()` has queued a start, and
        // the answer is then awaited with the event loop running. Index 0 is the first start, so
        // this suits a controller that has not been started before. A failed QTRY_VERIFY leaves
        // this helper but not the calling test.
        controller.start();
        bridge.finishStart(0, id);
        QTRY_VERIFY(controller.isPlaying());
    }

    // One picture through poll and build.
    void onePicture(int width = 8, int height = 6) {
        // The poll takes the picture and leaves a build pending, `finishOne()` completes it, and
        // processing events lets a queued result reach the controller before the test looks at it.
        bridge.deliver(controller.streamId(), width, height);
        DahuaLiveControllerTestAccess::pollFrame(controller);
        builder.finishOne();
        QCoreApplication::processEvents();
    }
};

// Collects the debug lines that start with a prefix.
class DebugLines {
public:
    // Prefix and list are set before the handler is installed, so the first message already finds
    // them ready.
    explicit DebugLines(QString prefix) {
        _prefix = std::move(prefix);
        _lines.clear();
        _previous = qInstallMessageHandler(&DebugLines::handle);
    }
    // Puts the earlier handler back, so the capture ends with the scope of the object.
    ~DebugLines() { qInstallMessageHandler(_previous); }
    const QStringList& lines() const { return _lines; }

private:
    // Messages with another prefix are dropped while the object lives; they are not passed on to
    // the previous handler.
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message) {
        if (message.startsWith(_prefix))
            _lines << message;
    }
    // A Qt message handler is a plain function pointer and cannot carry an object, so what it
    // needs is static. Two objects alive together would share prefix and lines, so use one at a
    // time.
    static inline QString _prefix;
    static inline QStringList _lines;
    QtMessageHandler _previous;
};

} // namespace

class TestLiveController : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void startFailureTexts_data() {
        QTest::addColumn<bool>("bridgeMissing");
        QTest::addColumn<bool>("initAnswer");
        QTest::addColumn<qint64>("result");
        QTest::addColumn<int>("lastError");
        QTest::addColumn<QString>("text");
        // The relay's loader supplies just the part after "Exception: "; the prefix has to come
        // from the controller.
        QTest::newRow("library missing")
            << true << true << 0ll << 0 << QStringLiteral("Exception: libvidrelay.so: not found");
        QTest::newRow("init refused") << false << false << 0ll << 0 << QStringLiteral("SDK init failed");
        // Both numbers must reach the text: the negative start result as the code and the error
        // given with that same start as the sdk value.
        QTest::newRow("recorder login failed")
            << false << true << -2ll << 7 << QStringLiteral("Live failed (code=-2, sdk=7)");
        QTest::newRow("no answer") << false << true << 0ll << 0
                                   << QStringLiteral("Live failed (code=0, sdk=0)");
    }

    void startFailureTexts() {
        QFETCH(bool, bridgeMissing);
        QFETCH(bool, initAnswer);
        QFETCH(qint64, result);
        QFETCH(int, lastError);
        QFETCH(QString, text);
        Fixture f;
        f.bridgeMissing = bridgeMissing;
        f.loadError = QStringLiteral("libvidrelay.so: not found");
        f.bridge.initAnswer = initAnswer;
        f.bridge.lastError = 99; // what another start left behind: never shown
        f.controller.start();
        // With the library missing or init refused, no start gets as far as the relay, so there is
        // nothing to answer.
        if (!f.bridge.starts.isEmpty())
            f.bridge.finishStart(0, result, lastError);
        QTRY_VERIFY(f.controller.error());
        QCOMPARE(*f.controller.error(), text);
        QVERIFY(!f.controller.isConnecting());
        QVERIFY(!f.controller.isPlaying());
        // No stream was opened, so none may be closed, not even with the failed result as its id.
        QVERIFY(f.bridge.stopped.isEmpty());
    }

    void startWhileStartingOrPlayingDoesNothing() {
        Fixture f;
        f.controller.start();
        f.controller.start();
        QCOMPARE(f.bridge.starts.size(), 1);
        f.bridge.finishStart(0, 7);
        QTRY_VERIFY(f.controller.isPlaying());
        f.controller.start();
        QCOMPARE(f.bridge.starts.size(), 1);
        // The repeated calls must not initialise the library again either.
        QCOMPARE(f.bridge.initCalls, 1);
    }

    void startPassesTheRecorderAndMode() {
        Fixture f;
        f.controller.start();
        const FakeVidRelay::PendingStart& s = f.bridge.starts.first();
        QCOMPARE(s.login.host, QStringLiteral("10.0.0.5"));
        QCOMPARE(s.channel, 2);
        QCOMPARE(s.streamType, 3);
    }

    void disposeWhileStartingStopsTheNewStream() {
        Fixture f;
        QSignalSpy changes(&f.controller, &DahuaLiveController::stateChanged);
        f.controller.start();
        // Counted after `start()`, whose own signals are allowed; from here on, dispose and the
        // late answer must stay silent.
        const int before = changes.size();
        f.controller.dispose();
        QVERIFY(f.bridge.starts.first().cancel->load()); // a start still queued is not run at all
        // Plays the case where the cancel flag came too late: the relay still opens stream 42, and
        // somebody has to close it.
        f.bridge.finishStart(0, 42);
        QTRY_COMPARE(f.bridge.stopped, QList<qint64>{42});
        QCOMPARE(f.controller.streamId(), 0);
        QCOMPARE(changes.size(), before);
    }

    void deletedWhileStartingStopsTheNewStream() {
        FakeVidRelay bridge;
        // Made on the heap without the fixture, because the controller has to die while its start
        // is pending. The relay is on the stack and outlives it. The empty argument is the byte
        // callback.
        auto* controller =
            new DahuaLiveController(gridParams(), [&](QString*) -> VidRelayApi* { return &bridge; }, {});
        controller->start();
        delete controller;
        // The answer now finds no controller, so stopping stream 42 must not depend on the deleted
        // object.
        bridge.finishStart(0, 42);
        QTRY_COMPARE(bridge.stopped, QList<qint64>{42});
    }

    void pictureIsCopiedAndScaledToItsBox() {
        Fixture f;
        // The box is half the 8×6 picture on each axis, so a 4×3 result proves that it was scaled.
        f.controller.setTarget(QSize(4, 3), false);
        f.play();
        f.bridge.deliver(7, 8, 6, 0xff102030);
        DahuaLiveControllerTestAccess::pollFrame(f.controller);
        // The bridge may rewrite its buffer as soon as the poll returns.
        f.bridge.deliver(7, 8, 6, 0xffffffff);
        f.builder.finishOne();
        QTRY_COMPARE(f.controller.renderedFrames(), 1u);
        QCOMPARE(f.controller.image().size(), QSize(4, 3));
        // The first colour must survive although the relay's buffer turned white before the build
        // ran: the poll has to copy the pixels, not keep a pointer to them.
        QCOMPARE(f.controller.image().pixel(1, 1), 0xff102030u);
        QVERIFY(f.controller.firstFrameReceived());
    }

    // Alone on screen the copy a picture was scaled from stays for
    // snapshots, and its buffer is written again once the next one came; a
    // grid keeps nothing more than what it shows.
    void fullSizePictureOnlyAloneOnScreen_data() {
        QTest::addColumn<bool>("solo");
        QTest::addColumn<QSize>("fullSize");
        QTest::newRow("solo") << true << QSize(8, 6);
        QTest::newRow("grid") << false << QSize(4, 3);
    }
    void fullSizePictureOnlyAloneOnScreen() {
        QFETCH(bool, solo);
        QFETCH(QSize, fullSize);
        FakeVidRelay bridge;
        ManualPictureBuilder builder;
        DahuaLiveController::Params params = gridParams();
        params.isSolo = solo;
        // Built here because `isSolo` has to be in the parameters at construction, and the fixture
        // passes fixed ones.
        DahuaLiveController controller(
            params, [&bridge](QString*) -> VidRelayApi* { return &bridge; }, {}, {}, builder);
        controller.setTarget(QSize(4, 3), true);
        controller.start();
        bridge.finishStart(0, 7);
        QTRY_VERIFY(controller.isPlaying());
        QSet<qint64> buffers;
        // Six pictures, each in its own colour, so an image left over from an earlier round cannot
        // pass for the current one.
        for (quint32 pixel = 0xff102030u; pixel < 0xff102036u; ++pixel) {
            bridge.deliver(7, 8, 6, pixel);
            DahuaLiveControllerTestAccess::pollFrame(controller);
            builder.finishOne();
            QTRY_COMPARE(controller.image().pixel(1, 1), pixel);
            QCOMPARE(controller.image().size(), QSize(4, 3));
            QCOMPARE(controller.fullSizeImage().size(), fullSize);
            // In the grid row this is the 4×3 picture itself; in the solo row it is the 8×6 copy,
            // which must belong to the same picture as the one shown.
            QCOMPARE(controller.fullSizeImage().pixel(1, 1), pixel);
            // What stays of a buffer written again; a new one gets another.
            const qint64 buffer = controller.fullSizeImage().cacheKey() >> 32;
            // Up to three different buffers may turn up; after that each picture must arrive in
            // one already seen. Distinct buffers are counted, not pictures, so earlier reuse
            // passes too.
            QVERIFY2(buffers.size() < 3 || buffers.contains(buffer), "a new buffer in a steady stream");
            buffers << buffer;
        }
        controller.dispose();
        // Dispose must let go of the full-size copy as well as the stream.
        QVERIFY(controller.fullSizeImage().isNull());
    }

    // A bridge that converts to the cell's size is asked for it once the
    // stream plays and again when the cell changes; a picture of that size
    // is shown before the poll returns. One converted before the bridge
    // heard of a new size is scaled to it. Alone on screen nothing is asked.
    void gridPicturesComeAtTheCellsSize() {
        Fixture f;
        f.bridge.convertsToSize = true;
        f.play();
        QCOMPARE(f.bridge.outputSizes.value(7), QSize(4, 3));
        for (quint32 pixel : {0xff102030u, 0xff203040u}) {
            f.bridge.deliver(7, 4, 3, pixel);
            DahuaLiveControllerTestAccess::pollFrame(f.controller);
            QVERIFY(f.builder.pending.isEmpty());
            // The bridge may rewrite its buffer as soon as the poll returns.
            f.bridge.deliver(7, 4, 3, 0xffffffff);
            QCOMPARE(f.controller.image().pixel(1, 1), pixel);
            DahuaLiveControllerTestAccess::pollFrame(f.controller); // the rewrite is a picture of its own
        }
        QCOMPARE(f.controller.renderedFrames(), 4u);

        f.controller.setTarget(QSize(6, 4), false);
        QCOMPARE(f.bridge.outputSizes.value(7), QSize(6, 4));
        f.bridge.deliver(7, 4, 3, 0xff405060);
        DahuaLiveControllerTestAccess::pollFrame(f.controller);
        f.builder.finishOne();
        QTRY_COMPARE(f.controller.renderedFrames(), 5u);
        QCOMPARE(f.controller.image().size(), QSize(6, 4));
        f.bridge.deliver(7, 6, 4, 0xff506070);
        DahuaLiveControllerTestAccess::pollFrame(f.controller);
        QCOMPARE(f.controller.renderedFrames(), 6u);
        QCOMPARE(f.controller.image().pixel(5, 3), 0xff506070u);

        FakeVidRelay bridge;
        bridge.convertsToSize = true;
        DahuaLiveController::Params params = gridParams();
        params.isSolo = true;
        DahuaLiveController solo(params, [&bridge](QString*) -> VidRelayApi* { return &bridge; }, {});
        solo.setTarget(QSize(4, 3), true);
        solo.start();
        bridge.finishStart(0, 8);
        QTRY_VERIFY(solo.isPlaying());
        QVERIFY(bridge.outputSizes.isEmpty());
    }

    // A bridge that holds pictures: one of the cell's size is shown from the
    // bridge's own buffer, without a copy, and given back once the next is on
    // screen. The last one stays through the stream's end and goes with the
    // controller.
    void heldPicturesAreShownFromTheBridgesBuffer() {
        Fixture f;
        f.bridge.convertsToSize = true;
        f.bridge.holdsFrames = true;
        f.play();
        for (quint32 pixel : {0xff102030u, 0xff203040u, 0xff304050u}) {
            f.bridge.deliver(7, 4, 3, pixel);
            DahuaLiveControllerTestAccess::pollFrame(f.controller);
            QVERIFY(f.builder.pending.isEmpty());
            QCOMPARE(f.controller.image().pixel(1, 1), pixel);
            QCOMPARE(f.controller.image().constBits(), f.bridge.lastHeld);
            QCOMPARE(f.bridge.heldNow->load(), 1);
        }
        f.bridge.lost << 7;
        f.now += DahuaLiveController::lostCheckPeriodMs;
        DahuaLiveControllerTestAccess::pollFrame(f.controller);
        QCOMPARE(f.controller.endReason(), DahuaLiveController::EndReason::StreamEnded);
        QCOMPARE(f.controller.image().pixel(1, 1), 0xff304050u);
        QCOMPARE(f.bridge.heldNow->load(), 1);
        f.controller.dispose();
        QCOMPARE(f.bridge.heldNow->load(), 0);
    }

    void pollsWhileABuildRunsAreDropped() {
        Fixture f;
        f.play();
        f.bridge.deliver(7, 8, 6);
        DahuaLiveControllerTestAccess::pollFrame(f.controller);
        f.bridge.deliver(7, 8, 6);
        DahuaLiveControllerTestAccess::pollFrame(f.controller);
        DahuaLiveControllerTestAccess::pollFrame(f.controller);
        // The first build is still pending, so both later polls count as dropped. The number
        // counts polls, not deliveries: one more picture was delivered, yet the result is 2.
        QCOMPARE(f.controller.droppedFrames(), 2u);
        QCOMPARE(f.builder.pending.size(), 1);
    }

    void pictureFinishedAfterDisposeIsNotShown() {
        Fixture f;
        f.play();
        QSignalSpy pictures(&f.controller, &DahuaLiveController::pictureChanged);
        QSignalSpy changes(&f.controller, &DahuaLiveController::stateChanged);
        f.bridge.deliver(7, 8, 6);
        DahuaLiveControllerTestAccess::pollFrame(f.controller);
        f.controller.dispose();
        f.builder.finishOne();
        // Nothing is expected to happen, so there is no condition to wait for; the pause gives a
        // wrongly delivered picture time to appear.
        QTest::qWait(20);
        QVERIFY(f.controller.image().isNull());
        QCOMPARE(f.controller.renderedFrames(), 0u);
        QCOMPARE(pictures.size(), 0);
        QCOMPARE(changes.size(), 0);
        QCOMPARE(f.bridge.stopped, QList<qint64>{7});
    }

    void counterLineEveryThreeHundredPictures() {
        DebugLines lines(QStringLiteral("[DahuaLive] id="));
        Fixture f;
        f.play();
        // One picture more than 300, which shows that the line comes at 300 and is not repeated at
        // 301.
        for (int i = 0; i < 301; ++i)
            f.onePicture();
        QCOMPARE(lines.lines(), QStringList{QStringLiteral("[DahuaLive] id=7 rendered=300 dropped=0")});
    }

    void byteDeltasOnlyForwards() {
        Fixture f;
        f.bridge.bytes[7] = 1000; // before the first poll: the baseline, not counted
        f.play();
        // From 1000, 1500 adds 500. The drop to 1200 adds nothing but becomes the new baseline,
        // the repeat adds nothing, 1300 adds 100, and the drop to 0 adds nothing. Had 1500 stayed
        // the baseline, the 100 would be missing.
        for (quint64 total : {1500, 1200, 1200, 1300, 0}) {
            f.bridge.bytes[7] = total;
            DahuaLiveControllerTestAccess::pollFrame(f.controller);
        }
        QCOMPARE(f.bytes, (QList<quint64>{500, 100}));
    }

    void malformedPicturesAreIgnored() {
        Fixture f;
        f.play();
        f.bridge.deliver(7, 0, 6);
        DahuaLiveControllerTestAccess::pollFrame(f.controller);
        // A width of 0 must be turned away before a build is queued, not after.
        QVERIFY(f.builder.pending.isEmpty());
    }

    // The count moves only from the poll, says each new whole second once
    // five have passed since the last picture, and ends with the next one.
    void staleCountFromFiveSecondsUntilTheNextPicture() {
        Fixture f;
        f.play();
        f.now = 9000;
        DahuaLiveControllerTestAccess::pollFrame(f.controller);
        QCOMPARE(f.controller.staleSeconds(), 0); // nothing shown yet: nothing to call stale
        f.onePicture();
        // Attached after the first picture, whose own change of state would otherwise be counted.
        QSignalSpy changes(&f.controller, &DahuaLiveController::stateChanged);
        // Milliseconds since the picture and the count expected, rounded down to whole seconds.
        // The last step stays below ten seconds, where a stream without pictures is ended.
        const std::pair<qint64, int> steps[] = {{4999, 0}, {5000, 5}, {5999, 5}, {6000, 6}, {9300, 9}};
        for (const auto& [after, seconds] : steps) {
            f.now = 9000 + after;
            DahuaLiveControllerTestAccess::pollFrame(f.controller);
            QCOMPARE(f.controller.staleSeconds(), seconds);
        }
        // One signal each for 5, 6 and 9. Polls that leave the number as it was send none, and the
        // jump from 6 to 9 is a single change.
        QCOMPARE(changes.size(), 3);
        f.onePicture();
        QCOMPARE(f.controller.staleSeconds(), 0);
        f.now += 4999;
        DahuaLiveControllerTestAccess::pollFrame(f.controller);
        QCOMPARE(f.controller.staleSeconds(), 0);

        // Far past the stale limit, so the 0 below can come only from the dispose.
        f.now += 30'000;
        f.controller.dispose();
        DahuaLiveControllerTestAccess::pollFrame(f.controller);
        QCOMPARE(f.controller.staleSeconds(), 0);
    }

    // A cell repaints on each picture; what it says changes only with the
    // first picture and with the stale count, up and back to none.
    void picturesAndChangesOfStateAreToldApart() {
        Fixture f;
        f.play();
        QSignalSpy pictures(&f.controller, &DahuaLiveController::pictureChanged);
        QSignalSpy states(&f.controller, &DahuaLiveController::stateChanged);
        for (int i = 0; i < 20; ++i) {
            f.onePicture();
            DahuaLiveControllerTestAccess::pollFrame(f.controller); // nothing new
        }
        QCOMPARE(pictures.size(), 20);
        // The one change is the first picture's; the other nineteen and the empty polls add none.
        QCOMPARE(states.size(), 1);
        f.now += 5000;
        DahuaLiveControllerTestAccess::pollFrame(f.controller);
        QCOMPARE(f.controller.staleSeconds(), 5);
        QCOMPARE(states.size(), 2);
        f.onePicture();
        QCOMPARE(f.controller.staleSeconds(), 0);
        QCOMPARE(states.size(), 3);
        f.onePicture();
        // Twenty from the loop, one that ended the stale count and one after it.
        QCOMPARE(pictures.size(), 22);
        QCOMPARE(states.size(), 3);
    }

    // The poll stops a stream that has ended by itself and keeps the
    // picture last shown; until then nothing is stopped.
    void streamThatEndsByItself_data() {
        // Times are on the fixture's clock, which stands at 0 when play begins. Each row gives the
        // last millisecond at which the stream must still run and the first at which it must have
        // ended.
        QTest::addColumn<qint64>("pictureAt"); // -1: none
        QTest::addColumn<bool>("lost");
        QTest::addColumn<qint64>("stillPlayingAt");
        QTest::addColumn<qint64>("endedAt");
        QTest::addColumn<QString>("reason");
        QTest::newRow("recorder closed the connection")
            << 0ll << true << 999ll << 1000ll << QStringLiteral("stream_ended");
        QTest::newRow("closed before any picture")
            << -1ll << true << 999ll << 1000ll << QStringLiteral("stream_ended");
        // Without any picture the ten seconds run from the start of play.
        QTest::newRow("no first picture")
            << -1ll << false << 9999ll << 10'000ll << QStringLiteral("no_first_picture");
        // With a picture they run from the last one: 2000 + 10'000 = 12'000.
        QTest::newRow("pictures stopped")
            << 2000ll << false << 11'999ll << 12'000ll << QStringLiteral("pictures_stopped");
    }

    void streamThatEndsByItself() {
        QFETCH(qint64, pictureAt);
        QFETCH(bool, lost);
        QFETCH(qint64, stillPlayingAt);
        QFETCH(qint64, endedAt);
        QFETCH(QString, reason);
        Fixture f;
        f.play();
        if (pictureAt >= 0) {
            f.now = pictureAt;
            f.onePicture();
        }
        if (lost)
            f.bridge.lost << 7;
        f.now = stillPlayingAt;
        DahuaLiveControllerTestAccess::pollFrame(f.controller);
        QVERIFY(f.controller.isPlaying());
        QVERIFY(f.bridge.stopped.isEmpty());
        // Attached just before the deciding poll, so the single change counted below is the end
        // itself.
        QSignalSpy states(&f.controller, &DahuaLiveController::stateChanged);

        f.now = endedAt;
        DahuaLiveControllerTestAccess::pollFrame(f.controller);
        // Must hold before the next line reads the optional; QVERIFY leaves the test when it
        // fails.
        QVERIFY(f.controller.endReason());
        QCOMPARE(DahuaLiveController::endReasonName(*f.controller.endReason()), reason);
        QVERIFY(!f.controller.isPlaying());
        QCOMPARE(f.bridge.stopped, QList<qint64>{7});
        // A picture that was shown stays after the end; the rows without one must still have a
        // null image.
        QCOMPARE(f.controller.image().isNull(), pictureAt < 0);
        QCOMPARE(states.size(), 1);
        // Nothing more is read from the stream that ended.
        f.bridge.deliver(7, 8, 6);
        DahuaLiveControllerTestAccess::pollFrame(f.controller);
        QVERIFY(f.builder.pending.isEmpty());
        QCOMPARE(states.size(), 1);
    }

    // Every grid cell is polled by one shared timer, from the start of
    // play to the end of the stream.
    void playingUsesThePollPeriodOfItsMode() {
        Fixture f;
        PollTicker& ticker = PollTicker::shared(DahuaLiveController::gridPollMs);
        QVERIFY(!ticker.contains(&f.controller));
        f.play();
        QVERIFY(ticker.contains(&f.controller));
        f.bridge.deliver(7, 8, 6);
        // The timer polls by itself.
        QTRY_COMPARE(f.builder.pending.size(), 1);
        f.controller.dispose();
        QVERIFY(!ticker.contains(&f.controller));
    }
};

// Runs the tests under a QCoreApplication, which gives timers and queued results an event loop
// without needing a display.
QTEST_GUILESS_MAIN(TestLiveController)
#include "tst_live_controller.moc"
