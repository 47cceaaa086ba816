// The PTZ panel against a fake bridge.

#include "fake_vid_relay.h"
#include "fake_wake_timers.h"
#include "features/ptz/ptz_overlay.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

// Drives a real PTZOverlay with synthetic mouse events and checks the commands, logins and logouts
// that a FakeVidRelay recorded. Fixture hands the overlay its bridge, clock, timers and connection
// record through a CameraContext. A login has to reach the bridge and be answered with
// finishPtzLogin before a button can move anything, which is why many tests start from loggedIn().
// Login retries run on fake timers that a test advances by hand, while refused stops are retried
// in real time and have to be waited for.
class PTZOverlayTestAccess {
public:
    // The slider itself only takes whole steps.
    static void setSpeedFromSlider(PTZOverlay& overlay, double value) { overlay._setSpeedFromSlider(value); }
};

namespace {

SdkConnection record(qint64 cameraId) {
    SdkConnection c;
    c.cameraId = cameraId;
    c.nvrId = 1;
    c.host = QStringLiteral("10.0.0.5");
    c.username = QStringLiteral("admin");
    c.password = QStringLiteral("pw");
    c.channelIndex = 2;
    return c;
}

// The record is taken by value, so the coroutine frame holds its own copy and the caller's local
// may go out of scope before the task is awaited.
QCoro::Task<std::optional<SdkConnection>> answer(std::optional<SdkConnection> r) {
    co_return r;
}

// The callbacks built by context() capture this, so a Fixture must stay in place and outlive its
// overlay; tests declare it first for that reason. The field now stands before timers because
// timers is initialised from it.
struct Fixture {
    FakeVidRelay bridge;
    QList<qint64> fetches;
    bool withPassword = true;
    int closes = 0;
    qint64 now = 0;
    FakeWakeTimers timers{now};

    CameraContext context() {
        CameraContext c;
        c.bridge = [this](QString*) -> VidRelayApi* { return &bridge; };
        c.clock = [this] { return now; };
        c.wakeTimers = timers.source();
        // Without jitter the retry delays are exact, so a test can compare the countdown text and
        // advance the timers by whole seconds.
        c.retryJitter = [](qint64) { return 0; };
        c.fetchConnection = [this](qint64 id) {
            fetches << id;
            std::optional<SdkConnection> r = record(id);
            // Read at each fetch, so a test can make the record unusable and usable again between
            // two login attempts.
            if (!withPassword)
                r->password.clear();
            return answer(r);
        };
        return c;
    }

    // Returns while the login is still outstanding. The close callback just counts, so the overlay
    // survives its own close button.
    std::unique_ptr<PTZOverlay> open(qint64 cameraId = 101) {
        return std::make_unique<PTZOverlay>(cameraId, context(), [this] { ++closes; });
    }

    // Open and, once the login has answered, logged in with handle 77.
    std::unique_ptr<PTZOverlay> loggedIn() {
        bridge.initialized = true;
        auto overlay = open();
        // The login reaches the bridge after the record has been fetched, so the event loop must
        // run first. If none arrives in time the overlay is returned without a handle, and the
        // caller's own checks fail.
        if (QTest::qWaitFor([this] { return bool(bridge.pendingPtzLogin); }))
            bridge.finishPtzLogin(77);
        (void)QTest::qWaitFor([&overlay] { return overlay->loginHandle() == 77; });
        return overlay;
    }
};

QToolButton* button(PTZOverlay& o, const char* name) {
    return o.findChild<QToolButton*>(QLatin1String(name));
}

// The stops the bridge was asked for.
int stops(const FakeVidRelay& bridge) {
    int n = 0;
    // The stop flag adds 1 or 0, so presses and preset calls are left out of the count.
    for (const FakeVidRelay::PtzCall& c : bridge.ptzCalls)
        n += c.stop;
    return n;
}

// Long enough for a retry that is still to come to have been sent.
void waitPastTheNextRetry() {
    // qWait keeps the event loop running, so a retry timer that is still armed fires during the
    // wait and shows up in the counts.
    QTest::qWait(PTZOverlay::stopRetryMs * 2);
}

} // namespace

