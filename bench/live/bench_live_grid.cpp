// bench_live_grid: the live grid's cost on this machine, against kalvor-recsim.
//
//   client  16 live controllers in grid mode (stream type 3, 66 ms poll, each
//           picture scaled to a 4x4 cell of a 1920x1080 screen), as the live
//           screen runs them on the cameras of its first page, and the time
//           from their start to each one's first picture;
//   floor   the same 16 streams received and decoded by the stand-in play
//           library alone: no bridge conversion, no copy, no image, which
//           every client pays whatever it does with the pictures;
//   solo    one solo controller (stream type 0, the main stream): time from
//           asking for the stream to the first built image.
//
// Each part runs in a process of its own, one after the other, so that their
// CPU figures do not mix. Figures go into notes; nothing here passes or fails.
//
// Usage: bench_live_grid [--seconds N] [--streams N] [--solo-runs N]
//                        [--footage PATH] [--codec h264|h265] [--seed PATH]
// More streams than the seed has cameras (20 in the repository's) watch
// cameras added to a copy of it.

#include "common/bench_video.h"
#include "common/grid_cell.h"
#include "common/process_usage.h"
#include "core/video/dahua_live_controller.h"
#include "core/video/picture_memory.h"
#include "core/video/vid_relay.h"
#include "vendor_sdk.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Pictures and CPU time of these seconds are left out of the rates. bench_pipeline repeats the
// value as floorWarmUpSeconds to line its own measuring up with the floor's, so the two have to
// change together.
constexpr int warmUpSeconds = 3;
// main makes sure that the seed has at least this many cameras, because gridCameras ends the
// program when it finds fewer than it is asked for.
constexpr int soloCameras = 4; // the solo part takes turns among the first cameras
const QSize gridCell(fourByFourCell.width, fourByFourCell.height);

// In a part's process this leaves standard output empty, which is how runPart notices the failure;
// the message itself still reaches the terminal, as spawn redirects only standard output.
[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "bench_live_grid: %s\n", message.c_str());
    std::exit(1);
}

std::string exeDir() {
    char path[4096] = {};
    // readlink writes no terminator, so the length is taken from its result; a failure gives an
    // empty path.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string p(path, n > 0 ? size_t(n) : 0);
    return p.substr(0, p.rfind('/'));
}

// ---- floor: the stand-in libraries alone ---------------------------------

struct FloorStream {
    // The library's entry points are kept with the stream because floorData is handed nothing but
    // one user value, the address of this object.
    vendor::fn::PLAY_OpenStream open = nullptr;
    vendor::fn::PLAY_SetDecCallBackEx setDecode = nullptr;
    vendor::fn::PLAY_Play play = nullptr;
    vendor::fn::PLAY_InputData input = nullptr;
    int32_t port = -1;
    bool opened = false;
    // Raised in the decode callback while runFloor reads it from the main thread, hence atomic.
    std::atomic<uint64_t> pictures{0};
};

void VENDOR_CALL floorDecoded(int32_t, char*, int32_t, vendor::FrameInfo*, void* user, int32_t) {
    // Relaxed order is enough: the number stands alone and no other data is read on the strength
    // of it.
    static_cast<FloorStream*>(user)->pictures.fetch_add(1, std::memory_order_relaxed);
}

void VENDOR_CALL floorData(int64_t, uint32_t type, uint8_t* data, uint32_t size, int64_t, int64_t user) {
    auto* s = reinterpret_cast<FloorStream*>(user);
    if (type != vendor::dataTypeStream)
        return;
    // The first stream packet goes to open and starts the port; the later ones go to input. The
    // decode callback is set before play, so that it is in place when decoding begins.
    if (!s->opened) {
        s->opened = true;
        s->open(s->port, data, size, 2097152);
        s->setDecode(s->port, &floorDecoded, s);
        s->play(s->port, nullptr);
        return;
    }
    s->input(s->port, data, size);
}

// Looks up one function and ends the program if it is absent, so callers can use the result
// without a check.
template <typename Fn> Fn symbol(void* library, const char* name) {
    auto* f = reinterpret_cast<Fn>(dlsym(library, name));
    if (!f)
        die(std::string("missing ") + name);
    return f;
}

