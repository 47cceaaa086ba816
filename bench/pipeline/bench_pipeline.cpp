// bench_pipeline: the whole application's live grid as a user runs it on a
// desktop, against both simulators, beside the cost of decoding the same
// streams alone.
//
//   app    the real application on the X display of DISPLAY, its window
//          filling the screen as it does on start, signed in through its
//          login screen, the grid picked with the live screen's own shortcut
//          (Ctrl+2 to Ctrl+6): every cell receiving, converting,
//          scaling and painting, and the X server putting the paintings on
//          the screen (its CPU is read beside the application's);
//   floor  bench_live_grid's decode-only part: the same cameras' sub streams
//          from the same recorder simulator received and decoded by the
//          stand-in play library, nothing else: what any client pays.
//          Measured over the same seconds as the application, in a process
//          of its own: the two see the same drift of the machine's speed, and
//          their CPU figures do not mix.
//
// With --streams N it runs no window: bench_live_grid's controller part, N
// live controllers of the grid asking for pictures of a 4x4 cell of a
// 1920x1080 screen (common/grid_cell.h), beside a floor of N streams: how the
// cost grows past one page (32 are two pages). Past the seed's 20 cameras,
// the simulator gets a seed with more.
//
// Figures go into notes; nothing here passes or fails.
//
// Usage: bench_pipeline [--seconds N] [--grid 2|3|4|5|6] [--xserver-pid PID]
//                       [--footage PATH] [--codec h264|h265]
//        bench_pipeline --streams N [--seconds N] [--footage PATH] [--codec h264|h265]
// The first needs DISPLAY: an X server of 1920x1080 (Xvfb :141 -screen 0
// 1920x1080x24) and no window manager, or one that lets the window cover it.

#include "app_driver.h"
#include "common/bench_video.h"
#include "common/grid_cell.h"
#include "common/process_usage.h"
#include "core/video/dahua_live_controller.h"
#include "core/video/picture_memory.h"
#include "features/auth/sso/web_view_graphics.h"
#include "features/camera/dahua_camera_view.h"
#include "features/camera/sdk_camera_cell.h"
#include "features/live/camera_tile.h"
#include "features/live/live_grid.h"
#include "features/live/live_layout.h"
#include "sim_process.h"
#include "vodsim_server.h"
#include "x_server.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int sourceRate = 15; // the recorder simulator's sub stream
constexpr int warmUpSeconds = 5;
constexpr int floorWarmUpSeconds = 3; // bench_live_grid's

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

// Runs the event loop as the application's own does, which sleeps until
// something happens; QTest::qWait wakes every 10 ms to look.
void runEventLoopFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "bench_pipeline: %s\n", why.c_str());
    std::exit(1);
}

struct Options {
    int seconds = 60;
    int grid = 4;
    int streams = 0; // controller mode when set
    pid_t xServer = -1;
    BenchVideo video;
};

DahuaLiveController* controllerOf(CameraTile* tile) {
    return tile && tile->cell() && tile->cell()->view() ? tile->cell()->view()->controller() : nullptr;
}

QString dimensions(QSize s) {
    return QStringLiteral("%1x%2").arg(s.width()).arg(s.height());
}

// The recorder simulator for `cameras` cameras and the seed it runs with.
void startRecorder(SimProcess& recorder, Options& options, int cameras) {
    const std::string& seed = options.video.seed(defaultSeedPath(), cameras);
    std::vector<std::string> args{"--port", "0", "--seed", seed, "--sub-fps", std::to_string(sourceRate)};
    for (std::string& option : options.video.recorderOptions(gridCameras(cameras, seed)))
        args.push_back(std::move(option));
    if (!recorder.start(KALVOR_BIN_DIR "/kalvor-recsim", args, options.video.recorderStartMs()))
        die("kalvor-recsim did not start: " + recorder.error());
}

