/*
 * Drives a ReconnectSchedule with hand-moved time, so waits of many seconds are checked to the
 * millisecond without sleeping. The clock and the jitter are passed in as callables, and the
 * wake-ups come from fake timers built on the same time variable. Tests report failures, advance
 * the timers and then read the signals, the phase or the seconds left. The last test leaves the
 * jitter callable out, so it exercises the schedule's default.
 */
#include "core/video/reconnect_schedule.h"
#include "fake_wake_timers.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// The order of the members matters: they are initialised top to bottom, and the timers and the
// schedule use those above them. The lambdas hold this object's address, so a fixture must not be
// copied or moved. The jitter is read at call time, which lets a test set it after construction.
struct Fixture {
    qint64 now = 100'000;
    FakeWakeTimers timers{now};
    qint64 jitterMs = 0;
    ReconnectSchedule schedule{[this] { return now; }, timers.source(), [this](qint64) { return jitterMs; }};
};

} // namespace

class TestReconnectSchedule : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each wait ends exactly when due, not a tick early or late; a recovery
    // starts the waits over.
    void waitsGrowToThirtySecondsAndStartOverAfterARecovery() {
        Fixture f;
        QSignalSpy due(&f.schedule, &ReconnectSchedule::retryDue);
        const qint64 started = f.now;
        QList<qint64> waits;
        for (int i = 0; i < 7; ++i) {
            const ReconnectSchedule::Retry retry = f.schedule.failed();
            QCOMPARE(retry.attempt, i + 1);
            QCOMPARE(f.schedule.phase(), ReconnectSchedule::Phase::Waiting);
            waits << retry.waitMs;
            // Stops one millisecond short: for the first wait, 1999 ms must bring no signal and
            // the next 1 ms must bring it.
            f.timers.advance(retry.waitMs - 1);
            QCOMPARE(due.size(), i);
            f.timers.advance(1);
            QCOMPARE(due.size(), i + 1);
            QCOMPARE(f.schedule.phase(), ReconnectSchedule::Phase::Reconnecting);
        }
        QCOMPARE(waits, (QList<qint64>{2000, 4000, 8000, 16'000, 30'000, 30'000, 30'000}));

        const auto recovery = f.schedule.recovered();
        QVERIFY(recovery);
        QCOMPARE(recovery->attempts, 7);
        // Time moves only through advance(), so the outage is the sum of the waits: 30,000 ms for
        // the first four plus three times 30,000, 120,000 in all.
        QCOMPARE(recovery->outageMs, f.now - started);
        QCOMPARE(f.schedule.phase(), ReconnectSchedule::Phase::Idle);
        QVERIFY(!f.schedule.recovered()); // nothing to recover from twice
        QCOMPARE(f.schedule.failed().waitMs, 2000);
    }

    void countdownChangesAtEachWholeSecond() {
        Fixture f;
        f.jitterMs = 400;
        QSignalSpy changes(&f.schedule, &ReconnectSchedule::changed);
        QCOMPARE(f.schedule.failed().waitMs, 2400);
        QCOMPARE(f.schedule.secondsLeft(), 3);
        QList<int> seen;
        // 24 steps of 100 ms cover the 2400 ms wait exactly. Seconds are rounded up: 2300 ms left
        // reads 3, 2000 reads 2, 1000 reads 1 and the end reads 0.
        for (int i = 0; i < 24; ++i) {
            f.timers.advance(100);
            if (seen.isEmpty() || seen.last() != f.schedule.secondsLeft())
                seen << f.schedule.secondsLeft();
        }
        QCOMPARE(seen, (QList<int>{3, 2, 1, 0}));
        QCOMPARE(changes.size(), 2); // 2 and 1; 0 is the retry itself
    }

    void cancelForgetsTheWaitAndTheAttempts() {
        Fixture f;
        QSignalSpy due(&f.schedule, &ReconnectSchedule::retryDue);
        f.schedule.failed();
        f.schedule.failed();
        f.schedule.cancel();
        QCOMPARE(f.timers.armed(), 0);
        // Longer than the longest wait, so a wake-up that outlived the cancel would show here.
        f.timers.advance(60'000);
        QCOMPARE(due.size(), 0);
        QVERIFY(!f.schedule.recovered());
        QCOMPARE(f.schedule.failed().attempt, 1);
    }

    // Cells of one recorder fail together; their retries must not.
    void theRealJitterAddsUpToATenth() {
        qint64 now = 0;
        FakeWakeTimers timers(now);
        QSet<qint64> waits;
        for (int i = 0; i < 16; ++i) {
            ReconnectSchedule schedule([&now] { return now; }, timers.source());
            for (int attempt = 1; attempt <= 5; ++attempt) {
                // Failures are reported back to back, without letting a retry come due; the
                // attempt number still rises each time.
                const qint64 wait = schedule.failed().waitMs;
                const qint64 base = ReconnectSchedule::backoffMs(attempt);
                QVERIFY2(wait >= base && wait <= base + base / 10, qPrintable(QString::number(wait)));
                if (attempt == 1)
                    waits << wait;
            }
        }
        // Random first waits may coincide, so the test asks for more than 4 distinct values among
        // 16 rather than for all to differ.
        QVERIFY(waits.size() > 4);
    }
};

QTEST_GUILESS_MAIN(TestReconnectSchedule)
#include "tst_reconnect_schedule.moc"