// Logs in and opens a stream per camera, lets them run through the warm-up, then takes the
// difference of two readings of pictures and CPU time. The line it prints holds the share of a
// core, pictures per second per stream and resident MB; main and bench_pipeline's floorOf both
// parse it in that order.
int runFloor(int port, int streams, int seconds, const std::string& seed) {
    const std::string dir = exeDir();
    // Loaded by full path, so the copies beside the executable are used whatever the library
    // search path says.
    void* net = dlopen((dir + "/libdhnetsdk.so").c_str(), RTLD_NOW);
    void* play = dlopen((dir + "/libplay.so").c_str(), RTLD_NOW);
    if (!net || !play)
        die("stand-in libraries not found beside the benchmark");
    namespace fn = vendor::fn;
    symbol<fn::CLIENT_Init>(net, "CLIENT_Init")(nullptr, 0);
    auto login = symbol<fn::CLIENT_LoginEx2>(net, "CLIENT_LoginEx2");
    auto realPlay = symbol<fn::CLIENT_RealPlayEx>(net, "CLIENT_RealPlayEx");
    auto setData = symbol<fn::CLIENT_SetRealDataCallBackEx>(net, "CLIENT_SetRealDataCallBackEx");
    auto freePort = symbol<fn::PLAY_GetFreePort>(play, "PLAY_GetFreePort");
    auto openMode = symbol<fn::PLAY_SetStreamOpenMode>(play, "PLAY_SetStreamOpenMode");

    std::vector<std::unique_ptr<FloorStream>> all;
    for (const BenchCamera& camera : gridCameras(streams, seed)) {
        auto s = std::make_unique<FloorStream>();
        s->open = symbol<fn::PLAY_OpenStream>(play, "PLAY_OpenStream");
        s->setDecode = symbol<fn::PLAY_SetDecCallBackEx>(play, "PLAY_SetDecCallBackEx");
        s->play = symbol<fn::PLAY_Play>(play, "PLAY_Play");
        s->input = symbol<fn::PLAY_InputData>(play, "PLAY_InputData");
        uint8_t info[vendor::deviceInfoSize] = {};
        int32_t error = 0;
        const int64_t handle =
            login("127.0.0.1", port, camera.user.c_str(), camera.password.c_str(), 0, nullptr, info, &error);
        if (handle <= 0 || !freePort(&s->port))
            die("floor: login or port failed");
        openMode(s->port, 0);
        // Seed channels count from 1 and the library's from 0, so channel 3 is asked for as 2. The
        // stream type is the one paramsFor gives the grid's controllers; the ratio of client to
        // floor means something only while both decode the same streams.
        const int64_t stream = realPlay(handle, camera.channel - 1, nullptr, 3);
        if (stream <= 0)
            die("floor: stream refused");
        // The callback keeps this raw address. The object is on the heap and owned through a
        // unique_ptr, so it stays in place when `all` grows.
        setData(stream, &floorData, reinterpret_cast<int64_t>(s.get()), 0x1f);
        all.push_back(std::move(s));
    }
    std::this_thread::sleep_for(std::chrono::seconds(warmUpSeconds));
    uint64_t before = 0;
    for (auto& s : all)
        before += s->pictures;
    const double cpu0 = cpuSeconds();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = cpuSeconds() - cpu0;
    uint64_t after = 0;
    for (auto& s : all)
        after += s->pictures;
    // Divided by the time that really passed, not by the seconds asked for. Over 60 s, 30 s of CPU
    // print as 0.5, and 14400 pictures from 16 streams as 15.
    std::printf("floor %.4f %.2f %.1f\n", cpu / wall, double(after - before) / wall / streams,
                residentMegabytes());
    // _exit does not flush stdio, and output to a pipe is buffered, so without this the line would
    // be lost.
    std::fflush(stdout);
    _exit(0); // the stand-ins' threads keep running; nothing to tidy
}

// ---- client: the application's controllers over the real bridge ----------

VidRelayApi* bridgeOrDie() {
    QString error;
    VidRelay* relay = VidRelay::instance(&error);
    if (!relay || !relay->init())
        die("bridge not available: " + error.toStdString());
    return relay;
}