// One part of bench_live_grid against the recorder, in a process of its own,
// started at once and read when it has finished.
class LiveGridPart {
public:
    LiveGridPart(const char* role, const SimProcess& recorder, Options& options, int streams)
        : _role(role)
        , _seconds(options.seconds) {
        // Neither part shows anything: no window, no display.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        _process.setProcessEnvironment(environment);
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _process.start(QStringLiteral(KALVOR_BIN_DIR "/bench_live_grid"),
                       {QStringLiteral("--role"), QLatin1String(role), QStringLiteral("--port"),
                        QString::fromStdString(recorder.firstLine()), QStringLiteral("--streams"),
                        QString::number(streams), QStringLiteral("--seconds"),
                        QString::number(options.seconds), QStringLiteral("--seed"),
                        QString::fromStdString(options.video.seed())});
    }
    // Its line of figures.
    QByteArray figures() {
        // It may have ended already, while the event loop ran.
        if (_process.state() != QProcess::NotRunning && !_process.waitForFinished((_seconds + 60) * 1000))
            die(std::string("bench_live_grid's ") + _role + " part did not finish");
        if (_process.exitStatus() != QProcess::NormalExit || _process.exitCode() != 0)
            die(std::string("bench_live_grid's ") + _role + " part failed");
        return _process.readAllStandardOutput();
    }

private:
    const char* _role;
    int _seconds;
    QProcess _process;
};

struct Floor {
    double cpu = 0; // share of a core
    double rate = 0;
    double resident = 0;
};

Floor floorOf(LiveGridPart& part) {
    Floor floor;
    if (std::sscanf(part.figures().constData(), "floor %lf %lf %lf", &floor.cpu, &floor.rate,
                    &floor.resident) != 3)
        die("the floor printed nothing");
    return floor;
}

void printFloor(const Floor& floor, int streams) {
    std::printf(
        "  floor (decode only):  CPU %5.1f %% of a core, %5.2f %% per stream, %.2f pictures/s per stream\n",
        floor.cpu * 100, floor.cpu * 100 / streams, floor.rate);
}

void printGoals(const char* who, double ratio, double slowestRate, const char* slowestWhat,
                double latestFirst, const char* firstFrom, double resident) {
    std::printf("  ratio %s/floor %.2f   (goal at most 1.3)\n", who, ratio);
    std::printf("  slowest %s %.1f %% of the source rate   (goal at least 95 %%)\n", slowestWhat,
                slowestRate / sourceRate * 100);
    std::printf("  latest first picture %.0f ms after %s   (goal within 2000 ms)\n", latestFirst, firstFrom);
    std::printf("  resident memory %.0f MB   (goal at most 200 MB)\n", resident);
    std::fflush(stdout);
}

// ---- controller mode ------------------------------------------------------

int runControllers(Options& options) {
    const int streams = options.streams;
    SimProcess recorder;
    startRecorder(recorder, options, streams);
    // Side by side: the machine's speed drifts, and both see the same drift.
    LiveGridPart floorPart("floor", recorder, options, streams);
    LiveGridPart clientPart("client", recorder, options, streams);
    const Floor floor = floorOf(floorPart);
    double cpu = 0, slowest = 0, mean = 0, resident = 0;
    unsigned long long dropped = 0;
    long long latestFirst = -1;
    if (std::sscanf(clientPart.figures().constData(), "client %lf %lf %lf %lf %llu %lld", &cpu, &slowest,
                    &mean, &resident, &dropped, &latestFirst) != 6)
        die("the controllers printed nothing");

    std::printf(
        "pipeline, controller mode: %d live controllers (%.1f pages of a 4x4 grid) for %d s; source %d "
        "pictures/s per stream\n",
        streams, streams / 16.0, options.seconds, sourceRate);
    std::printf("  video: %s\n", options.video.description().c_str());
    std::printf(
        "  pictures asked for at %dx%d, a 4x4 cell of a 1920x1080 screen; no window, nothing painted\n",
        fourByFourCell.width, fourByFourCell.height);
    printFloor(floor, streams);
    std::printf("  controllers:          CPU %5.1f %% of a core, %5.2f %% per stream, resident %.0f MB\n",
                cpu * 100, cpu * 100 / streams, resident);
    std::printf("  images built per controller: slowest %.2f/s, mean %.2f/s; polls dropped: %llu\n", slowest,
                mean, dropped);
    printGoals("controllers", cpu / floor.cpu, slowest, "controller built", double(latestFirst),
               "the controllers started", resident);
    return 0;
}

