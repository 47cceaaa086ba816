// What the playback screen plays, driven without a widget: starts, seeks,
// speeds, failures, the minimised window and the client events of each.

#include "core/storage/snapshot_save.h"
#include "core/video/dahua_playback_controller.h"
#include "features/playback/playback_session.h"
#include "loop_stall_watch.h"
#include "playback_setup.h"

#include <QTest>

#include <algorithm>

namespace {

using Fetch = PlaybackSetup::Fetch;

// One playback screen without its widget: PlaybackSetup supplies the faked bridge, window,
// connection fetch and event list, and this adds the session and the messages it shows. Members of
// a derived struct are destroyed before its base, so the session goes while the bridge and window
// it works with still exist.
struct Fixture : PlaybackSetup {
    std::unique_ptr<PlaybackSession> session;
    QList<UserMessage> messages;

    // Camera 1, 5 March 2025, 10:00 to 10:30 chosen.
    PlaybackSession& open(bool chooseCamera = true) {
        // The contexts are taken here, not in a constructor, so a test can set `fetch` or the
        // bridge's fields on the fixture before it calls open().
        session = std::make_unique<PlaybackSession>(screenContext(), cameraContext());
        QObject::connect(session.get(), &PlaybackSession::message, session.get(),
                         [this](const UserMessage& m) { messages << m; });
        // Passing false leaves the session without a camera, the state in which play() must
        // refuse.
        if (chooseCamera)
            session->selectCamera(1);
        session->setSelectedDate(day);
        session->setStartTime(QTime(10, 0));
        // The end is chosen by the minute but played to its last second: 10:30 reaches the bridge
        // as 10:30:59, so the range is 1859 seconds long. The seek targets below are fractions of
        // that length.
        session->setEndTime(QTime(10, 30));
        return *session;
    }

    // Lets the start held in the bridge answer `streamId`.
    void answer(qint64 streamId) {
        // The answer is set before the gate opens, because the start waiting there may go on as
        // soon as it is released.
        bridge.playbackStartAnswer = streamId;
        bridge.playbackGate.release();
    }
    // Waits until the session plays exactly this stream and returns false on timeout, so callers
    // wrap it in QVERIFY. The controller is fetched anew on each poll, since a start can replace
    // or drop it while the event loop runs.
    bool playing(qint64 streamId) {
        return QTest::qWaitFor([&] {
            const DahuaPlaybackController* c = session->controller();
            return c && c->isPlaying() && c->streamId() == streamId;
        });
    }

    // "Phát", then waits until the new controller plays (or failed).
    DahuaPlaybackController& play() {
        // Remembered so that a second play() is not satisfied by the controller that was already
        // playing.
        const DahuaPlaybackController* before = session->controller();
        session->play();
        // An error ends the wait too, which lets recorderErrorIsReportedOnce use this helper with
        // a recorder that fails.
        if (!QTest::qWaitFor([&] {
                DahuaPlaybackController* c = session->controller();
                return c && c != before && (c->isPlaying() || c->error());
            }))
            qFatal("playback did not start");
        // A reference needs a controller behind it, and QVERIFY cannot leave a function that
        // returns a value, so the timeout above aborts the run through qFatal. The reference is
        // good only as long as the session keeps this controller.
        return *session->controller();
    }
};

} // namespace

