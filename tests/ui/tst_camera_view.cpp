// Live camera views and cells against a fake bridge.

#include "fake_vid_relay.h"
#include "fake_wake_timers.h"
#include "features/camera/dahua_camera_view.h"
#include "features/camera/sdk_camera_cell.h"
#include "ui/widgets/picture_badges.h"

#include <QCoroTimer>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

// Drives live camera views, and the cells that fetch a connection and then host a view, against a
// fake bridge, and checks starts, stops, log reports, texts and painted pixels. Each test builds a
// Fixture, whose context gives the views that bridge, a settable clock, wake timers moved by hand
// and a canned fetch. A test answers a start, delivers pictures or moves the clock, then lets the
// Qt event loop run until the view's poll has noticed. The context's lambdas point into the
// Fixture, so it is declared first and outlives the views. Pausing and resuming are static calls
// that reach all live views at once.
enum class Failure { Lost, NoFirstPicture, PicturesStopped, StartFailed, LoginRefused };
// What a retries() row does once the first retry is waiting. All values but Recovers return early
// from the test.
enum class Then { Recovers, Paused, SignedOut, KeepsFailing };
// QFETCH passes values through QVariant, which needs the enums as metatypes. The macro has to
// stand at global scope, which keeps both enums out of the unnamed namespace below.
Q_DECLARE_METATYPE(Failure)
Q_DECLARE_METATYPE(Then)

namespace {

// Two calls with the same arguments give equal parameters, which sameParametersKeepTheStream
// relies on. The recorder id 3 set here is read back as "nvr_id" in the start report.
SdkConnection connection(qint64 cameraId, const QString& host = QStringLiteral("10.0.0.5")) {
    SdkConnection c;
    c.cameraId = cameraId;
    c.nvrId = 3;
    c.host = host;
    c.username = QStringLiteral("admin");
    c.password = QStringLiteral("pw");
    c.channelIndex = 1;
    return c;
}

// The id is enough here, since the cell gets host and login from the fetch.
VODCamera camera(qint64 id) {
    VODCamera c;
    c.id = id;
    return c;
}

// The answer of the server, after a while.
QCoro::Task<std::optional<SdkConnection>> answerLater(std::optional<SdkConnection> record,
                                                      std::chrono::milliseconds delay) {
    // Both parameters are by value, so the coroutine frame keeps its own copies across this
    // suspension. Changing the fixture's record or delay afterwards does not alter an answer
    // already under way.
    co_await QCoro::sleepFor(delay);
    co_return record;
}

// Suspends before it throws, so the failure reaches the awaiting cell through the task after the
// event loop has run, not during the call that started the fetch.
QCoro::Task<std::optional<SdkConnection>> failLater() {
    co_await QCoro::sleepFor(1ms);
    throw std::runtime_error("socket closed");
}

// State shared between a test and the code it drives. The lambdas of context() capture this, so a
// Fixture must not be copied or moved once a context has been taken from it.
struct Fixture {
    FakeVidRelay bridge;
    QList<LogReport> events;
    QList<qint64> fetches;
    // An empty optional stands for a camera the server has no connection for.
    std::optional<SdkConnection> record = connection(101);
    std::chrono::milliseconds fetchDelay{1};
    bool fetchThrows = false;
    // Milliseconds of fake time. It stands before timers because members are initialised in order
    // of declaration and timers is built on it; advancing the timers moves this clock as well.
    qint64 now = 0;
    FakeWakeTimers timers{now};

    CameraContext context() {
        CameraContext c;
        c.bridge = [this](QString*) -> VidRelayApi* { return &bridge; };
        c.clock = [this] { return now; };
        c.wakeTimers = timers.source();
        // No jitter makes the waits exactly 2, 4, 8 s, so a test can stop one millisecond short of
        // a retry.
        c.retryJitter = [](qint64) { return 0; };
        c.report = [this](LogReport r) { events << r; };
        // The id is noted before the answer is made, so fetches also holds requests that fail or
        // whose answer is dropped. The flag, record and delay are read at the moment of the call.
        c.fetchConnection = [this](qint64 id) {
            fetches << id;
            return fetchThrows ? failLater() : answerLater(record, fetchDelay);
        };
        return c;
    }

