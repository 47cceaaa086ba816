// bench_soak: the whole application's 4x4 grid on a bad day. Both simulators
// run; every two minutes the first recorder restarts (every connection
// dropped, new ones refused for a few seconds), one channel of the second
// recorder is muted for a while now and then, and another one flaps. It
// counts the cells that do not show moving pictures again within 10 s of
// their recorder's return, and watches memory, file descriptors, threads
// and the longest stall of the event loop. Figures go into notes; nothing
// here passes or fails.
//
// Usage: bench_soak [--minutes N] [--restart-seconds N]   (offscreen unless DISPLAY is set)

#include "app_driver.h"
#include "common/process_usage.h"
#include "core/video/dahua_live_controller.h"
#include "core/video/picture_memory.h"
#include "features/auth/sso/web_view_graphics.h"
#include "features/camera/dahua_camera_view.h"
#include "features/camera/sdk_camera_cell.h"
#include "features/live/camera_tile.h"
#include "features/live/live_grid.h"
#include "recsim_client.h"
#include "sim_process.h"
#include "vodsim_server.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Cells are indexed from 0 throughout: 0 to 11 belong to the first recorder, 12 and 13 are the two
// faulty channels of the second, and 14 and 15 play undisturbed.
constexpr int cells = 16;
constexpr int firstRecorderCells = 12; // cells 1-12: the first recorder's channels 1-12
constexpr int mutedCell = 12;          // the second recorder's channel 1
constexpr int flappingCell = 13;       // the second recorder's channel 2
constexpr int restartEverySeconds = 120;
// The printed texts spell out "10 s" themselves, so a change here has to be made there too.
constexpr int backWithinMs = 10'000;

// For setup only: once the soak is running, a bad result is printed and the exit status stays 0.
[[noreturn]] void die(const char* why) {
    std::fprintf(stderr, "bench_soak: %s\n", why);
    std::exit(1);
}

// Null as soon as any link from tile to controller is missing, which callers take as a cell
// without pictures.
DahuaLiveController* controllerOf(CameraTile* tile) {
    return tile && tile->cell() && tile->cell()->view() ? tile->cell()->view()->controller() : nullptr;
}

int openFileDescriptors() {
    return int(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

// Linux lists one directory per thread here; without /proc the list is empty and the count 0.
int threadCount() {
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::NoDotAndDotDot | QDir::Dirs).size());
}

// The longest time the event loop went without running a 10 ms timer, less
// the 10 ms.
class StallMeter final : public QObject {
public:
    StallMeter() {
        // A coarse timer may fire a few percent off its interval, which would blur gaps this
        // short.
        _timer.setTimerType(Qt::PreciseTimer);
        _timer.setInterval(10);
        connect(&_timer, &QTimer::timeout, this, [this] {
            // restart() returns the time since the previous timeout and begins the next gap in one
            // step. An event loop blocked for 250 ms shows up as a gap of about 250, recorded as
            // 240.
            const qint64 gap = _clock.restart();
            _longest = std::max(_longest, gap - 10);
        });
        // The clock has to run before the first timeout, since restarting a QElapsedTimer that was
        // never started gives an undefined result.
        _clock.start();
        _timer.start();
    }
    qint64 longest() const { return _longest; }
    void reset() { _longest = 0; }

private:
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _longest = 0;
};

// A refused command is only reported and the soak carries on, so a run's figures count only if
// stderr shows no refusals.
void fault(int port, const nlohmann::json& command) {
    const recsim::test::ControlAnswer answer = recsim::test::control(port, command);
    if (!answer.ok)
        std::fprintf(stderr, "bench_soak: fault %s refused: %s\n", command.dump().c_str(),
                     answer.text.c_str());
}

// The minute is the scheduled one, used as a label; the reading itself may be taken some seconds
// later.
struct Sample {
    int minute = 0;
    double rss = 0;
    int fds = 0;
    int threads = 0;
};

} // namespace