// Each test builds its own Fixture, so no stream, event or message carries over. Work that
// finishes later is awaited with the QTRY macros or qWaitFor; that something does not happen is
// checked after a fixed qWait, because there is no signal to wait for.
class TestPlaybackSession : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The first start runs at 4x; a seek reuses the connection and the
    // timeline; "Phát" while playing starts over at the range start but keeps
    // the speed the operator chose.
    void playSeekAndPlayAgain() {
        Fixture f;
        f.open();
        DahuaPlaybackController& first = f.play();
        // Speeds are percentages: 400 is 4x and 100 is 1x, as the event text below spells out.
        QCOMPARE(first.speed(), 400);
        QCOMPARE(f.bridge.playbackStarts.size(), 1);
        QCOMPARE(f.bridge.playbackStarts[0].start, f.rangeStart());
        QCOMPARE(f.bridge.playbackStarts[0].end, NaiveTime::at(f.day, QTime(10, 30, 59)));
        QCOMPARE(f.bridge.playbackStarts[0].channel, 2);

        f.session->setSpeed(100);
        QCOMPARE(first.speed(), 100);
        const LogReport* speed = f.event(QStringLiteral("sdk_playback_speed"));
        QVERIFY(speed);
        QCOMPARE(speed->message, QStringLiteral("Desktop playback speed changed to 1x"));
        QCOMPARE(speed->metadata.value(QStringLiteral("speed")).toInt(), 100);

        f.session->seekToFraction(0.5); // the middle of 10:00:00 … 10:30:59
        QVERIFY(QTest::qWaitFor([&] { return f.bridge.playbackStarts.size() == 2; }));
        // Half of the 1859 seconds is 929.5, that is 15 minutes 29.5 seconds after 10:00:00. The
        // half second must survive into both the bridge call and the event.
        QCOMPARE(f.bridge.playbackStarts[1].start, NaiveTime::at(f.day, QTime(10, 15, 29, 500)));
        // Still one fetch after two starts: the seek took the connection the first start had
        // obtained.
        QCOMPARE(f.fetches, 1);
        const LogReport* seek = f.event(QStringLiteral("sdk_playback_seek"));
        QVERIFY(seek);
        QCOMPARE(seek->metadata.value(QStringLiteral("position")).toString(),
                 QStringLiteral("2025-03-05T10:15:29.500"));
        QVERIFY(
            QTest::qWaitFor([&] { return f.session->controller() && f.session->controller()->isPlaying(); }));
        // The stream now begins at 10:15:29.500, but the timeline must go on showing the whole
        // range, or the next fraction would be measured from the wrong origin.
        QCOMPARE(f.session->controller()->timelineStart(), f.rangeStart());

        DahuaPlaybackController& again = f.play();
        QCOMPARE(f.bridge.playbackStarts.size(), 3);
        QCOMPARE(f.bridge.playbackStarts[2].start, f.rangeStart());
        QCOMPARE(again.speed(), 100);
        // The bridge answers each start here with stream 5, so the id is the same for all three.
        // The outer parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(f.bridge.speedCalls.last(), (std::pair<qint64, int>{5, 100}));
        // Unlike a seek, pressing play again asks for the connection anew.
        QCOMPARE(f.fetches, 2);
        // Three starts but two stops: the seek closed the first stream, the second play() closed
        // the next, and the third is still running.
        QCOMPARE(f.bridge.playbackStops, (QList<qint64>{5, 5}));
    }

    // An empty `told` means no message may appear, and `actions` is the complete event list in
    // order. The fetch mode travels as an int and is cast back in the test.
    void failuresAreToldAndReported_data() {
        QTest::addColumn<bool>("camera");
        QTest::addColumn<int>("fetch");
        QTest::addColumn<qint64>("bridgeAnswer");
        QTest::addColumn<QString>("told");
        QTest::addColumn<QStringList>("actions");
        const int usable = int(Fetch::Usable);
        QTest::newRow("no camera") << false << usable << qint64(5) << QStringLiteral("Vui lòng chọn camera")
                                   << QStringList{};
        QTest::newRow("no connection")
            << true << int(Fetch::Missing) << qint64(5) << QStringLiteral("Không lấy được cấu hình SDK")
            << QStringList{QStringLiteral("sdk_playback_offline")};
        QTest::newRow("fetch throws")
            << true << int(Fetch::Throws) << qint64(5) << QStringLiteral("Lỗi: boom")
            << QStringList{QStringLiteral("sdk_playback_connection_error")};
        // Stream id 0 is the bridge's refusal. It yields two events and no message; the error
        // stays on the controller instead.
        QTest::newRow("bridge refuses")
            << true << usable << qint64(0) << QString()
            << QStringList{QStringLiteral("sdk_playback_error"), QStringLiteral("sdk_playback_fail")};
    }
    void failuresAreToldAndReported() {
        QFETCH(bool, camera);
        QFETCH(int, fetch);
        QFETCH(qint64, bridgeAnswer);
        QFETCH(QString, told);
        QFETCH(QStringList, actions);
        Fixture f;
        f.fetch = Fetch(fetch);
        f.bridge.playbackStartAnswer = bridgeAnswer;
        f.open(camera);
        f.session->play();
        // For the row without a camera the expected list is empty and matches at once, so that row
        // rests on the message checks below.
        QTRY_COMPARE(f.actions(), actions);
        QTRY_VERIFY(!f.session->isStarting());
        if (told.isEmpty()) {
            QVERIFY(f.messages.isEmpty());
        } else {
            QCOMPARE(f.messages.size(), 1);
            const UserMessage& m = f.messages.first();
            QCOMPARE(m.text, told);
            QCOMPARE(m.kind, UserMessage::Kind::Error);
            QCOMPARE(m.durationMs, 4000);
            QVERIFY(!m.replaceCurrent); // beside a message already on screen
        }
        // These two blocks apply only to the rows whose event exists; the list compared above
        // already proves that it is there when it should be.
        if (const LogReport* thrown = f.event(QStringLiteral("sdk_playback_connection_error"))) {
            QCOMPARE(thrown->error, QStringLiteral("boom"));
            QCOMPARE(thrown->level, QStringLiteral("error"));
        }
        if (const LogReport* fail = f.event(QStringLiteral("sdk_playback_fail"))) {
            // The failure reports the range that was asked for, with the end already widened to
            // second 59.
            QCOMPARE(fail->metadata.value(QStringLiteral("start_time")).toString(),
                     QStringLiteral("2025-03-05T10:00:00.000"));
            QCOMPARE(fail->metadata.value(QStringLiteral("end_time")).toString(),
                     QStringLiteral("2025-03-05T10:30:59.000"));
            QCOMPARE(fail->metadata.value(QStringLiteral("channel")).toInt(), 2);
            QCOMPARE(fail->metadata.value(QStringLiteral("nvr_id")).toInt(), 7);
            QVERIFY(f.session->controller()); // stays, with its error, until "Dừng" or "Phát"
        }
    }

    // Here the start is still waiting for its connection, so nothing has reached the bridge and
    // the restore has nothing to resume. minimiseDuringASlowStart covers the later stage, where
    // the restore does start a stream.
    void minimiseAbandonsAStartForGood() {
        Fixture f;
        f.fetch = Fetch::Held;
        f.open();
        f.session->play();
        QVERIFY(f.session->isStarting());
        f.window.sendMinimize();
        QVERIFY(!f.session->isStarting());
        const LogReport* pause = f.event(QStringLiteral("sdk_playback_pause_window_minimized"));
        QVERIFY(pause);
        // No controller exists yet, so the event carries a null position rather than an invented
        // one.
        QVERIFY(pause->metadata.value(QStringLiteral("position")).isNull());

        // The connection arrives after the minimise and before the restore, which gives the
        // abandoned start two chances to come back: through the late result and through the
        // restored window.
        f.held->addResult(PlaybackSetup::usable(1));
        f.held->finish();
        f.window.sendRestore();
        QTest::qWait(100);
        QVERIFY(!f.session->controller());
        QVERIFY(!f.session->isStarting());
        QVERIFY(f.bridge.playbackStarts.isEmpty());
        QVERIFY(!f.event(QStringLiteral("sdk_playback_resume_window_restored")));
    }

    // Leaving the screen while the server has not answered a start: the
    // late answer starts nothing.
    void leavingDropsAStartStillWaiting() {
        Fixture f;
        f.fetch = Fetch::Held;
        f.open();
        f.session->play();
        QVERIFY(f.session->isStarting());
        f.session->disposeController();
        QVERIFY(!f.session->isStarting());
        f.held->addResult(PlaybackSetup::usable(1));
        f.held->finish();
        QTest::qWait(100);
        QVERIFY(!f.session->controller());
        QVERIFY(f.bridge.playbackStarts.isEmpty());
    }

    // Taps on the timeline, keys and speed buttons while a start is in the
    // bridge: each seek is reported, none starts beside the running one, and
    // when it answers (its stream is closed at once) the newest alone starts,
    // with the newest speed. The bridge's blocking stop takes a second here:
    // the window must never wait for it.
    void seeksWhileAStartRunsEndInOneStart_data() {
        // Actions are small scripts: "tap" takes a fraction of the range, "key" a step in seconds
        // and "speed" a percentage. `target` is where the one surviving start must begin.
        QTest::addColumn<bool>("fromPlaying");
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QDateTime>("target");
        QTest::addColumn<int>("speed");
        const QStringList fiveTaps{QStringLiteral("tap 0.1"), QStringLiteral("tap 0.2"),
                                   QStringLiteral("tap 0.3"), QStringLiteral("tap 0.4"),
                                   QStringLiteral("tap 0.5")};
        const QDateTime middle = NaiveTime::at(PlaybackSetup::day, QTime(10, 15, 29, 500));
        QTest::newRow("five taps during the first start") << false << fiveTaps << middle << 400;
        // The first tap starts at once, the four after it wait behind it.
        QTest::newRow("five taps while playing") << true << fiveTaps << middle << 400;
        // Key steps add to the newest waiting target, not to the start in the bridge: 0.2 of 1859
        // s is 371.8 s, or 10:06:11.800, and 10 + 10 - 10 + 10 adds 20 s, giving 10:06:31.800.
        QTest::newRow("a tap and keys")
            << false
            << QStringList{QStringLiteral("tap 0.2"), QStringLiteral("key 10"), QStringLiteral("key 10"),
                           QStringLiteral("key -10"), QStringLiteral("key 10")}
            << NaiveTime::at(PlaybackSetup::day, QTime(10, 6, 31, 800)) << 400;
        QTest::newRow("taps and speeds")
            << false
            << QStringList{QStringLiteral("tap 0.3"), QStringLiteral("speed 200"), QStringLiteral("tap 0.4"),
                           QStringLiteral("tap 0.5"), QStringLiteral("speed 50")}
            << middle << 50;
    }
    void seeksWhileAStartRunsEndInOneStart() {
        QFETCH(bool, fromPlaying);
        QFETCH(QStringList, actions);
        QFETCH(QDateTime, target);
        QFETCH(int, speed);
        Fixture f;
        f.bridge.blockingStopMs = 1000;
        f.open();
        // Created after open(), so the time spent building the session does not count as a stall.
        LoopStallWatch watch;
        QList<qint64> stops;
        qint64 late = 5; // the stream of the start the actions find in the bridge
        if (fromPlaying) {
            f.play();
            stops << 5;
            late = 6;
        }
        // Set only after the f.play() above, which waits for a playing stream and would abort the
        // test if its start were held.
        f.bridge.holdPlaybackStart = true;
        if (!fromPlaying)
            f.session->play();
        for (const QString& action : actions) {
            const QStringList parts = action.split(QLatin1Char(' '));
            if (parts[0] == QStringLiteral("tap"))
                f.session->seekToFraction(parts[1].toDouble());
            else if (parts[0] == QStringLiteral("key"))
                f.session->seekBy(parts[1].toInt());
            else
                f.session->setSpeed(parts[1].toInt());
            // Runs the event loop between actions, so a seek that wrongly started at once would
            // get as far as the bridge and be counted there.
            QTest::qWait(40);
        }
        QTRY_COMPARE(f.bridge.playbackStartsInside.load(), 1);
        // From a playing stream only 5 has been closed, by the first tap; the taps that wait
        // behind it must not close anything.
        QCOMPARE(f.bridge.playbackStops, stops);

        f.answer(late);
        stops << late; // closed as soon as it came
        QTRY_COMPARE(f.bridge.playbackStops, stops);
        // The second start enters only now, after the first has left; mostPlaybackStartsInside
        // below confirms that they never overlapped.
        QTRY_COMPARE(f.bridge.playbackStartsInside.load(), 1);
        f.answer(late + 1);
        QVERIFY(f.playing(late + 1));
        QTest::qWait(100); // nothing else follows
        // Starts made up to the held one: from playing, those of play() and the first tap;
        // otherwise just that of play(). One more may follow, however many seeks were made.
        const qsizetype before = fromPlaying ? 2 : 1;
        QCOMPARE(f.bridge.playbackStarts.size(), before + 1);
        QCOMPARE(f.bridge.playbackStarts.last().start, target);
        QCOMPARE(f.bridge.mostPlaybackStartsInside.load(), 1);
        QCOMPARE(f.session->controller()->speed(), speed);
        // A speed chosen while no stream was open must still reach the bridge for the new stream,
        // not just the controller's own field.
        QCOMPARE(f.bridge.speedCalls.last(), (std::pair<qint64, int>{late + 1, speed}));
        // Keys count as seeks as well, so "a tap and keys" expects five events and "taps and
        // speeds" three, though a single start follows.
        const qsizetype seeks = std::count_if(actions.begin(), actions.end(), [](const QString& a) {
            return !a.startsWith(QStringLiteral("speed"));
        });
        QCOMPARE(f.actions().count(QStringLiteral("sdk_playback_seek")), seeks);
        QVERIFY(!f.event(QStringLiteral("sdk_playback_fail")));

        f.session->stop();
        // Addition binds tighter than the shift operator, so this appends late + 1 to the list and
        // compares the result. The stop must be on record as soon as stop() returns.
        QCOMPARE(f.bridge.playbackStops, stops << late + 1);
        // Read after stop() so that the last close is covered too. Each blocking stop takes 1000
        // ms, so running even one on the event loop would go far beyond the 50 ms allowed.
        const qint64 stall = watch.longestStallMs();
        QVERIFY2(stall < 50, qPrintable(QStringLiteral("the event loop was held for %1 ms").arg(stall)));
    }

    // A minimise while the start is in the bridge abandons that start, which
    // is no failure; the stream it brings late is closed at once, and the
    // restore starts one stream, after the abandoned start has answered.
    void minimiseDuringASlowStart_data() {
        QTest::addColumn<bool>("restoreBeforeTheAnswer");
        QTest::newRow("restored before the answer") << true;
        QTest::newRow("restored after the answer") << false;
    }
    void minimiseDuringASlowStart() {
        QFETCH(bool, restoreBeforeTheAnswer);
        Fixture f;
        f.bridge.blockingStopMs = 1000;
        f.bridge.holdPlaybackStart = true;
        f.open();
        LoopStallWatch watch;
        f.session->play();
        QTRY_COMPARE(f.bridge.playbackStartsInside.load(), 1);
        f.window.sendMinimize();
        QVERIFY(f.event(QStringLiteral("sdk_playback_pause_window_minimized")));
        if (restoreBeforeTheAnswer)
            f.window.sendRestore();
        f.answer(5);
        // Stream 5 belongs to the abandoned start and is closed in both rows, even when the window
        // is already back: the restore opens its own stream instead of adopting this one.
        QTRY_COMPARE(f.bridge.playbackStops, QList<qint64>{5});
        if (!restoreBeforeTheAnswer) {
            QTest::qWait(100);
            QCOMPARE(f.bridge.playbackStartsInside.load(), 0); // nothing behind a minimised window
            f.window.sendRestore();
        }
        QTRY_COMPARE(f.bridge.playbackStartsInside.load(), 1);
        f.answer(6);
        QVERIFY(f.playing(6));
        QTest::qWait(100);
        QCOMPARE(f.bridge.playbackStarts.size(), 2);
        // The abandoned start never played, so there is no later position to return to and the
        // restore begins at the start of the range.
        QCOMPARE(f.bridge.playbackStarts.last().start, f.rangeStart());
        QCOMPARE(f.bridge.mostPlaybackStartsInside.load(), 1);
        // Only the late stream was closed; stream 6 is still playing.
        QCOMPARE(f.bridge.playbackStops, QList<qint64>{5});
        QVERIFY(!f.event(QStringLiteral("sdk_playback_fail")));
        QVERIFY(!f.event(QStringLiteral("sdk_playback_error")));
        QVERIFY(f.event(QStringLiteral("sdk_playback_resume_window_restored")));
        const qint64 stall = watch.longestStallMs();
        QVERIFY2(stall < 50, qPrintable(QStringLiteral("the event loop was held for %1 ms").arg(stall)));
    }

    // Minimise stops the stream; restore opens it again where it stopped, at
    // the same speed, even when the operator had paused.
    void minimiseAndRestoreResumeAtThePosition() {
        Fixture f;
        f.open();
        DahuaPlaybackController& c = f.play();
        f.session->setSpeed(200);
        f.session->togglePause();
        QVERIFY(c.isPaused());
        // Read while paused, so it cannot move on before the minimise and can be compared exactly
        // with the next start.
        const QDateTime position = c.currentTime();
        f.window.sendMinimize();
        QCOMPARE(f.bridge.playbackStops, (QList<qint64>{5}));
        QVERIFY(f.container->appPausedProvider()->value());
        f.window.sendRestore();
        QVERIFY(QTest::qWaitFor([&] { return f.bridge.playbackStarts.size() == 2 && c.isPlaying(); }));
        QCOMPARE(f.bridge.playbackStarts[1].start, position);
        QCOMPARE(c.speed(), 200);
        // The pause is not carried over: the restored stream runs, while speed and position are
        // kept.
        QVERIFY(!c.isPaused());
        // The same controller object is reused across minimise and restore, which is also why `c`
        // may still be used here.
        QCOMPARE(f.session->controller(), &c);
        const QStringList expected{
            QStringLiteral("sdk_playback_pause_window_minimized"), QStringLiteral("desktop_window_minimized"),
            QStringLiteral("sdk_playback_resume_window_restored"), QStringLiteral("desktop_window_restored")};
        QStringList lifecycle;
        // Starts, speed changes and pauses may add events of their own, so only the four lifecycle
        // ones are compared. Their order matters: the session's event comes before the window's in
        // both directions.
        for (const QString& action : f.actions())
            if (expected.contains(action))
                lifecycle << action;
        QCOMPARE(lifecycle, expected);
        QVERIFY(f.event(QStringLiteral("desktop_window_minimized"))->cameraId == std::nullopt);
    }

    void stopSendsAnEventOnlyWhenSomethingRuns() {
        Fixture f;
        f.open();
        // Nothing has been started yet, so this stop must leave the event list empty.
        f.session->stop();
        QVERIFY(f.events.isEmpty());

        f.play();
        f.session->stop();
        QCOMPARE(f.actions().count(QStringLiteral("sdk_playback_stop")), 1);
        QVERIFY(!f.session->controller());
        QCOMPARE(f.bridge.playbackStops, (QList<qint64>{5}));
        // Stopping drops the controller but keeps the connection.
        QVERIFY(f.session->cachedConnection());
        f.session->stop();
        QCOMPARE(f.actions().count(QStringLiteral("sdk_playback_stop")), 1);
    }

    // Two snapshots in one second get their own names; each is the picture
    // at the size the bridge delivered it.
    void snapshotsAreNamedAndReported() {
        Fixture f;
        f.open();
        f.session->takeSnapshot();
        QCOMPARE(f.messages.last().text, QStringLiteral("Không có khung hình để chụp ảnh"));
        QCOMPARE(f.messages.last().kind, UserMessage::Kind::Error);
        DahuaPlaybackController& c = f.play();
        // Stream 5 receives one picture of 64 by 36 in a single colour; PNG is lossless, so the
        // saved pixel can be compared exactly.
        f.bridge.deliver(5, 64, 36, 0xff204080);
        QTRY_VERIFY(!c.image().isNull());
        f.session->togglePause(); // the position, and so the name, stays
        f.session->takeSnapshot();
        f.session->takeSnapshot();
        const QStringList saved = QDir(f.folders->downloads()).entryList(QDir::Files, QDir::Name);
        const QString stamp = SnapshotSave::fileStamp(c.currentTime());
        // Sorted by name, "-" comes before ".", so the second snapshot with its "-1" is
        // saved.first() and the first snapshot is saved.last().
        QCOMPARE(saved, (QStringList{QStringLiteral("snapshot_Camera_1_CH1_%1-1.png").arg(stamp),
                                     QStringLiteral("snapshot_Camera_1_CH1_%1.png").arg(stamp)}));
        const QImage png(QDir(f.folders->downloads()).filePath(saved.last()), "PNG");
        QCOMPARE(png.size(), QSize(64, 36));
        QCOMPARE(png.pixel(10, 10), 0xff204080);
        // The message and both session paths name the newest file, the one with "-1".
        const QString display = QStringLiteral("Downloads") + QDir::separator() + saved.first();
        QCOMPARE(f.messages.last().text, QStringLiteral("Đã lưu ảnh chụp: ") + display);
        QCOMPARE(f.messages.last().kind, UserMessage::Kind::Info);
        QCOMPARE(f.session->lastSnapshotDisplayPath(), std::optional<QString>(display));
        QCOMPARE(f.session->savedLocation(), std::optional<QString>(QStringLiteral("Ảnh: ") + display));
        QCOMPARE(f.actions().count(QStringLiteral("snapshot_saved")), 2);
        const LogReport* event = f.event(QStringLiteral("snapshot_saved"));
        QCOMPARE(event->metadata.value(QStringLiteral("position")).toString(),
                 NaiveTime::isoText(c.currentTime()));
        // Two snapshot events exist and this is the earlier one, so its path ends with the name
        // that has no suffix.
        QVERIFY(event->metadata.value(QStringLiteral("path")).toString().endsWith(saved.last()));
    }

    void snapshotAfterTheEndKeepsTheLastPicture() {
        Fixture f;
        f.open();
        DahuaPlaybackController& c = f.play();
        f.bridge.deliver(5, 48, 27, 0xff00ff00);
        QTRY_VERIFY(!c.image().isNull());
        // From a position of -1 the controller goes on to finish by itself. The timeout builds on
        // drainQuietMs, since the end is declared only after that quiet time.
        f.bridge.positionAnswer = -1;
        QTRY_VERIFY_WITH_TIMEOUT(c.isFinished(), DahuaPlaybackController::drainQuietMs + 2000);
        f.session->takeSnapshot();
        const QStringList saved = QDir(f.folders->downloads()).entryList(QDir::Files);
        QCOMPARE(saved.size(), 1);
        // The name carries 10:30:59, the end of the range, not the moment at which the picture was
        // delivered.
        QVERIFY(saved.first().endsWith(QStringLiteral("_103059.png"))); // the end of the range
        QCOMPARE(QImage(QDir(f.folders->downloads()).filePath(saved.first())).pixel(5, 5), 0xff00ff00);
    }

    void recorderErrorIsReportedOnce() {
        Fixture f;
        f.open();
        // Set before play(), so the error may come before or after the helper returns; the
        // QTRY_VERIFY below covers both.
        f.bridge.positionAnswer = -2;
        DahuaPlaybackController& c = f.play();
        QTRY_VERIFY(c.error());
        // The session hears these signals while the error is still set, so it must remember that
        // it has reported it.
        for (int i = 0; i < 3; ++i) { // whatever else the controller announces
            Q_EMIT c.stateChanged();
            Q_EMIT c.pictureChanged();
        }
        // Leaves time for a repeated report to show up before the events are counted.
        QTest::qWait(600);
        QCOMPARE(f.actions().count(QStringLiteral("sdk_playback_error")), 1);
        QCOMPARE(f.event(QStringLiteral("sdk_playback_error"))->message,
                 QStringLiteral("Playback error từ NVR"));
    }
};

// The generated main creates the application object whose event loop the waits above depend on.
// The moc include after it is needed because a class with Q_OBJECT is defined in this source file.
QTEST_MAIN(TestPlaybackSession)
#include "tst_playback_session.moc"