// ---- the application on the screen ------------------------------------------

// Waits until the window covers its screen, as it does on start; false when
// it does not within a few seconds (a window manager that keeps it smaller).
bool fillsScreen(QWidget& window) {
    return QTest::qWaitFor(
        [&] {
            return window.isVisible() && window.screen() &&
                   window.frameGeometry() == window.screen()->geometry();
        },
        5000);
}

int runApplication(Options& options) {
    const int cells = options.grid * options.grid;
    const auto count = static_cast<size_t>(cells);
    const std::string display = qEnvironmentVariable("DISPLAY").toStdString();
    const pid_t xServer = options.xServer > 0 ? options.xServer : xServerPid(display);

    SimProcess recorder;
    startRecorder(recorder, options, cells);
    VodSimServer server;
    if (!server.start("127.0.0.1:" + recorder.firstLine(), options.video.seed()))
        die("kalvor-vodsim did not start");

    ScratchApp app;
    app.start(server.baseUrl());
    AppShell& shell = *app.shell;
    QWidget& window = shell.window();
    const bool filled = fillsScreen(window);

    QElapsedTimer sinceSignIn;
    sinceSignIn.start();
    if (!signInThroughLoginScreen(shell, QStringLiteral("operator"), QStringLiteral("Kalvor@2026")))
        die("sign-in failed");
    QElapsedTimer sinceLive;
    sinceLive.start();
    const qint64 signInMs = sinceSignIn.elapsed();
    LiveScreen* live = shownScreen<LiveScreen>(shell);
    if (live->gridSize() != options.grid) {
        // The operator's first move on the live screen, once it is there to
        // take keys.
        if (!QTest::qWaitFor([live] { return live->isVisible(); }, 5000))
            die("the live screen never became visible");
        QTest::keyClick(live, Qt::Key(Qt::Key_0 + options.grid), Qt::ControlModifier);
        if (live->gridSize() != options.grid)
            die("Ctrl+" + std::to_string(options.grid) + " did not change the grid (is the window active?)");
    }
    // A cell's first picture counts from the live screen's appearance, as
    // the cells fill in.
    std::vector<QPointer<CameraTile>> tiles(count);
    std::vector<qint64> firstPicture(count, -1);
    if (!QTest::qWaitFor(
            [&] {
                bool all = true;
                for (size_t i = 0; i < count; ++i) {
                    CameraTile* tile = live->grid() && live->grid()->grid() == options.grid
                                           ? live->grid()->tileAt(int(i))
                                           : nullptr;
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
    // The floor measures over the same seconds as the application, side by
    // side, so that both see the same drift of the machine's speed: started
    // now, its own warm-up (bench_live_grid's) ends about when this one does.
    runEventLoopFor((warmUpSeconds - floorWarmUpSeconds) * 1000);
    LiveGridPart floorPart("floor", recorder, options, cells);
    runEventLoopFor(floorWarmUpSeconds * 1000);
    std::vector<quint64> paints0, frames0;
    // A stream that ends is started again by a new controller, which counts
    // from zero: such a cell's figures would say nothing.
    std::vector<QPointer<DahuaLiveController>> measured;
    for (size_t i = 0; i < count; ++i) {
        paints0.push_back(painted[i]->paints);
        measured.emplace_back(controllerOf(tiles[i]));
        frames0.push_back(measured.back()->renderedFrames());
    }
    const double cpu0 = cpuSeconds();
    const double x0 = xServer > 0 ? cpuSecondsOf(xServer) : -1;
    QElapsedTimer wallClock;
    wallClock.start();
    runEventLoopFor(options.seconds * 1000);
    const double wall = wallClock.elapsed() / 1000.0;
    const double cpu = (cpuSeconds() - cpu0) / wall;
    const double x1 = xServer > 0 ? cpuSecondsOf(xServer) : -1;
    const double xCpu = x0 >= 0 && x1 >= 0 ? (x1 - x0) / wall : -1;
    const double rss = residentMegabytes();
    const Floor floor = floorOf(floorPart);
    for (size_t i = 0; i < count; ++i)
        if (!tiles[i] || !measured[i] || controllerOf(tiles[i]) != measured[i])
            die("cell " + std::to_string(i + 1) +
                "'s stream ended or went away while it was measured (is kalvor-recsim still there?)");

    const qreal ratio = window.devicePixelRatioF();
    const QSize screen = window.screen()->geometry().size() * ratio;
    const QSize cell = tiles[0]->size() * ratio;
    const QSize picture = tiles[0]->cell()->view()->size() * ratio;
    std::printf(
        "pipeline: %dx%d grid, %d cells for %d s after %d s of warm-up; source %d pictures/s per stream\n",
        options.grid, options.grid, cells, options.seconds, warmUpSeconds, sourceRate);
    std::printf("  video: %s\n", options.video.description().c_str());
    std::printf("  screen %s (DISPLAY %s), window %s%s, cell %s, picture area %s (device pixels)\n",
                qPrintable(dimensions(screen)), display.c_str(),
                qPrintable(dimensions(window.frameGeometry().size() * ratio)),
                filled ? "" : " (NOT filling the screen)", qPrintable(dimensions(cell)),
                qPrintable(dimensions(picture)));
    if (options.grid == 4 && picture != QSize(fourByFourCell.width, fourByFourCell.height))
        std::printf("  note: --streams asks its controllers for %dx%d (common/grid_cell.h), not this cell's "
                    "picture area\n",
                    fourByFourCell.width, fourByFourCell.height);
    std::printf("  cell  first picture  painted/s  built/s\n");
    double minPainted = 1e9, maxFirst = 0;
    for (size_t i = 0; i < count; ++i) {
        const double paintRate = (painted[i]->paints - paints0[i]) / wall;
        const double builtRate = (measured[i]->renderedFrames() - frames0[i]) / wall;
        minPainted = std::min(minPainted, paintRate);
        maxFirst = std::max(maxFirst, double(firstPicture[i]));
        std::printf("  %4zu  %10lld ms  %9.2f  %7.2f\n", i + 1, static_cast<long long>(firstPicture[i]),
                    paintRate, builtRate);
    }
    std::printf("  sign-in (typing, request, live screen): %lld ms\n", static_cast<long long>(signInMs));
    printFloor(floor, cells);
    std::printf("  application:          CPU %5.1f %% of a core, %5.2f %% per stream, resident %.0f MB\n",
                cpu * 100, cpu * 100 / cells, rss);
    if (xCpu >= 0) {
        std::printf("  X server:             CPU %5.1f %% of a core (pid %d)\n", xCpu * 100, int(xServer));
        std::printf("  ratio (application + X server)/floor: %.2f\n", (cpu + xCpu) / floor.cpu);
    } else {
        std::printf("  X server: not found for DISPLAY %s (give its pid with --xserver-pid)\n",
                    display.c_str());
    }
    printGoals("application", cpu / floor.cpu, minPainted, "cell painted", maxFirst, "the live screen", rss);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    bool gridGiven = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const char* value = argv[i + 1];
        if (key == "--seconds") {
            options.seconds = std::max(5, std::atoi(value));
        } else if (key == "--grid") {
            options.grid = std::atoi(value);
            gridGiven = true;
            if (!LiveLayout::isGridSize(options.grid))
                die("--grid takes 2, 3, 4, 5 or 6");
        } else if (key == "--streams") {
            options.streams = std::atoi(value);
            if (options.streams < 1)
                die("--streams takes a number of streams");
        } else if (key == "--xserver-pid") {
            options.xServer = std::atoi(value);
        } else if (!options.video.takeOption(key, value)) {
            die("unknown option " + key);
        }
    }
    if (options.streams > 0) {
        if (gridGiven)
            die("--streams runs controllers without a grid; give one or the other");
        QCoreApplication application(argc, argv);
        return runControllers(options);
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        die("needs DISPLAY: an X server of 1920x1080, e.g. Xvfb :141 -screen 0 1920x1080x24");
    // On the display itself, whatever the environment says about platforms.
    qputenv("QT_QPA_PLATFORM", "xcb");
    // As the application's main does.
    renderWebViewsInSoftware();
    keepPicturesInMappingsOfTheirOwn();
    QApplication application(argc, argv);
    return runApplication(options);
}
