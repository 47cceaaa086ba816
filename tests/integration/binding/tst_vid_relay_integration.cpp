// VidRelay loaded from the application's folder, over the real bridge and the
// stand-in vendor libraries, against kalvor-recsim.

#include "core/video/vid_relay.h"
#include "sim_process.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTest>

#include <string>

namespace {

const QString recorderUser = QStringLiteral("admin");
const QString recorderPassword = QStringLiteral("nvr-q1-pass");

// Each start gets a flag of its own. Nothing here sets it, so the start runs to its end.
StartCancel notCancelled() {
    return std::make_shared<std::atomic<bool>>(false);
}

// A start is at most 30 s in the bridge.
LiveStartResult resultOf(const QFuture<LiveStartResult>& future) {
    // Waits ten seconds longer than the bridge may take, while events keep being processed.
    // Without the early return, result() would block on an unfinished future. The value -999 marks
    // the timeout, so that tests can tell it from a failure the bridge reported.
    if (!QTest::qWaitFor([&] { return future.isFinished(); }, 40000))
        return {-999, -999};
    return future.result();
}

} // namespace

// All slots share one recorder process and one relay, both set up in initTestCase(), so each slot
// ends the streams and logins it began.
class TestVidRelayIntegration : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(_recorder.start(KALVOR_BIN_DIR "/kalvor-recsim",
                                 {"--port", "0", "--seed", KALVOR_SOURCE_DIR "/sim/server/seeds/default.json",
                                  "--sub-size", "352x288", "--main-size", "1280x720"}),
                 _recorder.error().c_str());
        _port = std::stoi(_recorder.firstLine());
        QString error;
        // Gives null when the libraries cannot be loaded; the reason is then in the error text.
        _relay = VidRelay::instance(&error);
        QVERIFY2(_relay, qPrintable(error));
        QVERIFY(_relay->init());
        QVERIFY(_relay->isInitialized());
    }

    void liveStartDeliversPicturesUntilStopped() {
        const LiveStartResult started = resultOf(_relay->startLiveAsync(login(), 1, 3, notCancelled()));
        QVERIFY2(started.streamId > 0, qPrintable(QString::number(started.streamId)));
        const qint64 id = started.streamId;

        int pictures = 0;
        quint64 firstBytes = 0;
        QVERIFY(QTest::qWaitFor(
            [&] {
                if (const std::optional<FrameData> frame = _relay->getFrame(id)) {
                    // QCOMPARE and QVERIFY return without a value when they fail, which the bool
                    // predicate around them does not allow. Hence the inner lambda, whose failure
                    // is picked up through currentTestFailed(). The expected size is 352 × 288 × 4
                    // = 405504 bytes.
                    [&] {
                        QCOMPARE(frame->width, 352);
                        QCOMPARE(frame->height, 288);
                        QCOMPARE(frame->size, frame->width * frame->height * 4);
                        QVERIFY(frame->pixels);
                    }();
                    // Remembered at the first picture only, so that the later check shows the
                    // counter still growing while the stream runs.
                    if (++pictures == 1)
                        firstBytes = _relay->getStreamBytes(id);
                }
                return pictures >= 5 || QTest::currentTestFailed();
            },
            20000));
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(firstBytes > 0);
        QVERIFY(QTest::qWaitFor([&] { return _relay->getStreamBytes(id) > firstBytes; }, 10000));

        // This call reports no result, so the end of the stream has to be polled for.
        _relay->stopLiveFireForget(id);
        // A stream the bridge no longer knows counts no bytes.
        QVERIFY(QTest::qWaitFor([&] { return _relay->getStreamBytes(id) == 0; }, 10000));
        QVERIFY(!_relay->getFrame(id));
    }

    void startAgainstAClosedPortFailsWithTheVendorsError() {
        QTcpServer server;
        // Listening briefly and closing again yields a port number on which nothing answers,
        // without relying on a fixed one.
        QVERIFY(server.listen(QHostAddress::LocalHost));
        const quint16 closedPort = server.serverPort();
        server.close();

        RecorderLogin closed = login();
        closed.port = closedPort;
        const LiveStartResult result = resultOf(_relay->startLiveAsync(closed, 1, 3, notCancelled()));
        // A failed start has an id below 1. The timeout value of resultOf() is ruled out, as it
        // would say nothing about the vendor's error.
        QVERIFY2(result.streamId < 1 && result.streamId != -999,
                 qPrintable(QString::number(result.streamId)));
        QVERIFY(result.lastError != 0);
    }

    void playbackFromLocalTimesPausesAndStops() {
        // The 500 ms make sure that a start between two whole seconds is accepted as well.
        const QDateTime start(QDate(2025, 3, 5), QTime(8, 0, 0, 500));
        const qint64 id = _relay->startPlayback(login(), 2, start, start.addSecs(30));
        QVERIFY2(id > 0, qPrintable(QString::number(id)));
        QVERIFY(QTest::qWaitFor([&] { return _relay->getFrame(id).has_value(); }, 15000));
        QCOMPARE(_relay->playbackPause(id, true), 1);
        QCOMPARE(_relay->playbackPause(id, false), 1);
        QCOMPARE(_relay->playbackSpeed(id, 200), 1);
        _relay->stopPlayback(id);
        // Checked without waiting: once stopPlayback() has returned, the id must already be
        // unknown, which is what -99 reports.
        QCOMPARE(_relay->getPlaybackPos(id), -99);
    }

    void ptzLoginMovesAndLogsOut() {
        // The local variable hides the login() function, hence the explicit this.
        const QFuture<PtzLoginResult> login = _relay->ptzLoginAsync(this->login());
        QVERIFY(QTest::qWaitFor([&] { return login.isFinished(); }, 40000));
        const qint64 handle = login.result().handle;
        QVERIFY2(handle > 0, qPrintable(QString::number(handle)));
        QVERIFY(_relay->ptzControl(handle, 0, 3, 5, false));
        QVERIFY(_relay->ptzControl(handle, 0, 3, 5, true));
        QVERIFY(!_relay->ptzControl(handle, 1, 3, 5, false)); // channel 2 has no PTZ
        _relay->ptzLogout(handle);
    }

private:
    // Built anew on each call, because the port is known only after initTestCase(). Callers may
    // change their copy, as the closed port test does.
    RecorderLogin login() const {
        return {QStringLiteral("127.0.0.1"), _port, recorderUser, recorderPassword};
    }

    SimProcess _recorder;
    int _port = 0;
    VidRelay* _relay = nullptr;
};

// Frames are checked as plain memory here, so no GUI application is needed.
QTEST_GUILESS_MAIN(TestVidRelayIntegration)
#include "tst_vid_relay_integration.moc"