class TestPtzOverlay : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void holdingLeftMovesUntilReleased() {
        Fixture f;
        auto o = f.loggedIn();
        QCOMPARE(o->loginHandle(), 77);
        // Set before the press, because both the start and the stop are expected to carry speed 3.
        PTZOverlayTestAccess::setSpeedFromSlider(*o, 3);
        QTest::mousePress(button(*o, "ptzLeft"), Qt::LeftButton);
        QCOMPARE(o->activeActions(), QSet<QString>{QStringLiteral("left")});
        QTest::mouseRelease(button(*o, "ptzLeft"), Qt::LeftButton);
        QCOMPARE(f.bridge.ptzCalls.size(), 2);
        const auto press = f.bridge.ptzCalls[0], release = f.bridge.ptzCalls[1];
        QCOMPARE(press.handle, 77);
        QCOMPARE(press.channel, 2);
        QCOMPARE(press.command, 2);
        QCOMPARE(press.speed, 3);
        QVERIFY(!press.stop);
        // A stop repeats the command and speed of its start; the flag alone tells them apart.
        QCOMPARE(release.command, 2);
        QCOMPARE(release.speed, 3);
        QVERIFY(release.stop);
        QVERIFY(o->activeActions().isEmpty());
    }

    void losingTheFocusWhileHeldStopsOnce() {
        Fixture f;
        auto o = f.loggedIn();
        QApplication::setActiveWindow(o.get());
        // Activation is reported through the event loop, so the test waits for it in both
        // directions. Without a truly active window there would be no focus to lose.
        QTRY_VERIFY(o->isActiveWindow());
        QTest::mousePress(button(*o, "ptzLeft"), Qt::LeftButton);
        QApplication::setActiveWindow(nullptr);
        QTRY_VERIFY(!o->isActiveWindow());
        QCOMPARE(f.bridge.ptzCalls.size(), 2); // stopped without a release
        QCOMPARE(f.bridge.ptzCalls[1].command, 2);
        QVERIFY(f.bridge.ptzCalls[1].stop);
        QVERIFY(o->activeActions().isEmpty());
        QTest::mouseRelease(button(*o, "ptzLeft"), Qt::LeftButton); // comes later, if at all
        QCOMPARE(f.bridge.ptzCalls.size(), 2);                      // and adds no second stop
        // The next hold moves and stops as usual.
        QTest::mousePress(button(*o, "ptzLeft"), Qt::LeftButton);
        QTest::mouseRelease(button(*o, "ptzLeft"), Qt::LeftButton);
        // Each hold gives one start and one stop, so two holds make 4 calls and index 3 is the
        // second hold's stop.
        QCOMPARE(f.bridge.ptzCalls.size(), 4);
        QVERIFY(f.bridge.ptzCalls[3].stop);
    }

    // A stop the bridge refuses is sent again, 200 ms apart, up to three
    // more times; the motion counts as running until one is taken.
    void refusedStopIsRetried_data() {
        // The first stop counts as a refusal too. With 3 refusals the first stop and two retries
        // fail and the third retry is taken, 4 stops in all; with 5 the same 4 stops are sent and
        // each one fails.
        QTest::addColumn<int>("refusals");
        QTest::addColumn<int>("stopsSent");
        QTest::addColumn<bool>("stopped");
        QTest::newRow("taken at the first retry") << 1 << 2 << true;
        QTest::newRow("taken at the last retry") << 3 << 4 << true;
        QTest::newRow("never taken") << 5 << 4 << false;
    }
    void refusedStopIsRetried() {
        QFETCH(int, refusals);
        QFETCH(int, stopsSent);
        QFETCH(bool, stopped);
        Fixture f;
        auto o = f.loggedIn();
        QTest::mousePress(button(*o, "ptzLeft"), Qt::LeftButton);
        // Set after the press, so that the start is accepted and the refusals fall on the stops.
        f.bridge.ptzRefusals = refusals;
        QTest::mouseRelease(button(*o, "ptzLeft"), Qt::LeftButton);
        QCOMPARE(stops(f.bridge), 1); // the retries come later, from a timer
        QCOMPARE(o->activeActions(), QSet<QString>{QStringLiteral("left")});
        QCOMPARE(o->error(), std::optional<QString>(QStringLiteral("Lỗi gửi lệnh PTZ")));
        QTRY_COMPARE(stops(f.bridge), stopsSent);
        // QTRY_COMPARE returns as soon as the count is reached; this wait shows that no further
        // stop follows. The total is then one start plus the stops, for example 1 + 4 = 5.
        waitPastTheNextRetry();
        QCOMPARE(f.bridge.ptzCalls.size(), 1 + stopsSent);
        for (const FakeVidRelay::PtzCall& c : f.bridge.ptzCalls.mid(1)) {
            QCOMPARE(c.command, 2);
            QVERIFY(c.stop);
        }
        // A stop that is taken late clears both the action and the error. When the retries run out
        // both remain, so the panel still shows the camera as moving.
        QCOMPARE(o->activeActions().isEmpty(), stopped);
        QCOMPARE(o->error().has_value(), !stopped);
    }

    // The stop sent when the window lost the focus stands for the release
    // only once the bridge took it.
    void releaseAfterARefusedFocusStopStopsAgain_data() {
        // With 1 refusal the retry ends the motion and the release has nothing left to do. With 4,
        // the first stop and its three retries fail, so the release must send a fifth, which is
        // taken.
        QTest::addColumn<int>("refusals");
        QTest::addColumn<int>("stopsOnRelease");
        QTest::newRow("retry taken") << 1 << 0;
        QTest::newRow("every retry refused") << 4 << 1;
    }
    void releaseAfterARefusedFocusStopStopsAgain() {
        QFETCH(int, refusals);
        QFETCH(int, stopsOnRelease);
        Fixture f;
        auto o = f.loggedIn();
        QTest::mousePress(button(*o, "ptzUp"), Qt::LeftButton);
        f.bridge.ptzRefusals = refusals;
        // Called directly, so this test does not depend on window activation.
        o->stopHeldActions();
        // One refused stop and its accepted retry make 2; a refused stop with three refused
        // retries makes 4.
        const int before = refusals == 1 ? 2 : 4;
        QTRY_COMPARE(stops(f.bridge), before);
        waitPastTheNextRetry();
        QCOMPARE(stops(f.bridge), before);
        QTest::mouseRelease(button(*o, "ptzUp"), Qt::LeftButton);
        QCOMPARE(stops(f.bridge), before + stopsOnRelease);
        QVERIFY(o->activeActions().isEmpty());
    }

    // A retry still waiting must not end a motion started after it, nor
    // reach the session of another camera.
    void aRetryWaitingIsDroppedByANewPressOrCamera() {
        Fixture f;
        auto o = f.loggedIn();
        QTest::mousePress(button(*o, "ptzRight"), Qt::LeftButton);
        f.bridge.ptzRefusals = 1;
        QTest::mouseRelease(button(*o, "ptzRight"), Qt::LeftButton);
        // Pressed again before the retry is due. The count must stay at the one refused stop, or
        // the late retry would halt the new motion.
        QTest::mousePress(button(*o, "ptzRight"), Qt::LeftButton);
        waitPastTheNextRetry();
        QCOMPARE(stops(f.bridge), 1);
        QCOMPARE(o->activeActions(), QSet<QString>{QStringLiteral("right")});

        f.bridge.ptzRefusals = 1;
        QTest::mouseRelease(button(*o, "ptzRight"), Qt::LeftButton);
        o->setCameraId(202); // the session's end stops the motion itself
        // The three stops are the first release, the second release (refused as well) and the one
        // sent when the session ends.
        QCOMPARE(stops(f.bridge), 3);
        QTRY_VERIFY(f.bridge.pendingPtzLogin && f.bridge.ptzLogins.size() == 2);
        // The new login is completed before waiting, so a leftover retry would have a live session
        // to reach and would raise the count to 4.
        f.bridge.finishPtzLogin(88);
        QTRY_COMPARE(o->loginHandle(), 88);
        waitPastTheNextRetry();
        QCOMPARE(stops(f.bridge), 3);
    }

    void closingWhileHeldStopsBeforeTheLogout() {
        Fixture f;
        auto o = f.loggedIn();
        QCOMPARE(o->loginHandle(), 77);
        QTest::mousePress(button(*o, "ptzUp"), Qt::LeftButton);
        // Drops the entries of the login and the press, leaving what the destructor does. The stop
        // must come first because it needs the handle that the logout gives up.
        f.bridge.journal.clear();
        o.reset();
        QCOMPARE(f.bridge.journal, (QStringList{QStringLiteral("ptz"), QStringLiteral("ptzLogout")}));
        QCOMPARE(f.bridge.ptzCalls.last().command, 0);
        QVERIFY(f.bridge.ptzCalls.last().stop);
        QCOMPARE(f.bridge.ptzLogouts, QList<qint64>{77});
    }

    void presetFour() {
        Fixture f;
        auto o = f.loggedIn();
        QCOMPARE(o->loginHandle(), 77);
        // The preset buttons share one object name and are told apart by their "preset" property.
        for (QPushButton* b : o->findChildren<QPushButton*>(QStringLiteral("preset")))
            if (b->property("preset").toInt() == 4)
                b->click();
        // A preset is a single call with no stop after it, so it must not be left among the active
        // actions.
        QCOMPARE(f.bridge.ptzCalls.size(), 1);
        QCOMPARE(f.bridge.ptzCalls[0].command, 10);
        QCOMPARE(f.bridge.ptzCalls[0].preset, 4);
        QVERIFY(o->activeActions().isEmpty());
    }

    void controlBeforeTheLoginIsRefused() {
        Fixture f;
        auto o = f.open();
        // The login is not answered in this test, so there is no handle; the press is turned into
        // an error and does not reach the bridge.
        QTest::mousePress(button(*o, "ptzRight"), Qt::LeftButton);
        QCOMPARE(o->error(), std::optional<QString>(QStringLiteral("PTZ chưa sẵn sàng")));
        QVERIFY(f.bridge.ptzCalls.isEmpty());
        QTest::mouseRelease(button(*o, "ptzRight"), Qt::LeftButton);
    }

    void sliderRoundsToWholeSteps() {
        Fixture f;
        auto o = f.open();
        PTZOverlayTestAccess::setSpeedFromSlider(*o, 7.6);
        QCOMPARE(o->speed(), 8);
        QCOMPARE(o->findChild<QLabel*>(QStringLiteral("ptzSpeed"))->text(), QStringLiteral("Tốc độ: 8"));
    }

    void recordWithoutPasswordIsNotTried() {
        Fixture f;
        f.withPassword = false;
        auto o = f.open();
        QTRY_VERIFY(!o->isBusy());
        QCOMPARE(o->error(), std::optional<QString>(QStringLiteral("Không lấy được cấu hình PTZ")));
        QVERIFY(f.bridge.ptzLogins.isEmpty());
    }

    void refusedLoginShowsTheVendorCode() {
        Fixture f;
        f.bridge.initialized = true;
        auto o = f.open();
        QTRY_VERIFY(f.bridge.pendingPtzLogin);
        // Handle 0 means the login failed; the second argument is the code that the message
        // quotes.
        f.bridge.finishPtzLogin(0, 3);
        QTRY_VERIFY(!o->isBusy());
        QCOMPARE(o->error(), std::optional<QString>(QStringLiteral("Không đăng nhập được PTZ (err=3)")));
    }

    // While the panel is open a refused login is tried again, the record
    // fetched anew each time; the buttons do nothing meanwhile.
    void refusedLoginIsRetriedWhileOpen() {
        Fixture f;
        f.bridge.initialized = true;
        auto o = f.open();
        auto* retry = o->findChild<QLabel*>(QStringLiteral("ptzRetry"));
        QTRY_VERIFY(f.bridge.pendingPtzLogin);
        QVERIFY(retry->isHidden());
        f.bridge.finishPtzLogin(0, 3);
        QTRY_VERIFY(!o->isBusy());
        QCOMPARE(retry->text(), QStringLiteral("Mất kết nối — thử lại sau 2 s"));
        QVERIFY(!retry->isHidden());
        QTest::mousePress(button(*o, "ptzLeft"), Qt::LeftButton);
        QTest::mouseRelease(button(*o, "ptzLeft"), Qt::LeftButton);
        QVERIFY(f.bridge.ptzCalls.isEmpty());
        // The refused press leaves the login error in place, whereas a press before the first
        // answer reports that PTZ is not ready.
        QCOMPARE(o->error(), std::optional<QString>(QStringLiteral("Không đăng nhập được PTZ (err=3)")));

        // Half of the 2 s delay moves the countdown to 1 s; the second half starts the next
        // attempt.
        f.timers.advance(1000);
        QCOMPARE(retry->text(), QStringLiteral("Mất kết nối — thử lại sau 1 s"));
        f.timers.advance(1000);
        QTRY_COMPARE(f.bridge.ptzLogins.size(), 2);
        QCOMPARE(f.fetches, (QList<qint64>{101, 101}));
        QCOMPARE(retry->text(), QStringLiteral("Đang kết nối lại..."));
        f.bridge.finishPtzLogin(0, 3);
        QTRY_COMPARE(retry->text(), QStringLiteral("Mất kết nối — thử lại sau 4 s"));
        // Without a usable record the retries go on.
        f.withPassword = false;
        f.timers.advance(4000);
        // A failed fetch lengthens the delay just like a refused login, from 4 s to 8 s, but the
        // bridge sees no login, so the count stays at 2.
        QTRY_COMPARE(retry->text(), QStringLiteral("Mất kết nối — thử lại sau 8 s"));
        QCOMPARE(o->error(), std::optional<QString>(QStringLiteral("Không lấy được cấu hình PTZ")));
        QCOMPARE(f.bridge.ptzLogins.size(), 2);
        f.withPassword = true;
        f.timers.advance(8000);
        QTRY_COMPARE(f.bridge.ptzLogins.size(), 3);
        f.bridge.finishPtzLogin(77);
        QTRY_COMPARE(o->loginHandle(), 77);
        QVERIFY(retry->isHidden());
        QVERIFY(!o->error());
        QTest::mousePress(button(*o, "ptzLeft"), Qt::LeftButton);
        QCOMPARE(f.bridge.ptzCalls.size(), 1);
        QTest::mouseRelease(button(*o, "ptzLeft"), Qt::LeftButton);

        // A closed panel tries nothing more.
        auto closed = f.open(202);
        QTRY_COMPARE(f.bridge.ptzLogins.size(), 4);
        f.bridge.finishPtzLogin(0, 3);
        // The retry must be armed before the panel is destroyed, otherwise the 120 s advance would
        // prove nothing. The short real wait lets any attempt started by it reach the bridge.
        QTRY_VERIFY(closed->loginRetry().isActive());
        closed.reset();
        f.timers.advance(120'000);
        QTest::qWait(20);
        QCOMPARE(f.bridge.ptzLogins.size(), 4);
    }

    void bridgeIsInitialisedBeforeTheLogin() {
        Fixture f;
        auto o = f.open();
        QTRY_VERIFY(f.bridge.pendingPtzLogin);
        QCOMPARE(f.bridge.journal.mid(0, 2),
                 (QStringList{QStringLiteral("init"), QStringLiteral("ptzLogin")}));
    }

    void loginLandingAfterTheCloseIsLoggedOut() {
        Fixture f;
        f.bridge.initialized = true;
        auto o = f.open();
        QTRY_VERIFY(f.bridge.pendingPtzLogin);
        // The login is still in flight when the panel goes. Handle 55 then has no owner, and
        // unless it is logged out the session would stay open.
        o.reset();
        f.bridge.finishPtzLogin(55);
        QTRY_COMPARE(f.bridge.ptzLogouts, QList<qint64>{55});
    }

    // After "next" in the solo view the panel must steer the new camera.
    void anotherCameraEndsTheSessionAndLogsInAnew() {
        Fixture f;
        auto o = f.loggedIn();
        QCOMPARE(o->loginHandle(), 77);
        QTest::mousePress(button(*o, "ptzZoomIn"), Qt::LeftButton);
        f.bridge.journal.clear();
        o->setCameraId(202);
        // Just the first two entries are compared, since the login for the new camera may follow
        // them.
        QCOMPARE(f.bridge.journal.mid(0, 2),
                 (QStringList{QStringLiteral("ptz"), QStringLiteral("ptzLogout")}));
        QVERIFY(f.bridge.ptzCalls.last().stop);
        QTRY_COMPARE(f.fetches, (QList<qint64>{101, 202}));
        QTRY_COMPARE(f.bridge.ptzLogins.size(), 2);
        f.bridge.finishPtzLogin(88);
        QTRY_COMPARE(o->loginHandle(), 88);
    }

    void closeButtonAsksTheScreen() {
        Fixture f;
        auto o = f.open();
        o->findChild<QToolButton*>(QStringLiteral("ptzClose"))->click();
        QCOMPARE(f.closes, 1);
    }
};

// The class is declared in a .cpp file, so the moc output has to be included after it.
QTEST_MAIN(TestPtzOverlay)
#include "tst_ptz_overlay.moc"
