/*
 * Runs the window routines against a fake window manager that writes down each call in its steps,
 * so a test compares the whole order of a routine as a list of strings. The pause between steps is
 * injected and leaves a "wait" entry in the same list. With holdFullScreen set, a full-screen
 * change stays open until release(), which lets a test look at a routine halfway. The last two
 * tests use the fake alone and pin how it treats its listeners.
 */
#include "fake_window_manager.h"
#include "platform/window_routines.h"

#include <QCoroTask>
#include <QTest>

namespace {

// A delay that shows up as a step and returns at once, so ordering is checked
// without sleeping.
WindowRoutines::Delay recordingDelay(FakeWindowManager& fake) {
    // Holds the fake by reference, so the fake has to outlive the routines; the tests declare it
    // first for that reason.
    return [&fake](std::chrono::milliseconds ms) -> QCoro::Task<> {
        fake.steps << QStringLiteral("wait:%1").arg(ms.count());
        co_return;
    };
}

// Keeps the notifications in the order they arrive, so both a missing and a doubled one show up.
struct Listener : WindowListener {
    QStringList seen;
    void onWindowFocus() override { seen << QStringLiteral("focus"); }
    void onWindowMinimize() override { seen << QStringLiteral("minimize"); }
    void onWindowRestore() override { seen << QStringLiteral("restore"); }
};

} // namespace

class TestWindowRoutines : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void showStepRunsInOrder() {
        FakeWindowManager fake;
        WindowRoutines routines(fake, recordingDelay(fake));
        // Nothing is held back here, so the full list is there as soon as the call returns. The
        // window may be shown only after full screen is done, and the move comes last, after the
        // pause.
        routines.showStep();
        QCOMPARE(fake.steps, (QStringList{"fullscreen:on", "fullscreen:done", "resizable:off", "show",
                                          "focus", "wait:200", "move:0,0"}));
    }

    // A further window's routines end with it while a step is still under
    // way: what is left of the step does nothing.
    void routinesGoneMidwayTakeNoFurtherStep_data() {
        QTest::addColumn<int>("routine");
        QTest::newRow("show step") << 0;
        QTest::newRow("restore") << 1;
        QTest::newRow("minimise") << 2;
    }
    void routinesGoneMidwayTakeNoFurtherStep() {
        QFETCH(int, routine);
        FakeWindowManager fake;
        fake.holdFullScreen = true;
        auto routines =
            std::make_unique<WindowRoutines>(fake, recordingDelay(fake), [] { return QPoint(5, 5); });
        if (routine == 0)
            routines->showStep();
        else if (routine == 1)
            routines->restore();
        else
            routines->minimize();
        const QStringList before = fake.steps;
        // The routines must go before the release, so that the step is still waiting when its
        // owner disappears.
        routines.reset();
        fake.release();
        // Gives a continuation that wrongly survived the time to run; without the wait the check
        // could pass too early.
        QTest::qWait(20);
        // The one new entry is the fake's own. For restore the list grows from "fullscreen:on" to
        // "fullscreen:on", "fullscreen:done", with no wait or move after it.
        QCOMPARE(fake.steps, before + QStringList{QStringLiteral("fullscreen:done")});
    }

    void minimizeLeavesFullScreenFirst() {
        FakeWindowManager fake;
        fake.holdFullScreen = true;
        WindowRoutines routines(fake, recordingDelay(fake));
        routines.minimize();
        // While the change is open, no "minimize" may appear yet.
        QCOMPARE(fake.steps, (QStringList{"fullscreen:off"}));
        fake.release();
        QTRY_COMPARE(fake.steps, (QStringList{"fullscreen:off", "fullscreen:done", "minimize"}));
    }

    void restoreWaitsForFullScreenThenSettles() {
        FakeWindowManager fake;
        fake.holdFullScreen = true;
        WindowRoutines routines(fake, recordingDelay(fake));
        routines.restore();
        QCOMPARE(fake.steps, (QStringList{"fullscreen:on"}));
        fake.release();
        // The 200 ms pause counts from the end of the full-screen change, not from the request.
        // The rest may arrive through the event loop, hence the retrying compare.
        QTRY_COMPARE(fake.steps, (QStringList{"fullscreen:on", "fullscreen:done", "wait:200", "move:0,0"}));
    }

    void restoreWithRealTimerMovesOnlyAfterThePause() {
        FakeWindowManager fake;
        // No delay is passed, so the default one with real time is used. A look after 50 ms falls
        // inside the 200 ms pause, and the generous limit below allows for a slow machine.
        WindowRoutines routines(fake);
        routines.restore();
        QTest::qWait(50);
        QVERIFY(!fake.steps.contains(QStringLiteral("move:0,0")));
        QTRY_VERIFY_WITH_TIMEOUT(fake.steps.contains(QStringLiteral("move:0,0")), 2000);
    }

    // A later start's wish: a minimised window comes back to full screen at
    // the origin; one on screen is only shown and focused.
    void bringToFrontRestoresOnlyAMinimisedWindow() {
        // A new fake for each pass keeps the steps of the first out of the second. Show and focus
        // come first in both; the minimised window then goes through the same four steps as
        // restore().
        for (bool minimized : {true, false}) {
            FakeWindowManager fake;
            fake.minimized = minimized;
            WindowRoutines routines(fake, recordingDelay(fake));
            routines.bringToFront();
            QStringList expected{"show", "focus"};
            if (minimized)
                expected << "fullscreen:on"
                         << "fullscreen:done"
                         << "wait:200"
                         << "move:0,0";
            QCOMPARE(fake.steps, expected);
        }
    }

    void closeEndsTheWindow() {
        FakeWindowManager fake;
        WindowRoutines routines(fake);
        routines.close();
        QVERIFY(fake.closed);
    }

    void listenersHearOnlyWhileRegistered() {
        FakeWindowManager fake;
        Listener a, b;
        fake.addListener(&a);
        fake.addListener(&b);
        fake.addListener(&a); // registering twice delivers once
        fake.sendMinimize();
        // From here on b hears nothing, so it ends with "minimize" alone while a gets all three.
        fake.removeListener(&b);
        fake.sendRestore();
        fake.sendFocus();
        QCOMPARE(a.seen, (QStringList{"minimize", "restore", "focus"}));
        QCOMPARE(b.seen, (QStringList{"minimize"}));
    }

    // Removing a listener during a notification must take effect at once. The one that removes is
    // registered first, so it is called before the other; a fake that walked a plain copy of its
    // list would still reach the removed one.
    void listenerMayLeaveWhileBeingNotified() {
        FakeWindowManager fake;
        struct Leaver : WindowListener {
            FakeWindowManager* wm;
            WindowListener* other;
            void onWindowRestore() override { wm->removeListener(other); }
        };
        Listener later;
        Leaver leaver;
        leaver.wm = &fake;
        leaver.other = &later;
        fake.addListener(&leaver);
        fake.addListener(&later);
        fake.sendRestore();
        QVERIFY(later.seen.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestWindowRoutines)
#include "tst_window_routines.moc"