    QStringList actions() const {
        QStringList out;
        for (const LogReport& e : events)
            out << e.action;
        return out;
    }
    int count(const char* action) const { return int(actions().count(QString::fromLatin1(action))); }
    // Keeps the order of reporting, so first() and last() are the oldest and newest report of that
    // action.
    QList<LogReport> named(const char* action) const {
        QList<LogReport> out;
        for (const LogReport& e : events)
            if (e.action == QLatin1String(action))
                out << e;
        return out;
    }
    // Answers the newest start.
    void answerStart(qint64 streamId, int error = 0) {
        // Starts are addressed by their index in order of request. At least one must have been
        // made, or the index would be -1. A positive stream id means success; the tests use 0 and
        // negative ids for failed starts.
        bridge.finishStart(int(bridge.starts.size()) - 1, streamId, error);
    }
};

// Counts the paints of a widget.
class Paints : public QObject {
public:
    // Counting begins here, so paints already pending must be let through first. Qt drops the
    // filter by itself when this object is destroyed.
    explicit Paints(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++count;
        // False lets the event go on to the widget, which still paints as usual.
        return false;
    }
};

// Joins the visible, non-empty labels with a bar, so one comparison proves both what is shown and
// that nothing else is. isVisibleTo(w) asks whether a label would show if w did, so it also works
// for views that were never shown.
QString shownText(QWidget* w) {
    QStringList texts;
    for (QLabel* label : w->findChildren<QLabel*>())
        if (label->isVisibleTo(w) && !label->text().isEmpty())
            texts << label->text();
    return texts.join(QLatin1Char('|'));
}

} // namespace

