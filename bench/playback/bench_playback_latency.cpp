// bench_playback_latency: how long the operator waits for playback pictures
// on loopback, through the whole application: the playback screen, the
// server for the recorder connection (kalvor-vodsim), the bridge, the
// stand-in vendor libraries and kalvor-recsim (main stream 1280x720, 25/s).
//
//   play  from pressing "Phát" to the first picture of the range: asks the
//         server for the connection, logs in to the recorder, opens the
//         recording and decodes;
//   seek  from a tap on the timeline to the first picture at the tapped
//         time: a new stream with the connection the screen already has.
//
// Figures go into notes; nothing here passes or fails.
//
// Usage: bench_playback_latency [--runs N]

#include "common/playback_sims.h"
#include "core/providers/app_container.h"
#include "core/providers/cameras_provider.h"
#include "core/video/dahua_playback_controller.h"
#include "features/camera/camera_context.h"
#include "features/playback/playback_screen.h"
#include "features/playback/playback_session.h"
#include "platform/platform_services.h"
#include "platform/window_routines.h"
#include "ui/window/qt_window_manager.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "bench_playback_latency: %s\n", message.c_str());
    std::exit(1);
}

// Milliseconds from now until `done` holds, or dies after 20 s.
template <typename Done> double waitFor(const QElapsedTimer& since, Done done, const char* what) {
    while (!done()) {
        if (since.elapsed() > 20000)
            die(std::string("no picture: ") + what);
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 2);
    }
    return double(since.nsecsElapsed()) / 1e6;
}

void report(const char* name, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    std::printf("  %-5s median %4.0f ms (fastest %.0f, slowest %.0f) over %zu runs\n", name,
                ms[ms.size() / 2], ms.front(), ms.back(), ms.size());
}

} // namespace

int main(int argc, char** argv) {
    int runs = 10;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::string(argv[i]) == "--runs")
            runs = std::max(1, std::atoi(argv[i + 1]));

    // Settings and the session of this run stay in a folder of its own.
    PlaybackSims sims;
    if (const std::string failed = sims.start("bench-playback", {}); !failed.empty())
        die(failed);

    QApplication app(argc, argv);
    AppContainer container(registerPlatformServices(defaultPlatformRegistrations()));
    if (!PlaybackSims::signIn(container))
        die("sign-in failed");
    CamerasProvider& cameras = *container.camerasProvider();
    QElapsedTimer loading;
    loading.start();
    waitFor(
        loading, [&] { return cameras.state().kind == CamerasState::Kind::Data; }, "camera list");
    if (cameras.state().cameras.isEmpty())
        die("the server grants no camera");

    QWidget host;
    QtWindowManager window(&host);
    WindowRoutines routines(window);
    PlaybackScreen screen(ScreenContext{container, routines}, CameraContext::fromContainer(container));
    screen.resize(1920, 1080);
    screen.show();
    screen.session().selectCamera(cameras.state().cameras.first().id);
    screen.session().setSelectedDate(QDate(2025, 3, 5));
    screen.session().setStartTime(QTime(8, 0));
    screen.session().setEndTime(QTime(8, 59));
    auto* play = screen.findChild<QAbstractButton*>(QStringLiteral("playButton"));
    auto* timeline = screen.findChild<QWidget*>(QStringLiteral("timelineBar"));

    std::vector<double> plays, seeks;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer clock;
        clock.start();
        play->click();
        plays.push_back(waitFor(
            clock,
            [&] {
                return screen.session().controller() && screen.session().controller()->firstFrameReceived();
            },
            "play"));
        QTest::qWait(500);

        const DahuaPlaybackController* before = screen.session().controller();
        const int x = int(timeline->width() * (0.2 + 0.6 * run / std::max(1, runs - 1)));
        clock.start();
        QTest::mouseClick(timeline, Qt::LeftButton, {}, QPoint(x, timeline->height() / 2));
        seeks.push_back(waitFor(
            clock,
            [&] {
                const DahuaPlaybackController* c = screen.session().controller();
                return c && c != before && c->firstFrameReceived();
            },
            "seek"));
        QTest::qWait(300);
        screen.session().stop();
        QTest::qWait(300); // let the stop reach the recorder
    }

    std::printf("playback latency on loopback, main stream 1280x720 at 25/s:\n");
    report("play", plays);
    report("seek", seeks);
    return 0;
}
