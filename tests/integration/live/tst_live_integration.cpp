// A camera cell and the PTZ panel over the real bridge, the stand-in vendor
// libraries, kalvor-recsim and kalvor-vodsim; cells that lose their recorder
// and get it back.

#include "core/api/api_client.h"
#include "core/video/dahua_live_controller.h"
#include "core/video/vid_relay.h"
#include "features/camera/dahua_camera_view.h"
#include "features/camera/sdk_camera_cell.h"
#include "features/ptz/ptz_overlay.h"
#include "operator_api.h"
#include "picture_checks.h"
#include "recsim_client.h"
#include "sim_process.h"
#include "vodsim_server.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

namespace {

const qint64 ptzCamera = 101; // recorder 1, channel 1, with PTZ

// Fields other than the id keep their defaults, so a cell built from this has to get its recorder
// details through fetchConnection.
VODCamera camera(qint64 id) {
    VODCamera c;
    c.id = id;
    return c;
}

} // namespace

class TestLiveIntegration : public QObject {
    Q_OBJECT

    SimProcess _recorder;
    VodSimServer _server;
    OperatorApi _operator;

    CameraContext context() const { return _operator.cameraContext(); }

    // The newest picture the cell shows, once it shows one.
    static QImage picture(SdkCameraCell& cell) {
        // View and controller may both be missing while the cell is still setting up; the null
        // image then reads as "not yet" to the QTRY loops that poll this.
        DahuaCameraView* view = cell.view();
        if (!view || !view->controller())
            return {};
        return view->controller()->image();
    }

    // A picture that arrived after `since` was taken.
    static QImage nextPicture(SdkCameraCell& cell, quint64 after) {
        // There are no null checks here: call it once picture() has returned an image, which
        // proves that view and controller exist.
        DahuaLiveController* c = cell.view()->controller();
        // `after` is a frame count, not a time. Callers pass the current renderedFrames(), so the
        // image comes from a later frame; after 5 s without one the result is a null image.
        if (!QTest::qWaitFor([&] { return c->renderedFrames() > after; }, 5000))
            return {};
        return c->image();
    }

    static bool retrying(SdkCameraCell& cell) { return cell.view() && cell.view()->reconnect().isActive(); }

    static QString retryText(SdkCameraCell& cell) {
        // isHidden() reports the label's own state, whatever its parents do, so a message that is
        // up is read even if the window is not exposed. A hidden or absent label gives an empty
        // string.
        auto* label = cell.view() ? cell.view()->findChild<QLabel*>(QStringLiteral("retryText")) : nullptr;
        return label && !label->isHidden() ? label->text() : QString();
    }

    bool recorderFault(const nlohmann::json& command) {
        return recsim::test::control(std::stoi(_recorder.firstLine()), command).ok;
    }

    // The events of `action` about `cameraId` that reached the server.
    std::vector<nlohmann::json> serverEvents(const char* action, qint64 cameraId) {
        std::vector<nlohmann::json> out;
        for (const nlohmann::json& stored : _server.events()) {
            const nlohmann::json& e = stored["event"];
            // Defaults stand in for absent keys, so an event without a camera id counts as camera
            // 0 instead of throwing.
            if (e.value("action", "") == action && e.value("camera_id", qint64(0)) == cameraId)
                out.push_back(e);
        }
        return out;
    }

private Q_SLOTS:
    void initTestCase() {
        // Port 0 lets the system pick a free port, which the recorder prints as its first line.
        // The order below is fixed: the server needs that port, and signing in needs the server's
        // address.
        QVERIFY2(_recorder.start(KALVOR_BIN_DIR "/kalvor-recsim",
                                 {"--port", "0", "--seed", KALVOR_SOURCE_DIR "/sim/server/seeds/default.json",
                                  "--sub-size", "352x288"}),
                 _recorder.error().c_str());
        QVERIFY(_server.start("127.0.0.1:" + _recorder.firstLine()));
        QVERIFY(_operator.signIn(_server.baseUrl()));
    }

    void cellShowsLivePicturesAndPtzPansThem() {
        VODCamera camera;
        camera.id = ptzCamera;
        SdkCameraCell cell(camera, 0, false, context());
        cell.resize(352, 288);
        cell.show();
        QTRY_VERIFY_WITH_TIMEOUT(!picture(cell).isNull(), 15000);
        const QImage painted = cell.grab().toImage();
        QVERIFY2(darkShare(painted) < 0.5, "the painted cell is mostly black");
        QTRY_VERIFY_WITH_TIMEOUT(
            _server.requestsTo("/api/mobile/logs/report/").dump().find("sdk_live_start") != std::string::npos,
            5000);

        // What a second changes by itself (moving objects, the clock)...
        DahuaLiveController* controller = cell.view()->controller();
        const QImage before = nextPicture(cell, controller->renderedFrames());
        QTest::qWait(1000);
        const QImage idle = nextPicture(cell, controller->renderedFrames());
        const double still = difference(before, idle);

        // ...against what holding "left" for a second does to the whole view.
        PTZOverlay ptz(ptzCamera, context(), {});
        // The button is pressed once the overlay holds a login handle, so a slow login cannot be
        // mistaken for a camera that does not move.
        QTRY_VERIFY_WITH_TIMEOUT(ptz.loginHandle() > 0, 15000);
        auto* left = ptz.findChild<QToolButton*>(QStringLiteral("ptzLeft"));
        QTest::mousePress(left, Qt::LeftButton);
        QTest::qWait(1000);
        QTest::mouseRelease(left, Qt::LeftButton);
        QVERIFY(!ptz.error());
        QTest::qWait(300);
        const QImage panned = nextPicture(cell, controller->renderedFrames());
        const double moved = difference(idle, panned);
        qInfo() << "picture change: idle" << still << "panned" << moved;
        // With an idle change of 3, the pan must exceed 10. The added 4 keeps a scene with almost
        // no movement of its own from passing on noise.
        QVERIFY2(moved > 2 * still + 4,
                 qPrintable(QStringLiteral("idle %1, panned %2").arg(still).arg(moved)));
    }