class TestCameraView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Pausing closes the streams but leaves the views registered, which is how resuming finds them
    // again.
    void pauseAndResumeEveryView() {
        Fixture f;
        std::vector<std::unique_ptr<DahuaCameraView>> views;
        for (qint64 id : {101, 102, 103})
            views.push_back(std::make_unique<DahuaCameraView>(connection(id), false, f.context()));
        QCOMPARE(DahuaCameraView::activeViews().size(), 3);
        // Starts are answered in the order the views were made: indexes 0 to 2 get stream ids 1 to
        // 3.
        for (int i = 0; i < 3; ++i)
            f.bridge.finishStart(i, i + 1);
        for (qint64 id : {1, 2, 3})
            f.bridge.deliver(id, 16, 9);
        // The start report waits for the first picture, not for the bridge's answer, and the
        // picture is only found by a poll, hence the retrying check.
        QTRY_COMPARE(f.count("sdk_live_start"), 3);

        DahuaCameraView::pauseAllActiveStreams();
        // The streams are closed within the pause call itself, so no waiting is needed.
        QCOMPARE(f.bridge.stopped, (QList<qint64>{1, 2, 3}));
        QCOMPARE(f.count("sdk_live_stop"), 3);
        QCOMPARE(DahuaCameraView::activeViews().size(), 3);
        for (const auto& v : views) {
            QVERIFY(!v->isStarted());
            QCOMPARE(shownText(v.get()), QStringLiteral("Đang kết nối..."));
        }

        DahuaCameraView::resumeAllActiveStreams();
        QCOMPARE(f.bridge.starts.size(), 6);
        DahuaCameraView::resumeAllActiveStreams(); // all started already: nothing more
        QCOMPARE(f.bridge.starts.size(), 6);
        // The resumed starts follow the first three in the list, so indexes 3 to 5 get ids 4 to 6.
        for (int i = 3; i < 6; ++i)
            f.bridge.finishStart(i, i + 1);
        for (qint64 id : {4, 5, 6}) {
            f.bridge.deliver(id, 16, 9);
        }
        QTRY_COMPARE(f.count("sdk_live_start"), 6);
        for (qint64 id : {4, 5, 6})
            f.bridge.deliver(id, 16, 9);
        // Leaves time for the second pictures to be polled, so a wrong extra report would have
        // shown up by now.
        QTest::qWait(200);
        QCOMPARE(f.count("sdk_live_start"), 6); // once per start, not per picture

        const LogReport& start = f.events.first();
        QCOMPARE(start.action, QStringLiteral("sdk_live_start"));
        QCOMPARE(start.category, QStringLiteral("live"));
        // Which of the three views confirms first depends on their polls, so the id is only held
        // to the range.
        QVERIFY(start.cameraId >= 101 && start.cameraId <= 103);
        QCOMPARE(start.message, QStringLiteral("Desktop live confirmed (first frame received)"));
        QCOMPARE(start.metadata.value(QStringLiteral("mode")).toString(), QStringLiteral("grid"));
        QCOMPARE(start.metadata.value(QStringLiteral("stream_type")).toInt(), 3);
        QCOMPARE(start.metadata.value(QStringLiteral("nvr_id")).toInt(), 3);
        // Destroying a view takes it out of the registry. One left behind would be reached by the
        // pauses of later tests.
        views.clear();
        QVERIFY(DahuaCameraView::activeViews().isEmpty());
    }

    void failureIsReportedOnceButNotForAStartCutShort() {
        Fixture f;
        DahuaCameraView failing(connection(101), true, f.context());
        f.bridge.finishStart(0, -2, 5);
        QTRY_COMPARE(f.count("sdk_live_fail"), 1);
        // The error and the countdown to the retry are two labels shown together.
        QCOMPARE(shownText(&failing),
                 QStringLiteral("Live failed (code=-2, sdk=5)|Mất kết nối — thử lại sau 2 s"));

        DahuaCameraView pending(connection(102), false, f.context());
        DahuaCameraView::pauseAllActiveStreams();
        // The answer comes after the pause. Stream 9 has no view waiting for it any more, so it
        // has to be closed, and reported neither as started nor as failed.
        f.bridge.finishStart(1, 9);
        QTRY_COMPARE(f.bridge.stopped.count(9), 1);
        QTest::qWait(20);
        QCOMPARE(f.count("sdk_live_fail"), 1);
        QCOMPARE(f.count("sdk_live_start"), 0);
    }

    void sameParametersKeepTheStream() {
        Fixture f;
        DahuaCameraView view(connection(101), false, f.context());
        // Equal parameters are ignored even while the first start is unanswered; a changed host
        // below opens a new stream.
        view.setParams(connection(101), false);
        QCOMPARE(f.bridge.starts.size(), 1);
        view.setParams(connection(101, QStringLiteral("10.0.0.6")), false);
        QCOMPARE(f.bridge.starts.size(), 2);
        QCOMPARE(f.bridge.starts.last().login.host, QStringLiteral("10.0.0.6"));
    }

    void pictureFillsTheGridAndIsLetterboxedAlone_data() {
        QTest::addColumn<bool>("solo");
        QTest::addColumn<bool>("edgeBlack");
        QTest::newRow("grid") << false << false;
        QTest::newRow("solo") << true << true;
    }

    // A 40 x 30 picture in a 400 x 150 view keeps its shape at 200 x 150, from x 100 to 300. The
    // centre pixel is therefore red in both modes, while x 2 lies in the black bar when alone and
    // in the picture in the grid.
    void pictureFillsTheGridAndIsLetterboxedAlone() {
        QFETCH(bool, solo);
        QFETCH(bool, edgeBlack);
        Fixture f;
        DahuaCameraView view(connection(101), solo, f.context());
        view.resize(400, 150);
        f.bridge.finishStart(0, 1);
        f.bridge.deliver(1, 40, 30, 0xffff0000);
        QTRY_VERIFY(view.controller() && !view.controller()->image().isNull());
        // grab() renders the widget without it being on screen.
        const QImage shot = view.grab().toImage();
        QCOMPARE(shot.pixel(200, 75), 0xffff0000u);
        QCOMPARE(shot.pixel(2, 75) == 0xff000000u, edgeBlack);
    }

    // What is laid over the picture follows where it shows, in whole
    // pixels of it, and the whole view while there is none.
    void pictureAreaFollowsThePictureShown() {
        Fixture f;
        DahuaCameraView view(connection(101), true, f.context());
        view.resize(641, 480);
        f.bridge.finishStart(0, 1);
        // Playing means the start was answered; with no picture yet, the area is still the whole
        // view.
        QTRY_VERIFY(view.controller()->isPlaying());
        QCOMPARE(view.pictureArea(), view.rect());
        QSignalSpy changes(&view, &DahuaCameraView::pictureAreaChanged);
        f.bridge.deliver(1, 32, 18); // 641 x 360.6, from y 59.7
        // The picture covers y 59.7 to 420.3. Only rows wholly inside count, so 60 up to 420,
        // which is 360 rows.
        QTRY_COMPARE(view.pictureArea(), QRect(0, 60, 641, 360));
        QCOMPARE(changes.size(), 1);
        f.bridge.deliver(1, 32, 18);
        // Waits until the second picture has really been taken; otherwise the unchanged signal
        // count would prove nothing.
        QTRY_COMPARE(view.controller()->renderedFrames(), 2u);
        QCOMPARE(changes.size(), 1); // the same shape again: nothing to move
        f.bridge.deliver(1, 40, 30); // 640 x 480, from x 0.5
        // The picture covers x 0.5 to 640.5, so the whole columns run from 1 up to 640, which is
        // 639 of them.
        QTRY_COMPARE(view.pictureArea(), QRect(1, 0, 639, 480));
        QCOMPARE(changes.size(), 2);
        // Pausing drops the picture, so the area goes back to the whole view and the change is
        // signalled within the call.
        DahuaCameraView::pauseAllActiveStreams();
        QCOMPARE(view.pictureArea(), view.rect());
        QCOMPARE(changes.size(), 3);
    }

    // The poll that looks for pictures also counts how long none came.
    void stalePictureBadge() {
        Fixture f;
        DahuaCameraView view(connection(101), false, f.context());
        view.resize(320, 180);
        view.show();
        f.bridge.finishStart(0, 1);
        f.bridge.deliver(1, 16, 9);
        QTRY_VERIFY(view.controller() && !view.controller()->image().isNull());
        StaleBadge* badge = view.staleBadge();
        // One millisecond below the limit of 5 s. The poll runs on real time but reads this fake
        // clock, so three poll intervals are waited for it to have looked.
        f.now = 4999;
        QTest::qWait(3 * DahuaLiveController::gridPollMs);
        QVERIFY(badge->isHidden());
        f.now = 5000;
        QTRY_VERIFY(!badge->isHidden());
        QCOMPARE(badge->text(), QStringLiteral("Mất hình 5 s"));
        f.now = 9300;
        // Seconds are rounded down: 9300 ms shows as 9 s.
        QTRY_COMPARE(badge->text(), QStringLiteral("Mất hình 9 s"));
        QVERIFY(view.rect().contains(badge->geometry()));
        f.bridge.deliver(1, 16, 9);
        QTRY_VERIFY(badge->isHidden());

        // A paused view has no stream to be late: no badge, however long.
        f.now = 20'000;
        // The last picture came at 9300, so the badge is back at 20000, ready for the pause to
        // remove it.
        QTRY_VERIFY(!badge->isHidden());
        DahuaCameraView::pauseAllActiveStreams();
        QVERIFY(badge->isHidden());
        f.now = 90'000;
        QTest::qWait(3 * DahuaLiveController::gridPollMs);
        QVERIFY(badge->isHidden());
        DahuaCameraView::resumeAllActiveStreams();
        // Index 1 is the start made by resuming. No retry can have come in between, because this
        // test never advances the wake timers.
        f.bridge.finishStart(1, 2);
        QTRY_VERIFY(view.controller()->isPlaying());
        f.now = 200'000; // playing again, but no picture yet: "loading", not stale
        QTest::qWait(3 * DahuaLiveController::gridPollMs);
        QVERIFY(badge->isHidden());
    }

    // A picture is painted without going through the cell's texts again; a
    // change of state goes through them.
    void aPictureOnlyRepaints() {
        Fixture f;
        DahuaCameraView view(connection(101), false, f.context());
        view.resize(320, 180);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        f.bridge.finishStart(0, 1);
        f.bridge.deliver(1, 16, 9, 0xffff0000);
        QTRY_VERIFY(view.controller() && !view.controller()->image().isNull());
        // Hidden behind the picture, but written by every pass over the texts.
        QLabel* placeholder = nullptr;
        for (QLabel* label : view.findChildren<QLabel*>())
            if (label->text() == QStringLiteral("Đang tải video..."))
                placeholder = label;
        QVERIFY(placeholder);
        placeholder->setText(QStringLiteral("untouched"));
        // Lets the paints and polls still pending from the first picture pass before counting
        // begins.
        QTest::qWait(3 * DahuaLiveController::gridPollMs);
        Paints paints(&view);
        f.bridge.deliver(1, 16, 9, 0xff00ff00);
        QTRY_VERIFY(paints.count > 0);
        QCOMPARE(view.grab().toImage().pixel(160, 90), 0xff00ff00u);
        QCOMPARE(placeholder->text(), QStringLiteral("untouched"));

        // Turning stale is a change of state, so the texts are written again and the marker
        // disappears.
        f.now = 5000;
        QTRY_VERIFY(!view.staleBadge()->isHidden());
        QCOMPARE(placeholder->text(), QStringLiteral("Đang tải video..."));
    }

    // A grid cell asks the bridge for pictures of its own size, and for the
    // new one when it changes size; the first picture after a resize has
    // the new size even when the bridge had converted it before it knew.
    // Alone on screen pictures come whole. A picture repaints its own cell
    // and no other.
    void gridCellsTakePicturesAtTheirSize() {
        Fixture f;
        // The fake then hands out pictures converted to the size asked for, as the size checks
        // below need.
        f.bridge.convertsToSize = true;
        QWidget window;
        window.resize(640, 180);
        DahuaCameraView left(connection(101), false, f.context(), &window);
        DahuaCameraView right(connection(102), false, f.context(), &window);
        left.setGeometry(0, 0, 320, 180);
        right.setGeometry(320, 0, 320, 180);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Sizes are asked for in device pixels: at a ratio of 2, a 320 x 180 cell wants 640 x 360.
        const qreal ratio = left.devicePixelRatioF();
        f.bridge.finishStart(0, 1);
        f.bridge.finishStart(1, 2);
        QTRY_COMPARE(f.bridge.outputSizes.value(1), QSize(320, 180) * ratio);
        QCOMPARE(f.bridge.outputSizes.value(2), QSize(320, 180) * ratio);
        f.bridge.deliver(1, 320, 180, 0xffff0000);
        f.bridge.deliver(2, 320, 180, 0xff00ff00);
        QTRY_VERIFY(!left.controller()->image().isNull() && !right.controller()->image().isNull());

        // Both cells must have finished painting their first pictures, or a late paint of the
        // right one would be counted against it.
        QTest::qWait(3 * DahuaLiveController::gridPollMs);
        Paints leftPaints(&left), rightPaints(&right);
        f.bridge.deliver(1, 320, 180, 0xff0000ff);
        QTRY_VERIFY(leftPaints.count > 0);
        QTest::qWait(3 * DahuaLiveController::gridPollMs);
        QCOMPARE(rightPaints.count, 0);

        left.resize(200, 120);
        // The new size is asked for inside the resize, with no poll in between.
        QCOMPARE(f.bridge.outputSizes.value(1), QSize(200, 120) * ratio);
        f.bridge.deliver(1, 320, 180, 0xffffff00);
        // Red, blue and now yellow make three pictures rendered by this controller.
        QTRY_COMPARE(left.controller()->renderedFrames(), 3u);
        QCOMPARE(left.controller()->image().size(), QSize(200, 120) * ratio);
        QCOMPARE(left.grab().toImage().pixel(100, 60), 0xffffff00u);

        DahuaCameraView solo(connection(103), true, f.context());
        solo.resize(320, 180);
        f.bridge.finishStart(2, 3);
        f.bridge.deliver(3, 640, 360);
        QTRY_VERIFY(!solo.controller()->image().isNull());
        // The view alone never asked for a size, so the bridge has no entry for its stream.
        QVERIFY(!f.bridge.outputSizes.contains(3));
    }

    // A stream that failed or ended is started again after 2, 4, 8 … s, by
    // a new controller; pausing or signing out cancels what is pending.
    void retries_data() {
        QTest::addColumn<Failure>("failure");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<Then>("then");
        QTest::addColumn<qint64>("outageMs"); // when it recovers: from the last picture, or the failure
        QTest::newRow("stream ended (lost flag)")
            << Failure::Lost << QStringLiteral("stream_ended") << Then::Recovers << 7000ll;
        QTest::newRow("no first picture")
            << Failure::NoFirstPicture << QStringLiteral("no_first_picture") << Then::Recovers << 6000ll;
        QTest::newRow("pictures stopped")
            << Failure::PicturesStopped << QStringLiteral("pictures_stopped") << Then::Recovers << 16'000ll;
        QTest::newRow("start failed")
            << Failure::StartFailed << QStringLiteral("start_failed") << Then::Recovers << 6000ll;
        QTest::newRow("login refused: the connection is fetched again")
            << Failure::LoginRefused << QStringLiteral("start_failed") << Then::Recovers << 6000ll;
        QTest::newRow("pause cancels the wait")
            << Failure::Lost << QStringLiteral("stream_ended") << Then::Paused << 0ll;
        QTest::newRow("sign-out cancels the retry under way")
            << Failure::PicturesStopped << QStringLiteral("pictures_stopped") << Then::SignedOut << 0ll;
        QTest::newRow("failing on: events thinned after three")
            << Failure::StartFailed << QStringLiteral("start_failed") << Then::KeepsFailing << 0ll;
    }

    // The first switch brings about the failure, common checks follow on the first retry, and then
    // the row's ending decides which branch finishes the test.
    void retries() {
        QFETCH(Failure, failure);
        QFETCH(QString, reason);
        QFETCH(Then, then);
        QFETCH(qint64, outageMs);
        Fixture f;
        auto view = std::make_unique<DahuaCameraView>(connection(101), false, f.context());
        view->resize(320, 180);
        const auto waiting = [&] { return view->reconnect().phase() == ReconnectSchedule::Phase::Waiting; };
        const auto picture = [&](qint64 id) {
            f.bridge.deliver(id, 16, 9);
            // The wait runs the event loop, so the poll can find the picture; false means it never
            // came in time.
            return QTest::qWaitFor(
                [&] { return view->controller() && !view->controller()->image().isNull(); });
        };

        switch (failure) {
        case Failure::Lost:
            f.answerStart(1);
            QVERIFY(picture(1));
            // The flag and the clock are both set before the event loop runs again, so the poll
            // that finds the loss reads the later time.
            f.bridge.lost << 1;
            f.now += 1000;
            break;
        case Failure::NoFirstPicture:
            f.answerStart(1);
            QTRY_VERIFY(view->controller()->isPlaying());
            f.now += 10'000;
            break;
        case Failure::PicturesStopped:
            f.answerStart(1);
            QVERIFY(picture(1));
            f.now += 10'000;
            break;
        case Failure::StartFailed:
            f.answerStart(0);
            break;
        case Failure::LoginRefused:
            // This code together with this error counts as a refused login, which makes the retry
            // fetch the connection again. The -6 used further down does not.
            f.answerStart(-2, 7);
            break;
        }
        QTRY_VERIFY(waiting());
        const bool streamFailed = failure == Failure::StartFailed || failure == Failure::LoginRefused;
        // A stream that had opened is closed before the wait begins; a failed start leaves none to
        // close.
        QCOMPARE(f.bridge.stopped, streamFailed ? QList<qint64>{} : QList<qint64>{1});
        QCOMPARE(f.named("sdk_live_fail").size(), streamFailed ? 1 : 0);
        QCOMPARE(f.named("sdk_live_retry").size(), 1);
        const LogReport first = f.named("sdk_live_retry").first();
        QCOMPARE(first.category, QStringLiteral("live"));
        QCOMPARE(first.level, QStringLiteral("warning"));
        QCOMPARE(first.cameraId, std::optional<qint64>(101));
        QCOMPARE(first.metadata.value(QStringLiteral("attempt")).toInt(), 1);
        QCOMPARE(first.metadata.value(QStringLiteral("wait")).toDouble(), 2.0);
        QCOMPARE(first.metadata.value(QStringLiteral("reason")).toString(), reason);
        QCOMPARE(first.metadata.value(QStringLiteral("mode")).toString(), QStringLiteral("grid"));
        // Tells the two kinds of retry apart: only one that fetches again can log in with the new
        // value.
        f.record->password = QStringLiteral("new-pw"); // changed on the recorder meanwhile

        if (then == Then::Paused) {
            DahuaCameraView::pauseAllActiveStreams();
            // Pausing disarms the timer itself, so two minutes of fake time bring no further
            // start.
            QCOMPARE(f.timers.armed(), 0);
            f.timers.advance(120'000);
            QTest::qWait(20);
            QCOMPARE(f.bridge.starts.size(), 1);
            QVERIFY(!view->reconnect().isActive());
            // Restored: a fresh start, whose failure waits 2 s again.
            DahuaCameraView::resumeAllActiveStreams();
            QCOMPARE(f.bridge.starts.size(), 2);
            f.answerStart(0);
            QTRY_VERIFY(waiting());
            QCOMPARE(f.named("sdk_live_retry").last().metadata.value(QStringLiteral("attempt")).toInt(), 1);
            return;
        }

        // Stops 1 ms short of the 2 s wait to show that the retry is not early.
        f.timers.advance(1999);
        QCOMPARE(f.bridge.starts.size(), 1);
        f.timers.advance(1);
        // When the connection is fetched again, the start only follows its answer, so this has to
        // wait in the event loop.
        QTRY_COMPARE(f.bridge.starts.size(), 2);
        const bool refetch = failure == Failure::LoginRefused;
        QCOMPARE(f.fetches.size(), refetch ? 1 : 0);
        QCOMPARE(f.bridge.starts.last().login.password,
                 refetch ? QStringLiteral("new-pw") : QStringLiteral("pw"));

        if (then == Then::SignedOut) {
            // Signing out takes the screen's cells away.
            view.reset();
            f.answerStart(9); // the answer comes late: its stream is closed at once
            QTRY_VERIFY(f.bridge.stopped.contains(9));
            f.timers.advance(120'000);
            QTest::qWait(20);
            QCOMPARE(f.bridge.starts.size(), 2);
            QCOMPARE(f.timers.armed(), 0);
            return;
        }

        if (then == Then::KeepsFailing) {
            // Failures at 0, 2, 6, 14, 30, 60, 90, 120, 150 and 180 s: the
            // first three are told, then one a minute at most.
            for (int attempt = 2; attempt <= 10; ++attempt) {
                f.answerStart(-6);
                QTRY_VERIFY(waiting());
                f.timers.advance(ReconnectSchedule::backoffMs(attempt));
                QTRY_COMPARE(f.bridge.starts.size(), attempt + 1);
            }
            QList<int> attempts, unreported;
            QList<double> waits;
            for (const LogReport& e : f.named("sdk_live_retry")) {
                attempts << e.metadata.value(QStringLiteral("attempt")).toInt();
                waits << e.metadata.value(QStringLiteral("wait")).toDouble();
                unreported << e.metadata.value(QStringLiteral("unreported_retries")).toInt();
            }
            // Attempt 3 is told at 6 s. Attempt 6 at 60 s is only 54 s later, so 7 at 90 s is the
            // next; 8 is held back and 9 at 150 s is a full minute on. Held back are thus 4, 5 and
            // 6 before the fourth report, and 8 before the fifth.
            QCOMPARE(attempts, (QList<int>{1, 2, 3, 7, 9}));
            QCOMPARE(waits, (QList<double>{2, 4, 8, 30, 30}));
            QCOMPARE(unreported, (QList<int>{0, 0, 0, 3, 1}));
            // The repeated failures are told as retries; only the first start is reported as
            // failed.
            QCOMPARE(f.named("sdk_live_fail").size(), 1);
            return;
        }

        // The retry fails too (refused, not a login error: no fetch) and waits
        // 4 s; the next one shows pictures again.
        f.answerStart(-6);
        QTRY_VERIFY(waiting());
        QCOMPARE(f.named("sdk_live_retry").last().metadata.value(QStringLiteral("wait")).toDouble(), 4.0);
        f.timers.advance(4000);
        QTRY_COMPARE(f.bridge.starts.size(), 3);
        // The second failure is no login error, so the connection already at hand is used again.
        QCOMPARE(f.fetches.size(), refetch ? 1 : 0);
        f.answerStart(3);
        QVERIFY(picture(3));
        QTRY_COMPARE(f.named("sdk_live_recovered").size(), 1);
        const LogReport recovered = f.named("sdk_live_recovered").first();
        QCOMPARE(recovered.metadata.value(QStringLiteral("outage_ms")).toInteger(), outageMs);
        QCOMPARE(recovered.metadata.value(QStringLiteral("attempts")).toInt(), 2);
        QVERIFY(!view->reconnect().isActive());
        // Where the first start failed, this report comes with the recovery; where pictures had
        // been shown, it came with the first of them and is not repeated.
        QCOMPARE(f.named("sdk_live_start").size(), 1); // one per start of the view, not per retry
        QCOMPARE(f.named("sdk_live_stop").size(), 0);

        // The next outage starts the waits over.
        f.bridge.lost << 3;
        f.now += 1000;
        // Two retry reports came from the outage before, so the third belongs to this one.
        QTRY_COMPARE(f.named("sdk_live_retry").size(), 3);
        QCOMPARE(f.named("sdk_live_retry").last().metadata.value(QStringLiteral("attempt")).toInt(), 1);
        QCOMPARE(f.named("sdk_live_retry").last().metadata.value(QStringLiteral("wait")).toDouble(), 2.0);
    }

    // Over the last picture: the countdown to the retry, then the retry
    // itself, while the stale badge goes on counting; a new picture clears it all.
    void retryTextsOverTheLastPicture() {
        Fixture f;
        DahuaCameraView view(connection(101), false, f.context());
        view.resize(320, 180);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto* retryText = view.findChild<QLabel*>(QStringLiteral("retryText"));
        f.answerStart(1);
        f.bridge.deliver(1, 16, 9, 0xffff0000);
        QTRY_VERIFY(view.controller() && !view.controller()->image().isNull());
        QVERIFY(retryText->isHidden());

        // Ten seconds without a picture end the stream and begin the wait, so the countdown and
        // the badge appear together.
        f.now = 10'000;
        QTRY_VERIFY(!retryText->isHidden());
        // The pixel near the lower left corner proves that the last picture is still painted
        // beneath the texts.
        const auto shows = [&](const char* retry, const char* badge) {
            return retryText->text() == QString::fromUtf8(retry) &&
                   view.staleBadge()->text() == QString::fromUtf8(badge) && !view.staleBadge()->isHidden() &&
                   view.grab().toImage().pixel(20, 150) == 0xffff0000u;
        };
        QVERIFY(shows("Mất kết nối — thử lại sau 2 s", "Mất hình 10 s"));
        // Advancing the timers also moves the clock, so the countdown falls while the badge rises,
        // and both are right as soon as the call returns.
        f.timers.advance(1000);
        QVERIFY(shows("Mất kết nối — thử lại sau 1 s", "Mất hình 11 s"));
        f.timers.advance(1000);
        QCOMPARE(f.bridge.starts.size(), 2);
        QVERIFY(shows("Đang kết nối lại...", "Mất hình 12 s"));
        // The retry's start is still unanswered; the text stays while the age of the picture goes
        // on growing.
        f.timers.advance(3000);
        QVERIFY(shows("Đang kết nối lại...", "Mất hình 15 s"));

        f.answerStart(2);
        f.bridge.deliver(2, 16, 9, 0xff00ff00);
        QTRY_VERIFY(retryText->isHidden());
        QVERIFY(view.staleBadge()->isHidden());
        QCOMPARE(view.grab().toImage().pixel(20, 150), 0xff00ff00u);
    }

    void cellAsksAfterItsDelayAndOnlyWhileItExists() {
        Fixture f;
        { SdkCameraCell gone(camera(7), 450, false, f.context()); }
        SdkCameraCell cell(camera(101), 450, false, f.context());
        QVERIFY(cell.isLoading());
        // 300 ms is still inside the cell's delay of 450 ms.
        QTest::qWait(300);
        QVERIFY(f.fetches.isEmpty());
        QTRY_COMPARE(f.fetches, QList<qint64>{101});
        QTRY_VERIFY(cell.view());
        // The key joins the camera id, the host and the flag for being alone.
        QCOMPARE(SdkCameraCell::viewKey(cell.view()->connection(), false),
                 QStringLiteral("dahua-101-10.0.0.5-false"));
        QTest::qWait(200);
        QCOMPARE(f.fetches, QList<qint64>{101}); // the removed cell never asked
    }

    void cellTexts_data() {
        QTest::addColumn<bool>("noRecord");
        QTest::addColumn<bool>("noPassword");
        QTest::addColumn<bool>("throws");
        QTest::addColumn<QString>("text");
        QTest::newRow("no record") << true << false << false << QStringLiteral("Không lấy được cấu hình SDK");
        QTest::newRow("no password") << false << true << false
                                     << QStringLiteral("Không lấy được cấu hình SDK");
        QTest::newRow("fetch fails") << false << false << true
                                     << QStringLiteral("Lỗi kết nối: socket closed");
    }

    // All three rows end loading with a text, no view and no start at the bridge. A record without
    // a password is treated like no record at all.
    void cellTexts() {
        QFETCH(bool, noRecord);
        QFETCH(bool, noPassword);
        QFETCH(bool, throws);
        QFETCH(QString, text);
        Fixture f;
        if (noRecord)
            f.record.reset();
        if (noPassword)
            f.record->password.clear();
        f.fetchThrows = throws;
        SdkCameraCell cell(camera(101), 0, false, f.context());
        QTRY_VERIFY(!cell.isLoading());
        QCOMPARE(cell.error(), std::optional<QString>(text));
        QCOMPARE(shownText(&cell), text);
        QVERIFY(!cell.view());
        QVERIFY(f.bridge.starts.isEmpty());
    }

    void newCameraFetchesAtOnceAndDropsTheOldAnswer() {
        Fixture f;
        // The first fetch copies its record and its 200 ms delay in the cell's constructor, so the
        // changes below apply only to the second.
        f.fetchDelay = 200ms;
        SdkCameraCell cell(camera(101), 0, false, f.context());
        f.record = connection(102);
        f.fetchDelay = 1ms;
        cell.setCamera(camera(102));
        // Checked before the event loop runs: with no delay, both the constructor and the change
        // of camera fetch during the call.
        QCOMPARE(f.fetches, (QList<qint64>{101, 102}));
        QTRY_VERIFY(cell.view());
        QTest::qWait(300); // the answer for 101 has come and gone
        // The slower answer for 101 arrives after the one for 102 and must neither replace the
        // view nor start a second stream.
        QCOMPARE(cell.view()->connection().cameraId, 102);
        QCOMPARE(f.bridge.starts.size(), 1);
    }
};

// Supplies a main() with the QApplication that widgets need and runs the private slots as tests;
// those ending in _data only feed their namesakes.
QTEST_MAIN(TestCameraView)
#include "tst_camera_view.moc"
