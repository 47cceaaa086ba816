// One timer polling many owners, which come and go as it ticks.

#include "core/video/poll_ticker.h"

#include <QTest>

namespace {

// Runs the event loop until a tick polled something, and no further.
void nextTick(const QStringList& polls) {
    while (polls.isEmpty())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

} // namespace

class TestPollTicker : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void ownersComeAndGoWhileItTicks() {
        PollTicker ticker(5);
        QObject a, b, c, d;
        QStringList polls;
        // `a` takes `b` off and brings `d` in during the same tick; `c`
        // takes itself off.
        ticker.add(&a, [&] {
            polls << QStringLiteral("a");
            ticker.remove(&b);
            ticker.add(&d, [&] { polls << QStringLiteral("d"); });
        });
        ticker.add(&b, [&] { polls << QStringLiteral("b"); });
        ticker.add(&c, [&] {
            polls << QStringLiteral("c");
            ticker.remove(&c);
        });
        QVERIFY(ticker.isRunning());
        nextTick(polls);
        QCOMPARE(polls, QStringList({QStringLiteral("a"), QStringLiteral("c")}));
        polls.clear();
        nextTick(polls);
        QCOMPARE(polls, QStringList({QStringLiteral("a"), QStringLiteral("d")}));

        ticker.remove(&a);
        ticker.remove(&d);
        QVERIFY(!ticker.isRunning());
        polls.clear();
        QTest::qWait(20);
        QVERIFY(polls.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestPollTicker)
#include "tst_poll_ticker.moc"
