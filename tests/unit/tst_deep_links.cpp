#include "platform/deep_links.h"

#include <QSignalSpy>
#include <QTest>
#include <QtConcurrent>

class TestDeepLinks : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void linkFromTheArguments() {
        const QUrl link(QStringLiteral("kalvor://sso/callback?code=1"));
        QCOMPARE(linkFromArguments({QStringLiteral("kalvor"), QStringLiteral("--x"), link.toString()}),
                 std::optional<QUrl>(link));
        QCOMPARE(linkFromArguments({QStringLiteral("kalvor"), QStringLiteral("https://vod.example/")}),
                 std::nullopt);
        // The program's own name is never taken for a link.
        QCOMPARE(linkFromArguments({link.toString()}), std::nullopt);
    }

    // A second start hands its link to the running instance and ends; with
    // nobody running, it keeps its link for itself.
    void handOverToTheRunningInstance() {
        const QString name = QStringLiteral("kalvor-test-links-%1").arg(QCoreApplication::applicationPid());
        const QUrl link(QStringLiteral("kalvor://sso/callback?code=%C3%A1"));
        QVERIFY(!LocalDeepLinks::handOver(link, name));

        LocalDeepLinks running(std::nullopt, name);
        QVERIFY(running.listen());
        QSignalSpy received(&running, &DeepLinks::linkReceived);
        // The hand-over waits for the answer, which this thread's event loop gives.
        QFuture<bool> handed =
            QtConcurrent::run([link, name] { return LocalDeepLinks::handOver(link, name); });
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.first().first().toUrl(), link);
        QTRY_VERIFY(handed.isFinished());
        QVERIFY(handed.result());

        // Something that is not a link is read and dropped.
        QFuture<bool> junk = QtConcurrent::run([name] {
            return LocalDeepLinks::handOver(QUrl(QStringLiteral("https://elsewhere.example/")), name);
        });
        QTRY_VERIFY(junk.isFinished());
        QCOMPARE(received.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestDeepLinks)
#include "tst_deep_links.moc"