DahuaLiveController::Params paramsFor(int port, const BenchCamera& camera, bool solo) {
    DahuaLiveController::Params p;
    p.login = RecorderLogin{QStringLiteral("127.0.0.1"), port, QString::fromStdString(camera.user),
                            QString::fromStdString(camera.password)};
    // From the seed's 1-based channel to a 0-based one, as in runFloor.
    p.channel = camera.channel - 1;
    p.streamType = solo ? 0 : 3;
    p.isSolo = solo;
    return p;
}

// Starts the controllers, lets the event loop run through the warm-up and the measured seconds,
// and works out the rates once the loop has quit. Its line holds the share of a core, the lowest
// and the mean rate of built images, resident MB, dropped polls and the latest first picture in
// ms; main and bench_pipeline's runControllers read it in that order.
int runClient(int argc, char** argv, int port, int streams, int seconds, const std::string& seed) {
    keepPicturesInMappingsOfTheirOwn(); // as the application's main does
    QGuiApplication app(argc, argv);
    VidRelayApi* bridge = bridgeOrDie();
    std::vector<std::unique_ptr<DahuaLiveController>> controllers;
    QElapsedTimer sinceStart;
    sinceStart.start();
    // Stays -1 if no controller reports a picture.
    qint64 latestFirst = -1;
    for (const BenchCamera& camera : gridCameras(streams, seed)) {
        controllers.push_back(std::make_unique<DahuaLiveController>(
            paramsFor(port, camera, false), [bridge](QString*) { return bridge; }, BytesSink{}));
        DahuaLiveController* c = controllers.back().get();
        // Connected before start, so that the first picture is not missed. Each lambda has its own
        // `first`, so a controller counts once, and the maximum keeps the slowest: first pictures
        // at 300, 450 and 420 ms leave 450.
        QObject::connect(c, &DahuaLiveController::pictureChanged, c,
                         [&latestFirst, &sinceStart, first = true]() mutable {
                             if (std::exchange(first, false))
                                 latestFirst = std::max(latestFirst, sinceStart.elapsed());
                         });
        c->setTarget(gridCell, false);
        c->start();
    }
    std::vector<quint64> rendered(static_cast<size_t>(streams), 0);
    double cpu0 = 0;
    QElapsedTimer wall;
    // The second timer is set inside the first, so a warm-up that ends late does not shorten the
    // measured time. The locals captured by reference are still alive when the timers fire, as
    // exec returns only after the quit.
    QTimer::singleShot(warmUpSeconds * 1000, [&] {
        for (int i = 0; i < streams; ++i)
            rendered[size_t(i)] = controllers[size_t(i)]->renderedFrames();
        cpu0 = cpuSeconds();
        wall.start();
        QTimer::singleShot(seconds * 1000, [&] { app.quit(); });
    });
    app.exec();
    const double elapsed = wall.elapsed() / 1000.0;
    const double cpu = cpuSeconds() - cpu0;
    // Starts far above any real rate, so that the first controller's replaces it.
    double minRate = 1e9, sumRate = 0;
    quint64 dropped = 0;
    for (int i = 0; i < streams; ++i) {
        const auto& c = controllers[size_t(i)];
        // A failed or ended stream would pull the figures down unnoticed, so the part stops
        // without printing any.
        if (c->error())
            die("controller " + std::to_string(i) + ": " + c->error()->toStdString());
        if (c->endReason())
            die("controller " + std::to_string(i) + ": the stream ended (" +
                DahuaLiveController::endReasonName(*c->endReason()).toStdString() + ")");
        const double rate = double(c->renderedFrames() - rendered[size_t(i)]) / elapsed;
        minRate = std::min(minRate, rate);
        sumRate += rate;
        // No warm-up baseline is subtracted here, unlike for the rendered frames.
        dropped += c->droppedFrames();
    }
    std::printf("client %.4f %.2f %.2f %.1f %llu %lld\n", cpu / elapsed, minRate, sumRate / streams,
                residentMegabytes(), static_cast<unsigned long long>(dropped),
                static_cast<long long>(latestFirst));
    std::fflush(stdout);
    _exit(0);
}

