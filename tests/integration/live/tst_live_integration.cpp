// A camera cell and the PTZ panel over the real bridge, the stand-in vendor
// libraries, kalvor-recsim and kalvor-vodsim.

#include "core/api/api_client.h"
#include "core/video/dahua_live_controller.h"
#include "core/video/vid_relay.h"
#include "features/camera/dahua_camera_view.h"
#include "features/camera/sdk_camera_cell.h"
#include "features/ptz/ptz_overlay.h"
#include "operator_api.h"
#include "picture_checks.h"
#include "sim_process.h"
#include "vodsim_server.h"

#include <QCoroTask>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

namespace {

const qint64 ptzCamera = 101; // recorder 1, channel 1, with PTZ

} // namespace

class TestLiveIntegration : public QObject {
    Q_OBJECT

    SimProcess _recorder;
    VodSimServer _server;
    OperatorApi _operator;

    CameraContext context() {
        CameraContext c;
        c.bridge = [](QString* error) -> VidRelayApi* { return VidRelay::instance(error); };
        ApiClient* api = _operator.api.get();
        c.report = [api](LogReport r) { api->reportLog(std::move(r)); };
        c.fetchConnection = [api](qint64 id) { return api->getSdkConnection(id); };
        return c;
    }

    // The newest picture the cell shows, once it shows one.
    static QImage picture(SdkCameraCell& cell) {
        DahuaCameraView* view = cell.view();
        if (!view || !view->controller())
            return {};
        return view->controller()->image();
    }

    // A picture that arrived after `since` was taken.
    static QImage nextPicture(SdkCameraCell& cell, quint64 after) {
        DahuaLiveController* c = cell.view()->controller();
        if (!QTest::qWaitFor([&] { return c->renderedFrames() > after; }, 5000))
            return {};
        return c->image();
    }

private Q_SLOTS:
    void initTestCase() {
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
        QVERIFY2(moved > 2 * still + 4,
                 qPrintable(QStringLiteral("idle %1, panned %2").arg(still).arg(moved)));
    }

    void unreachableRecorderShowsItsText() {
        VodSimServer elsewhere;
        QVERIFY(elsewhere.start("127.0.0.1:1"));
        OperatorApi other;
        QVERIFY(other.signIn(elsewhere.baseUrl()));
        ApiClient& api = *other.api;
        CameraContext c = context();
        c.fetchConnection = [&api](qint64 id) { return api.getSdkConnection(id); };
        c.report = {};
        VODCamera camera;
        camera.id = 102;
        SdkCameraCell cell(camera, 0, false, c);
        QTRY_VERIFY_WITH_TIMEOUT(
            cell.view() && cell.view()->controller() && cell.view()->controller()->error(), 20000);
        QVERIFY(cell.view()->controller()->error()->startsWith(QStringLiteral("Live failed (code=-2, sdk=")));
    }
};

QTEST_MAIN(TestLiveIntegration)
#include "tst_live_integration.moc"
