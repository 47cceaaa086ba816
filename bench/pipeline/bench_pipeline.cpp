// bench_pipeline: the whole application in its 4x4 grid against both
// simulators, beside the cost of decoding the same kind of streams alone.
//
//   app    the real application signed in through its login screen, the live
//          screen's 16 cells receiving, converting, scaling and painting;
//   floor  bench_live_grid's decode-only part: the same 16 cameras' sub
//          streams from the same recorder simulator received and decoded by
//          the stand-in play library, nothing else: what any client pays.
//
// The floor runs first in a process of its own, so the CPU figures do not mix.
// Figures go into notes; nothing here passes or fails.
//
// Usage: bench_pipeline [--seconds N] [--footage PATH] [--codec h264|h265]
//        (offscreen unless DISPLAY is set)

#include "app_driver.h"
#include "common/bench_video.h"
#include "common/process_usage.h"
#include "core/video/dahua_live_controller.h"
#include "features/camera/dahua_camera_view.h"
#include "features/camera/sdk_camera_cell.h"
#include "features/live/camera_tile.h"
#include "features/live/live_grid.h"
#include "sim_process.h"
#include "vodsim_server.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int cells = 16;
constexpr int sourceRate = 15; // the recorder simulator's sub stream
constexpr int warmUpSeconds = 5;

// Counts the paints of one widget.
class PaintCounter final : public QObject {
public:
    quint64 paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

[[noreturn]] void die(const char* why) {
    std::fprintf(stderr, "bench_pipeline: %s\n", why);
    std::exit(1);
}

DahuaLiveController* controllerOf(CameraTile* tile) {
    return tile && tile->cell() && tile->cell()->view() ? tile->cell()->view()->controller() : nullptr;
}

} // namespace

int main(int argc, char** argv) {
    int seconds = 60;
    BenchVideo video;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::string(argv[i]) == "--seconds")
            seconds = std::max(5, std::atoi(argv[i + 1]));
        else
            video.takeOption(argv[i], argv[i + 1]);
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    SimProcess recorder;
    std::vector<std::string> recorderArgs{"--port",     "0",         "--seed",
                                          video.seed(), "--sub-fps", std::to_string(sourceRate)};
    for (std::string& option : video.recorderOptions(gridCameras(cells)))
        recorderArgs.push_back(std::move(option));
    if (!recorder.start(KALVOR_BIN_DIR "/kalvor-recsim", recorderArgs, video.recorderStartMs()))
        die("kalvor-recsim did not start");
    VodSimServer server;
    if (!server.start("127.0.0.1:" + recorder.firstLine(), video.seed()))
        die("kalvor-vodsim did not start");

    // The floor, alone.
    QProcess floor;
    floor.start(QStringLiteral(KALVOR_BIN_DIR "/bench_live_grid"),
                {QStringLiteral("--role"), QStringLiteral("floor"), QStringLiteral("--port"),
                 QString::fromStdString(recorder.firstLine()), QStringLiteral("--streams"),
                 QString::number(cells), QStringLiteral("--seconds"), QString::number(seconds)});
    if (!floor.waitForFinished((seconds + 60) * 1000))
        die("the floor did not finish");
    double floorCpu = 0, floorRate = 0, floorRss = 0;
    if (std::sscanf(floor.readAllStandardOutput().constData(), "floor %lf %lf %lf", &floorCpu, &floorRate,
                    &floorRss) != 3)
        die("the floor printed nothing");

    // The application.
    ScratchApp app;
    app.start(server.baseUrl());
    AppShell& shell = *app.shell;

    QElapsedTimer sinceSignIn;
    sinceSignIn.start();
    if (!signInThroughLoginScreen(shell, QStringLiteral("operator"), QStringLiteral("Kalvor@2026")))
        die("sign-in failed");
    QElapsedTimer sinceLive;
    sinceLive.start();
    const qint64 signInMs = sinceSignIn.elapsed();
    LiveScreen* live = shownScreen<LiveScreen>(shell);
    // A cell's first picture counts from the live screen's appearance, as
    // the cells fill in.
    std::vector<CameraTile*> tiles(cells, nullptr);
    std::vector<qint64> firstPicture(cells, -1);
    if (!QTest::qWaitFor(
            [&] {
                bool all = true;
                for (int i = 0; i < cells; ++i) {
                    CameraTile* tile = live->grid() ? live->grid()->tileAt(i) : nullptr;
                    if (tile != tiles[i]) {
                        tiles[i] = tile;
                        firstPicture[i] = -1;
                    }
                    DahuaLiveController* c = controllerOf(tile);
                    if (firstPicture[i] < 0 && c && c->renderedFrames() > 0)
                        firstPicture[i] = sinceLive.elapsed();
                    all = all && firstPicture[i] >= 0;
                }
                return all;
            },
            30000))
        die("not every cell showed a picture");

    std::vector<std::unique_ptr<PaintCounter>> painted;
    for (CameraTile* tile : tiles) {
        painted.push_back(std::make_unique<PaintCounter>());
        tile->cell()->view()->installEventFilter(painted.back().get());
    }
    QTest::qWait(warmUpSeconds * 1000);
    std::vector<quint64> paints0, frames0;
    for (int i = 0; i < cells; ++i) {
        paints0.push_back(painted[i]->paints);
        frames0.push_back(controllerOf(tiles[i])->renderedFrames());
    }
    const double cpu0 = cpuSeconds();
    QElapsedTimer wallClock;
    wallClock.start();
    QTest::qWait(seconds * 1000);
    const double wall = wallClock.elapsed() / 1000.0;
    const double cpu = cpuSeconds() - cpu0;
    const double rss = residentMegabytes();

    std::printf("pipeline: %d cells for %d s after %d s of warm-up; source %d pictures/s per stream\n", cells,
                seconds, warmUpSeconds, sourceRate);
    std::printf("  video: %s\n", video.description().c_str());
    std::printf("  cell  first picture  painted/s  built/s\n");
    double minPainted = 1e9, maxFirst = 0;
    for (int i = 0; i < cells; ++i) {
        const double paintRate = (painted[i]->paints - paints0[i]) / wall;
        const double builtRate = (controllerOf(tiles[i])->renderedFrames() - frames0[i]) / wall;
        minPainted = std::min(minPainted, paintRate);
        maxFirst = std::max(maxFirst, double(firstPicture[i]));
        std::printf("  %4d  %10lld ms  %9.2f  %7.2f\n", i + 1, static_cast<long long>(firstPicture[i]),
                    paintRate, builtRate);
    }
    std::printf("  sign-in (typing, request, live screen): %lld ms\n", static_cast<long long>(signInMs));
    std::printf(
        "  floor (decode only):  CPU %5.1f %% of a core, %5.2f %% per stream, %.2f pictures/s per stream\n",
        floorCpu * 100, floorCpu * 100 / cells, floorRate);
    std::printf("  application:          CPU %5.1f %% of a core, %5.2f %% per stream, resident %.0f MB\n",
                cpu / wall * 100, cpu / wall * 100 / cells, rss);
    std::printf("  ratio application/floor: %.2f   (goal at most 1.5)\n", (cpu / wall) / floorCpu);
    std::printf("  slowest cell painted %.1f %% of the source rate   (goal at least 95 %%)\n",
                minPainted / sourceRate * 100);
    std::printf("  latest first picture %.0f ms after the live screen   (goal within 3000 ms)\n", maxFirst);
    std::printf("  resident memory %.0f MB   (goal under 250 MB)\n", rss);
    std::fflush(stdout);
    return 0;
}
