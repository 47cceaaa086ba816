// kalvor --probe against kalvor-recsim: the figures when the recorder answers,
// the bridge's code and the vendor's error when it refuses.

#include "sim_process.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTest>

// Runs the kalvor binary with --probe as a child process against a simulated recorder, and judges
// each run by its exit code and standard output. initTestCase starts one recorder for the whole
// class and keeps the port it prints. The tests hand that port to probe(), which adds the --probe
// switch and waits for the end. One test reads the figures of a good run, the other goes through a
// table of refusals.
class TestProbe : public QObject {
    Q_OBJECT
    SimProcess _recorder;
    QString _port;

    // The probe's exit code and what it printed.
    std::pair<int, QString> probe(const QStringList& arguments) {
        QProcess process;
        // Standard error stays apart, so only what the probe writes to standard output can satisfy
        // the text checks.
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(QStringLiteral(KALVOR_BIN_DIR "/kalvor"),
                      QStringList{QStringLiteral("--probe")} + arguments);
        // A probe that cannot start or runs past 60 seconds gives -1 and no text. failuresSayWhy
        // takes any non-zero code, so there it is the text check that catches this.
        if (!process.waitForFinished(60000))
            return {-1, QString()};
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput())};
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(_recorder.start(KALVOR_BIN_DIR "/kalvor-recsim",
                                 {"--port", "0", "--seed", KALVOR_SOURCE_DIR "/sim/server/seeds/default.json",
                                  "--main-size", "640x360", "--main-fps", "10"}),
                 _recorder.error().c_str());
        _port = QString::fromStdString(_recorder.firstLine());
    }

    void goodCredentialsPrintTheFigures() {
        const auto [code, text] =
            probe({QStringLiteral("127.0.0.1"), _port, QStringLiteral("admin"), QStringLiteral("nvr-q1-pass"),
                   QStringLiteral("0"), QStringLiteral("--seconds"), QStringLiteral("2")});
        QCOMPARE(code, 0);
        QVERIFY2(text.contains(QRegularExpression(QStringLiteral("first picture after \\d+ ms"))),
                 qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("picture 640x360")), qPrintable(text));
        // The recorder runs with --main-fps 10, so a measured rate just above half of that passes.
        const auto rate = QRegularExpression(QStringLiteral("pictures per second ([\\d.]+)")).match(text);
        QVERIFY2(rate.hasMatch() && rate.captured(1).toDouble() > 5, qPrintable(text));
        const auto bits = QRegularExpression(QStringLiteral("bit rate ([\\d.]+) kbit/s")).match(text);
        QVERIFY2(bits.hasMatch() && bits.captured(1).toDouble() > 0, qPrintable(text));
    }

    void failuresSayWhy_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("says");
        QTest::newRow("wrong password")
            << QStringList{QStringLiteral("127.0.0.1"), QString(), QStringLiteral("admin"),
                           QStringLiteral("wrong"), QStringLiteral("0")}
            << QStringLiteral("bridge code -2, vendor error 100");
        QTest::newRow("missing channel")
            << QStringList{QStringLiteral("127.0.0.1"), QString(), QStringLiteral("admin"),
                           QStringLiteral("nvr-q1-pass")}
            << QStringLiteral("usage: kalvor --probe");
    }
    void failuresSayWhy() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, says);
        // The second argument is the recorder's port, left empty in the table. A new row must keep
        // that place free.
        arguments[1] = _port;
        const auto [code, text] = probe(arguments);
        QVERIFY(code != 0);
        QVERIFY2(text.contains(says), qPrintable(text));
    }
};

QTEST_GUILESS_MAIN(TestProbe)
#include "tst_probe.moc"