// Times one controller after another, taking turns among the cameras: five runs use the first four
// and then the first again. It needs at least one run, since front and back have no meaning on an
// empty vector.
int runSolo(int argc, char** argv, int port, int runs, const std::string& seed) {
    QGuiApplication app(argc, argv);
    VidRelayApi* bridge = bridgeOrDie();
    const std::vector<BenchCamera> cameras = gridCameras(soloCameras, seed);
    std::vector<double> latencies;
    for (int run = 0; run < runs; ++run) {
        DahuaLiveController controller(
            paramsFor(port, cameras[size_t(run % soloCameras)], true), [bridge](QString*) { return bridge; },
            BytesSink{});
        controller.setTarget(QSize(1700, 1020), true);
        QElapsedTimer clock;
        clock.start();
        controller.start();
        // Events are handled here because exec is not running yet. The wait ends with the first
        // frame, an error or after 15 s, and the last two both count as no picture.
        while (!controller.firstFrameReceived() && !controller.error() && clock.elapsed() < 15000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        if (!controller.firstFrameReceived())
            die("solo: no picture");
        // Read before dispose, so that stopping the stream is not part of the latency.
        latencies.push_back(double(clock.nsecsElapsed()) / 1e6);
        controller.dispose();
        QTimer::singleShot(500, &app, &QCoreApplication::quit); // let the stop reach the recorder
        app.exec();
    }
    std::sort(latencies.begin(), latencies.end());
    // After sorting, five runs take the third value as the median; an even number takes the upper
    // of the middle two, so index 2 of four.
    std::printf("solo %.1f %.1f %.1f\n", latencies.front(), latencies[latencies.size() / 2],
                latencies.back());
    std::fflush(stdout);
    _exit(0);
}

// ---- the run ------------------------------------------------------------

struct Child {
    // `out` is the read end of the child's standard output; whoever called spawn closes it and
    // waits for the pid.
    pid_t pid;
    int out;
};

// Runs a program with its standard output going into a pipe. args[0] has to be a path to the
// program, as execv does not search PATH.
Child spawn(const std::vector<std::string>& args) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        die("pipe failed");
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv failed. _exit keeps the forked copy from running the parent's
        // exit handlers or flushing its buffers.
        _exit(127);
    }
    // While the parent held the write end, firstLine would never see the end of the output of a
    // child that died without printing.
    close(pipeFds[1]);
    return Child{pid, pipeFds[0]};
}