int main(int argc, char** argv) {
    int minutes = 30;
    int restartSeconds = 6;
    // Arguments are read in pairs: an unknown flag is skipped with its value, and a last flag
    // without a value is ignored. Text that is not a number becomes 0 and is raised to 1.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--minutes")
            minutes = std::max(1, std::atoi(argv[i + 1]));
        else if (flag == "--restart-seconds")
            restartSeconds = std::max(1, std::atoi(argv[i + 1]));
    }
    // Has to come before QApplication is constructed, which picks the platform plugin. It also
    // replaces a QT_QPA_PLATFORM set by the caller.
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // As the application's main does.
    renderWebViewsInSoftware();
    keepPicturesInMappingsOfTheirOwn();
    QApplication application(argc, argv);

    // The recorder, the server and the application are declared in this order so that on return
    // they are destroyed in reverse, the application before the simulators it talks to.
    SimProcess recorder;
    if (!recorder.start(KALVOR_BIN_DIR "/kalvor-recsim",
                        {"--port", "0", "--seed", KALVOR_SOURCE_DIR "/sim/server/seeds/default.json"}))
        die("kalvor-recsim did not start");
    // The simulator's first output line is its port number, used here for fault commands and below
    // in the address given to the server.
    const int port = std::atoi(recorder.firstLine().c_str());
    VodSimServer server;
    if (!server.start("127.0.0.1:" + recorder.firstLine()))
        die("kalvor-vodsim did not start");

    ScratchApp app;
    app.start(server.baseUrl());
    AppShell& shell = *app.shell;
    if (!signInThroughLoginScreen(shell, QStringLiteral("operator"), QStringLiteral("Kalvor@2026")))
        die("sign-in failed");
    LiveScreen* live = shownScreen<LiveScreen>(shell);
    std::vector<CameraTile*> tiles(cells, nullptr);
    // Waiting this way keeps the event loop running, without which no cell could render. The soak
    // starts only from a grid where all 16 cells have shown a picture.
    if (!QTest::qWaitFor(
            [&] {
                for (int i = 0; i < cells; ++i) {
                    tiles[i] = live->grid() ? live->grid()->tileAt(i) : nullptr;
                    DahuaLiveController* c = controllerOf(tiles[i]);
                    if (!c || c->renderedFrames() == 0)
                        return false;
                }
                return true;
            },
            30000))
        die("not every cell showed a picture");

    // A cell's pictures, whatever controller it runs now (a retry makes a new one).
    auto pictures = [&](int i) -> quint64 {
        // The tile is looked up afresh at each call, so no pointer is kept across a wait during
        // which the grid may change.
        CameraTile* tile = live->grid() ? live->grid()->tileAt(i) : nullptr;
        const DahuaLiveController* c = controllerOf(tile);
        return c ? c->renderedFrames() : 0;
    };
    // Moving again: two new pictures since `since`, on whatever controller.
    auto movingWithin = [&](const std::vector<int>& which, int ms) {
        std::vector<quint64> seen(cells);
        std::vector<int> fresh(cells, 0);
        // Held only to compare identities and never dereferenced, as the controller may be gone by
        // the next round.
        std::vector<const void*> owner(cells, nullptr);
        QElapsedTimer clock;
        clock.start();
        std::vector<qint64> backAt(cells, -1);
        while (clock.elapsed() < ms) {
            bool all = true;
            for (int i : which) {
                CameraTile* tile = live->grid() ? live->grid()->tileAt(i) : nullptr;
                const void* c = controllerOf(tile);
                const quint64 now = pictures(i);
                // A new controller has its own count, so the baseline is taken again while the
                // progress in fresh is kept. The first round comes here too: a count of 500
                // becomes the baseline, 501 makes one fresh picture, a replacement starting at 1
                // adds none, and its 2 makes the second.
                if (c != owner[size_t(i)]) {
                    owner[size_t(i)] = c;
                    seen[size_t(i)] = now;
                } else if (now > seen[size_t(i)]) {
                    fresh[size_t(i)] += int(now - seen[size_t(i)]);
                    seen[size_t(i)] = now;
                }
                // Only the first time is kept, to the nearest polling step of about 50 ms.
                if (fresh[size_t(i)] >= 2 && backAt[size_t(i)] < 0)
                    backAt[size_t(i)] = clock.elapsed();
                all = all && backAt[size_t(i)] >= 0;
            }
            if (all)
                break;
            QTest::qWait(50);
        }
        // Indexed by cell, not by position in which; -1 means not back in time, or not asked
        // about.
        return backAt;
    };

    // Created once the grid is playing, so start-up and sign-in do not count as stalls.
    StallMeter stalls;
    std::vector<Sample> samples;
    auto sample = [&](int minute) {
        samples.push_back(Sample{minute, residentMegabytes(), openFileDescriptors(), threadCount()});
        std::printf(
            "  minute %3d: resident %.0f MB, %d descriptors, %d threads, longest stall so far %lld ms\n",
            minute, samples.back().rss, samples.back().fds, samples.back().threads,
            static_cast<long long>(stalls.longest()));
        std::fflush(stdout);
    };
    std::printf(
        "soak: %d cells for %d minutes; recorder 1 restarts every %d s for %d s, recorder 2 channel 1 "
        "muted now and then, channel 2 flapping\n",
        cells, minutes, restartEverySeconds, restartSeconds);
    sample(0);

    std::vector<int> firstRecorder;
    for (int i = 0; i < firstRecorderCells; ++i)
        firstRecorder.push_back(i);
    int restarts = 0, misses = 0, slowestBackMs = 0;
    QElapsedTimer soak;
    soak.start();
    const qint64 endMs = qint64(minutes) * 60'000;
    int nextMinute = 1;
    qint64 nextRestart = 60'000; // the first a minute in, then every two
    bool muted = false;
    while (soak.elapsed() < endMs) {
        if (soak.elapsed() >= nextRestart) {
            ++restarts;
            // Advances from the planned time, not from now, so a round's length does not shift
            // later ones. Restarts fall at 60, 180, 300 s and so on: 15 in a 30-minute run.
            nextRestart += restartEverySeconds * 1000;
            // Every other round the second recorder's channel 1 goes quiet
            // for the round, and its channel 2 flaps three times, 20 s apart.
            muted = !muted;
            // Recorders are numbered from 1 but channels from 0, so this is cell 12.
            fault(port, {{"fault", "mute"}, {"recorder", 2}, {"channel", 0}, {"on", muted}});
            fault(port, {{"fault", "flap"}, {"recorder", 2}, {"channel", 1}, {"seconds", 20}, {"times", 3}});
            fault(port, {{"fault", "restart"}, {"recorder", 1}, {"seconds", restartSeconds}});
            // The outage is waited out first, so the 10 s below start at the recorder's expected
            // return.
            QTest::qWait(restartSeconds * 1000);
            const std::vector<qint64> back = movingWithin(firstRecorder, backWithinMs);
            int missed = 0;
            for (int i : firstRecorder) {
                if (back[size_t(i)] < 0)
                    ++missed;
                else
                    slowestBackMs = std::max(slowestBackMs, int(back[size_t(i)]));
            }
            misses += missed;
            std::printf("  restart %d at %lld s: %d of %d cells moving within 10 s of the return\n", restarts,
                        static_cast<long long>(soak.elapsed() / 1000), firstRecorderCells - missed,
                        firstRecorderCells);
            std::fflush(stdout);
        }
        // Minute 1 coincides with the first restart, so its sample waits for that round to finish,
        // at least 6 s later by default.
        if (soak.elapsed() >= nextMinute * 60'000LL) {
            sample(nextMinute);
            ++nextMinute;
        }
        QTest::qWait(200);
    }
    // An odd number of restarts, such as 15, leaves the channel muted, and it could not recover
    // below.
    fault(port, {{"fault", "mute"}, {"recorder", 2}, {"channel", 0}, {"on", false}});
    const std::vector<qint64> mutedBack = movingWithin({mutedCell, flappingCell}, 40'000);
    sample(minutes);

    // Points into samples, so nothing may be appended from here on.
    const Sample* fifth = nullptr;
    for (const Sample& s : samples)
        if (s.minute == std::min(5, minutes))
            fifth = &s;
    const Sample& last = samples.back();
    std::printf("  restarts: %d; cells not moving within 10 s of their recorder's return: %d   (goal 0)\n",
                restarts, misses);
    std::printf("  slowest return to moving pictures: %d ms after the recorder came back\n", slowestBackMs);
    std::printf("  muted and flapping cells moving again after the faults ended: %s, %s\n",
                mutedBack[size_t(mutedCell)] >= 0 ? "yes" : "no",
                mutedBack[size_t(flappingCell)] >= 0 ? "yes" : "no");
    if (fifth)
        std::printf(
            "  resident memory: %.0f MB at minute %d, %.0f MB at the end (%+.1f %%)   (goal within 5 %%)\n",
            fifth->rss, fifth->minute, last.rss, (last.rss - fifth->rss) / fifth->rss * 100);
    std::printf("  descriptors: %d at the start, %d at the end; threads: %d at the start, %d at the end\n",
                samples.front().fds, last.fds, samples.front().threads, last.threads);
    std::printf("  longest event-loop stall: %lld ms   (goal at most 200 ms)\n",
                static_cast<long long>(stalls.longest()));
    std::fflush(stdout);
    return 0;
}
