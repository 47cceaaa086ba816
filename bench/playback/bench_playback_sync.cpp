// bench_playback_sync: how closely four cameras played back together keep to
// one recorded time on loopback, through the whole application: a
// PlaybackGroup of four cells, the server for the recorder connections
// (kalvor-vodsim), the bridge, the stand-in vendor libraries and kalvor-recsim
// (main stream 640x360 at 25/s unless told: the reading of the burned-in clock
// is known to work at that size).
//
// The four play at 4x for N minutes. Every second the pictures of all four
// are taken at eight moments a recorded eighth of a second apart, and the
// recorded time burned into each is read (on other threads, so the reading
// does not slow the pictures down):
//
//   apart       the largest offset between two cells in one second's readings;
//   from clock  the largest offset of a cell from the group's shared clock;
//   corrections how many times a cell was started anew to bring it back.
//
// Figures go into notes; nothing here passes or fails.
//
// Usage: bench_playback_sync [--minutes N] [--size WxH] [--fps N]

#include "clock_spread.h"
#include "common/playback_sims.h"
#include "core/providers/app_container.h"
#include "core/providers/cameras_provider.h"
#include "core/video/dahua_playback_controller.h"
#include "features/camera/camera_context.h"
#include "features/playback/playback_group.h"
#include "features/playback/playback_session.h"
#include "platform/platform_services.h"
#include "platform/window_routines.h"
#include "ui/window/qt_window_manager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFuture>
#include <QTest>
#include <QtConcurrent>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "bench_playback_sync: %s\n", message.c_str());
    std::exit(1);
}

template <typename Done> void waitFor(Done done, int ms, const char* what) {
    QElapsedTimer since;
    since.start();
    while (!done()) {
        if (since.elapsed() > ms)
            die(std::string("timed out: ") + what);
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
}

struct Worst {
    double apart = 0, fromClock = 0;
    int unread = 0, seconds = 0;
    void add(const ClockSpread& s) {
        apart = std::max(apart, s.betweenCells);
        fromClock = std::max(fromClock, s.fromClock);
        unread += s.unread;
        ++seconds;
    }
};

} // namespace

int main(int argc, char** argv) {
    int minutes = 10;
    QSize recorded(640, 360);
    int fps = 25;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--minutes")
            minutes = std::max(1, std::atoi(argv[i + 1]));
        else if (name == "--fps")
            fps = std::max(1, std::atoi(argv[i + 1]));
        else if (name == "--size" &&
                 std::sscanf(argv[i + 1], "%dx%d", &recorded.rwidth(), &recorded.rheight()) != 2)
            die("--size wants WxH");
    }
    const std::string size = std::to_string(recorded.width()) + "x" + std::to_string(recorded.height());

    // Settings and the session of this run stay in a folder of its own.
    PlaybackSims sims;
    if (const std::string failed =
            sims.start("bench-playback-sync", {"--main-size", size, "--main-fps", std::to_string(fps)});
        !failed.empty())
        die(failed);

    QApplication app(argc, argv);
    AppContainer container(registerPlatformServices(defaultPlatformRegistrations()));
    if (!PlaybackSims::signIn(container))
        die("sign-in failed");
    CamerasProvider& cameras = *container.camerasProvider();
    waitFor([&] { return cameras.state().kind == CamerasState::Kind::Data; }, 20000, "camera list");

    QWidget host;
    QtWindowManager window(&host);
    WindowRoutines routines(window);
    PlaybackGroup group(ScreenContext{container, routines}, CameraContext::fromContainer(container));
    group.setSelectedDate(QDate(2025, 3, 5));
    group.setStartTime(QTime(1, 0));
    group.setEndTime(QTime(1, 0).addSecs(60 * (4 * minutes + 5)));
    // Three channels of one recorder and one of the other, where granted.
    for (qint64 id : {101, 102, 103, 113})
        group.addCamera(id);
    for (const VODCamera& c : cameras.state().cameras)
        if (group.cellCount() < PlaybackGroup::maxCells)
            group.addCamera(c.id);
    if (group.cellCount() < PlaybackGroup::maxCells)
        die("the server grants fewer than four cameras");

    group.play();
    waitFor([&] { return group.isClockRunning(); }, 20000, "the first pictures");
    const QList<int> cells{0, 1, 2, 3};
    QElapsedTimer played;
    played.start();
    std::vector<QFuture<ClockSpread>> readings;
    const qint64 total = qint64(minutes) * 60'000;
    for (qint64 second = 1; second * 1000 <= total; ++second) {
        waitFor([&] { return played.elapsed() >= second * 1000; }, 5000, "the next second");
        std::vector<CellPictures> moments;
        for (int n = 0; n < 8; ++n) {
            if (n > 0)
                QTest::qWait(31); // an eighth of a recorded second at 4x
            CellPictures m;
            m.clock = group.position();
            for (int i : cells)
                m.pictures.push_back(group.cell(i).controller() ? group.cell(i).controller()->image()
                                                                : QImage());
            moments.push_back(std::move(m));
        }
        readings.push_back(QtConcurrent::run(
            [moments = std::move(moments), recorded] { return clockSpread(moments, recorded); }));
        if (second % 60 == 0)
            std::printf("  minute %lld: clock at %s, %d corrections so far\n", second / 60,
                        group.position().time().toString(QStringLiteral("HH:mm:ss")).toLatin1().constData(),
                        group.driftCorrections());
        std::fflush(stdout);
    }
    const int corrections = group.driftCorrections();
    group.stop();

    Worst worst;
    std::vector<double> aparts;
    for (QFuture<ClockSpread>& f : readings) {
        f.waitForFinished();
        worst.add(f.result());
        aparts.push_back(f.result().betweenCells);
    }
    std::sort(aparts.begin(), aparts.end());
    std::printf("four cells at 4x for %d min, main stream %s at %d/s, read every second:\n", minutes,
                size.c_str(), fps);
    std::printf("  apart       largest %.2f s, median %.2f s (recorded time between two cells)\n",
                worst.apart, aparts[aparts.size() / 2]);
    std::printf("  from clock  largest %.2f s\n", worst.fromClock);
    std::printf("  corrections %d\n", corrections);
    std::printf("  unread      %d of %d pictures\n", worst.unread, worst.seconds * 8 * 4);
    return 0;
}