// Reads byte by byte and returns at the newline, so it also works on the recorder, which goes on
// running after printing its port. If the output ends early, the result is what came so far,
// possibly nothing.
std::string firstLine(int fd) {
    std::string line;
    char c = 0;
    while (read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

// Waits for the part to end before returning, which keeps the parts from overlapping. The exit
// status is not looked at: a part prints its line last, so one that failed has left it empty.
std::string runPart(const std::string& self, const std::vector<std::string>& args) {
    std::vector<std::string> all{self};
    all.insert(all.end(), args.begin(), args.end());
    Child child = spawn(all);
    const std::string line = firstLine(child.out);
    close(child.out);
    int status = 0;
    waitpid(child.pid, &status, 0);
    if (line.empty())
        die("part " + args.front() + " printed nothing");
    return line;
}

} // namespace

// Without --role this is the parent, which starts the recorder, runs the three parts and prints
// the report. With it, the process is one part working against the recorder on --port;
// bench_pipeline starts parts the same way.
int main(int argc, char** argv) {
    int seconds = 60, streams = 16, soloRuns = 5, port = 0;
    std::string role, seed = defaultSeedPath();
    BenchVideo video;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const char* value = argv[i + 1];
        if (key == "--seconds")
            seconds = std::atoi(value);
        else if (key == "--streams")
            streams = std::atoi(value);
        else if (key == "--solo-runs")
            soloRuns = std::atoi(value);
        else if (key == "--role")
            role = value;
        else if (key == "--port")
            port = std::atoi(value);
        else if (key == "--seed")
            seed = value;
        else
            video.takeOption(key, value);
    }
    if (role == "floor")
        return runFloor(port, streams, seconds, seed);
    if (role == "client")
        return runClient(argc, argv, port, streams, seconds, seed);
    if (role == "solo")
        return runSolo(argc, argv, port, soloRuns, seed);

    // Set before the children are spawned, so that they inherit it and the Qt parts need no
    // display.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The solo part needs its cameras even when fewer streams are asked for: `--streams 2` still
    // gives 4.
    const int watched = std::max(streams, soloCameras);
    // From here on `seed` may name the copy owned by `video`, which therefore has to outlive the
    // recorder and the parts. They are all given this path and so agree on the cameras.
    seed = video.seed(seed, watched);
    std::vector<std::string> recorderArgs{KALVOR_RECSIM_BIN, "--port", "0", "--seed", seed};
    for (std::string& option : video.recorderOptions(gridCameras(watched, seed)))
        recorderArgs.push_back(std::move(option));
    Child recorder = spawn(recorderArgs);
    // Blocks until the recorder prints its port; if it ends without doing so, atoi makes 0 of the
    // empty line. The pipe stays open afterwards, since writing to one without a reader raises
    // SIGPIPE.
    const int recorderPort = std::atoi(firstLine(recorder.out).c_str());
    if (recorderPort <= 0)
        die("kalvor-recsim did not start");
    const std::string self = exeDir() + "/bench_live_grid";
    const std::vector<std::string> common{
        "--port",    std::to_string(recorderPort), "--streams", std::to_string(streams),
        "--seconds", std::to_string(seconds),      "--seed",    seed};
    // Every part gets the same arguments and leaves unused what it has no need for, as solo does
    // with --seconds.
    auto with = [&](const char* part) {
        std::vector<std::string> args{"--role", part};
        args.insert(args.end(), common.begin(), common.end());
        return args;
    };
    const std::string floor = runPart(self, with("floor"));
    const std::string client = runPart(self, with("client"));
    std::vector<std::string> soloArgs = with("solo");
    soloArgs.insert(soloArgs.end(), {"--solo-runs", std::to_string(soloRuns)});
    const std::string solo = runPart(self, soloArgs);
    kill(recorder.pid, SIGTERM);
    // Waited for here, so that the recorder is gone before `video` removes the seed's copy on
    // return.
    waitpid(recorder.pid, nullptr, 0);

    // The formats have to follow the printf at the end of each part, field for field.
    double floorCpu = 0, floorRate = 0, floorRss = 0;
    std::sscanf(floor.c_str(), "floor %lf %lf %lf", &floorCpu, &floorRate, &floorRss);
    double clientCpu = 0, minRate = 0, meanRate = 0, rss = 0;
    unsigned long long dropped = 0;
    long long latestFirst = -1;
    std::sscanf(client.c_str(), "client %lf %lf %lf %lf %llu %lld", &clientCpu, &minRate, &meanRate, &rss,
                &dropped, &latestFirst);
    double fastest = 0, median = 0, slowest = 0;
    std::sscanf(solo.c_str(), "solo %lf %lf %lf", &fastest, &median, &slowest);

    std::printf("live grid: %d streams for %d s (after %d s warm-up)\n", streams, seconds, warmUpSeconds);
    std::printf("  video: %s\n", video.description().c_str());
    std::printf(
        "  floor (decode only):  CPU %5.1f %% of a core, %5.2f %% per stream, %.2f pictures/s per stream\n",
        floorCpu * 100, floorCpu * 100 / streams, floorRate);
    // A floor of 0.5 and a client of 0.6 print as 50.0 % and 60.0 % of a core with a ratio of
    // 1.20. A floor of zero, which cannot be divided by, prints 0.00.
    std::printf("  client (controllers): CPU %5.1f %% of a core, %5.2f %% per stream, ratio to floor %.2f\n",
                clientCpu * 100, clientCpu * 100 / streams, floorCpu > 0 ? clientCpu / floorCpu : 0.0);
    std::printf("  images built per controller: min %.2f/s, mean %.2f/s; polls dropped: %llu\n", minRate,
                meanRate, dropped);
    std::printf("  latest first picture %lld ms after the controllers started\n", latestFirst);
    std::printf("  resident memory of the client: %.1f MB\n", rss);
    std::printf("solo, main stream: first image after %.0f ms (fastest %.0f, slowest %.0f) over %d starts\n",
                median, fastest, slowest, soloRuns);
    return 0;
}
