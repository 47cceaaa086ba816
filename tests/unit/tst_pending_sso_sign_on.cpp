// A sign-on link is taken only as the answer to our own sign-on: started,
// not yet answered, and no older than ten minutes.

#include "core/api/pending_sso_sign_on.h"

#include <QTest>

class TestPendingSsoSignOn : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void answersAreTakenOnceWithinTenMinutes_data() {
        QTest::addColumn<bool>("started");
        QTest::addColumn<qint64>("answeredAfterMs");
        QTest::addColumn<bool>("taken");
        QTest::newRow("nothing started") << false << qint64(0) << false;
        QTest::newRow("at once") << true << qint64(0) << true;
        QTest::newRow("at ten minutes") << true << PendingSsoSignOn::lifetimeMs << true;
        QTest::newRow("just after") << true << PendingSsoSignOn::lifetimeMs + 1 << false;
    }
    void answersAreTakenOnceWithinTenMinutes() {
        QFETCH(bool, started);
        QFETCH(qint64, answeredAfterMs);
        QFETCH(bool, taken);
        qint64 now = 5000;
        PendingSsoSignOn pending([&now] { return now; });
        if (started)
            pending.begin();
        now += answeredAfterMs;
        QCOMPARE(pending.takeAnswer(), taken);
        QVERIFY2(!pending.takeAnswer(), "a second answer to the same sign-on");
    }

    // A new sign-on counts from its own start; one that expired stays over.
    void aNewSignOnStartsTheWaitAgain() {
        qint64 now = 0;
        PendingSsoSignOn pending([&now] { return now; });
        pending.begin();
        now += PendingSsoSignOn::lifetimeMs - 1000;
        pending.begin();
        now += 5000;
        QVERIFY(pending.takeAnswer());
        pending.begin();
        now += PendingSsoSignOn::lifetimeMs + 1;
        QVERIFY(!pending.takeAnswer());
        QVERIFY(!pending.takeAnswer());
    }
};

QTEST_GUILESS_MAIN(TestPendingSsoSignOn)
#include "tst_pending_sso_sign_on.moc"