    // The recorder drops every connection and hangs up on logins for 5 s;
    // this bridge cannot tell a lost stream, so the 10 s rule finds it.
    void cellIsBackWithinTenSecondsOfARecorderRestart() {
        SdkCameraCell cell(camera(103), 0, false, context());
        cell.resize(352, 288);
        cell.show();
        QTRY_VERIFY_WITH_TIMEOUT(!picture(cell).isNull(), 15000);

        QVERIFY(recorderFault({{"fault", "restart"}, {"recorder", 1}, {"seconds", 5}}));
        QElapsedTimer restarted;
        restarted.start();
        QTRY_VERIFY_WITH_TIMEOUT(retrying(cell), 15000);
        QVERIFY(retryText(cell).startsWith(QStringLiteral("Mất kết nối — thử lại sau ")));
        // Back within 10 s of the recorder's return, 5 s after the restart.
        QTRY_VERIFY_WITH_TIMEOUT(!retrying(cell), 15000 - int(restarted.elapsed()));
        qInfo() << "pictures again" << restarted.elapsed() << "ms after the restart";
        QVERIFY(retryText(cell).isEmpty());
        DahuaLiveController* controller = cell.view()->controller();
        const QImage first = nextPicture(cell, controller->renderedFrames());
        QVERIFY(!first.isNull());
        // On a loaded machine two pictures in a row can come out alike; some
        // picture of the next seconds must not.
        QTRY_VERIFY2_WITH_TIMEOUT(difference(first, controller->image()) > 0, "the pictures do not move",
                                  3000);

        QTRY_VERIFY_WITH_TIMEOUT(!serverEvents("sdk_live_recovered", 103).empty(), 5000);
        const nlohmann::json recovered = serverEvents("sdk_live_recovered", 103).front();
        QVERIFY(recovered["metadata"]["outage_ms"].get<qint64>() >= 5000);
        QVERIFY(!serverEvents("sdk_live_retry", 103).empty());
    }

    // Streams that open and send nothing: the cell retries and says so, and
    // comes back once the pictures do.
    void mutedChannelIsRetried() {
        SdkCameraCell cell(camera(104), 0, false, context());
        cell.resize(352, 288);
        cell.show();
        QTRY_VERIFY_WITH_TIMEOUT(!picture(cell).isNull(), 15000);

        // Fault commands number channels from 0, so channel 3 is camera 104, the fourth.
        QVERIFY(recorderFault({{"fault", "mute"}, {"recorder", 1}, {"channel", 3}, {"on", true}}));
        QTRY_VERIFY_WITH_TIMEOUT(retrying(cell), 15000);
        QVERIFY(retryText(cell).startsWith(QStringLiteral("Mất kết nối — thử lại sau ")));
        QTRY_VERIFY_WITH_TIMEOUT(!serverEvents("sdk_live_retry", 104).empty(), 5000);
        QCOMPARE(serverEvents("sdk_live_retry", 104).front()["metadata"]["reason"].get<std::string>(),
                 "pictures_stopped");
        // The countdown gives way to this text when an attempt starts, hence the polling instead
        // of a single look.
        QTRY_COMPARE_WITH_TIMEOUT(retryText(cell), QStringLiteral("Đang kết nối lại..."), 5000);

        QVERIFY(recorderFault({{"fault", "mute"}, {"recorder", 1}, {"channel", 3}, {"on", false}}));
        QTRY_VERIFY_WITH_TIMEOUT(!retrying(cell), 15000);
        QVERIFY(!picture(cell).isNull());
    }

    void unreachableRecorderShowsItsText() {
        VodSimServer elsewhere;
        // The server itself runs and answers, but its recorder address points to port 1, where no
        // recorder listens. The connection lookup therefore works and the SDK login is what fails.
        QVERIFY(elsewhere.start("127.0.0.1:1"));
        OperatorApi other;
        QVERIFY(other.signIn(elsewhere.baseUrl()));
        ApiClient& api = *other.api;
        // Takes the bridge from the usual context, then swaps the lookup to the second server.
        // With an empty report function this cell has nowhere to send log events.
        CameraContext c = context();
        c.fetchConnection = [&api](qint64 id) { return api.getSdkConnection(id); };
        c.report = {};
        VODCamera camera;
        camera.id = 102;
        SdkCameraCell cell(camera, 0, false, c);
        QTRY_VERIFY_WITH_TIMEOUT(
            cell.view() && cell.view()->controller() && cell.view()->controller()->error(), 20000);
        // Just the prefix is compared; the SDK's own error number after it is left open.
        QVERIFY(cell.view()->controller()->error()->startsWith(QStringLiteral("Live failed (code=-2, sdk=")));
    }
};

QTEST_MAIN(TestLiveIntegration)
#include "tst_live_integration.moc"
