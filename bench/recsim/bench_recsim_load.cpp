// bench_recsim_load: starts kalvor-recsim with its default stream sizes, opens
// the sub streams of the application's first 16 cameras and the first one's
// main stream, reads and discards for a while and reports the simulator's CPU
// use as a share of one core. With footage the simulator encodes nothing
// while it serves, and that is what this measures.
//
// Usage: bench_recsim_load [--seconds N] [--recsim PROGRAM] [--seed FILE]
//                          [--footage PATH] [--codec h264|h265]

#include "common/bench_video.h"
#include "sim_process.h"

#include <wire.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "bench_recsim_load: %s\n", message.c_str());
    std::exit(1);
}

// utime + stime of a process, in clock ticks.
long long cpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may hold spaces; the fields that follow start after its ')'.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        die("cannot read /proc/" + std::to_string(pid) + "/stat");
    // Skips the ')' and the space after it, so the first word read is field 3. For "7 (a b) S 1
    // ..." that word is S. Searching for the last ')' keeps a name that itself holds one from
    // shifting the count.
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    // state is field 3; utime and stime are fields 14 and 15.
    for (int n = 3; n <= 15 && fields >> field; ++n) {
        if (n == 14)
            utime = std::stoll(field);
        else if (n == 15)
            stime = std::stoll(field);
    }
    return utime + stime;
}

// Opens a blocking TCP connection to the simulator on the loopback address, or ends the program.
// The caller owns the descriptor; main closes them after the report.
int connectTo(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        die("cannot connect to the simulator");
    return fd;
}

// Reads one frame and insists on its type, so a refusal or an answer out of order stops the run at
// that step. Callers that only need the confirmation drop the result.
wire::Frame expectFrame(int fd, wire::Type type) {
    wire::Frame f;
    if (!wire::readFrame(fd, f))
        die("the simulator hung up");
    if (f.type != type)
        die("expected frame type " + std::to_string(static_cast<int>(type)) + ", got " +
            std::to_string(static_cast<int>(f.type)));
    return f;
}

// Counts the pictures of one stream from its byte stream, whatever the chunking.
struct StreamCounter {
    int fd = -1;
    // Bytes received but not yet dropped. Those before `at` are already counted; those from `at`
    // on begin at a frame boundary.
    std::vector<uint8_t> pending;
    size_t at = 0;
    long long pictures = 0;
    long long bytes = 0;

    // A frame is a four-byte length, lowest byte first, then that many bytes, the first being the
    // type. E9 03 00 00 means 1001, so `at` moves on by 1005. A frame still incomplete stays in
    // pending until a later call brings the rest.
    void take(const uint8_t* data, size_t n) {
        bytes += static_cast<long long>(n);
        pending.insert(pending.end(), data, data + n);
        while (pending.size() - at >= 5) {
            const uint8_t* p = pending.data() + at;
            const uint32_t length = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
            if (pending.size() - at < 4 + static_cast<size_t>(length))
                break;
            pictures += p[4] == static_cast<uint8_t>(wire::Type::Block);
            at += 4 + length;
        }
        // Erasing moves the remaining bytes to the front, so it waits until nothing remains or
        // more than 1 MiB has been consumed.
        if (at > (1u << 20) || at == pending.size()) {
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
            at = 0;
        }
    }
};

// Reads the streams for the given span and counts as it goes. fds and streams share their index,
// which is how a ready descriptor finds its counter.
void readFor(std::vector<StreamCounter>& streams, Clock::duration span) {
    std::vector<pollfd> fds;
    for (const StreamCounter& s : streams)
        fds.push_back(pollfd{s.fd, POLLIN, 0});
    std::vector<uint8_t> buffer(256 * 1024);
    const auto end = Clock::now() + span;
    while (Clock::now() < end) {
        // The 100 ms limit lets the loop look at the clock even when no data comes. A timeout or
        // an interrupted call just tries again.
        if (poll(fds.data(), fds.size(), 100) <= 0)
            continue;
        for (size_t i = 0; i < fds.size(); ++i) {
            // Hang-ups and errors go on to recv as well, where they end the run; a lost stream
            // would otherwise lower the load unnoticed.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = recv(fds[i].fd, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                die("a stream closed during the run");
            streams[i].take(buffer.data(), static_cast<size_t>(n));
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    std::string program = KALVOR_RECSIM_BIN, seed = defaultSeedPath();
    int seconds = 20;
    BenchVideo video;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--seconds")
            seconds = std::max(1, std::atoi(argv[i + 1]));
        else if (arg == "--recsim")
            program = argv[i + 1];
        else if (arg == "--seed")
            seed = argv[i + 1];
        else
            video.takeOption(arg, argv[i + 1]);
    }
    // Sending on a connection the simulator has closed then fails with an error instead of killing
    // the benchmark.
    std::signal(SIGPIPE, SIG_IGN);

    // The cameras and the simulator get the same seed, so the logins and channels used below are
    // ones the simulator knows.
    const std::vector<BenchCamera> cameras = gridCameras(16, seed);
    std::vector<std::string> args{"--port", "0", "--seed", video.seed(seed)};
    for (std::string& option : video.recorderOptions(cameras))
        args.push_back(std::move(option));
    SimProcess sim;
    if (!sim.start(program, args, video.recorderStartMs()))
        die(sim.error());
    const int port = std::atoi(sim.firstLine().c_str());
    std::printf("kalvor-recsim pid %d on port %d\n", sim.pid(), port);
    std::fflush(stdout);

    // One session per recorder, as the client keeps.
    std::map<int, uint64_t> sessions;
    // Login connections stay open until the end of the run. Cameras that share a recorder share
    // its session: the first one logs in and the others are skipped.
    std::vector<int> controls;
    for (const BenchCamera& camera : cameras) {
        if (sessions.count(camera.recorder))
            continue;
        const int control = connectTo(port);
        wire::sendFrame(control, wire::Type::Login,
                        wire::Writer().text16(camera.user).text16(camera.password).take());
        const wire::Frame answer = expectFrame(control, wire::Type::LoginOk);
        wire::Reader login(answer.payload);
        login.u64(sessions[camera.recorder]);
        controls.push_back(control);
    }

    // The extra last entry is the main stream: with 16 cameras, index 16 opens the first camera
    // again with stream type 0, while 0 to 15 use type 1.
    std::vector<StreamCounter> streams(cameras.size() + 1);
    for (size_t i = 0; i < streams.size(); ++i) {
        const bool main = i == cameras.size();
        const BenchCamera& camera = main ? cameras.front() : cameras[i];
        streams[i].fd = connectTo(port);
        wire::sendFrame(streams[i].fd, wire::Type::OpenLive,
                        wire::Writer()
                            .u64(sessions[camera.recorder])
                            .u32(static_cast<uint32_t>(camera.channel - 1))
                            .i32(main ? 0 : 1)
                            .take());
        // These two frames are taken off before StreamCounter sees the connection, so its parsing
        // starts at a frame boundary and the header does not count as a picture.
        expectFrame(streams[i].fd, wire::Type::OpenOk);
        expectFrame(streams[i].fd, wire::Type::Block); // the header
    }

    // The encoders start with their viewers; let them settle first.
    readFor(streams, std::chrono::seconds(2));
    // Only the totals are cleared. pending and at must stay, since a frame may be half received at
    // this moment and losing its start would break the framing.
    for (StreamCounter& s : streams)
        s.pictures = s.bytes = 0;
    const long long ticks0 = cpuTicks(sim.pid());
    const auto t0 = Clock::now();
    readFor(streams, std::chrono::seconds(seconds));
    const long long ticks1 = cpuTicks(sim.pid());
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();

    // Ticks become seconds, then a share of the wall time. At 100 ticks a second, 300 ticks in 20
    // s are 3 s of CPU, 0.15 of a core, printed as 15.0 %.
    const double cpu =
        static_cast<double>(ticks1 - ticks0) / static_cast<double>(sysconf(_SC_CLK_TCK)) / wall;
    long long subPictures = 0, bytes = 0;
    // Stops before the last entry, so the main stream stays out of the sub stream rate; the byte
    // total below includes it.
    for (size_t i = 0; i < cameras.size(); ++i)
        subPictures += streams[i].pictures;
    for (const StreamCounter& s : streams)
        bytes += s.bytes;
    std::printf("kalvor-recsim, 16 sub streams (704x576@15) + 1 main stream (1280x720@25), %.1f s\n", wall);
    std::printf("  video: %s\n", video.description().c_str());
    std::printf("  delivered: sub %.1f pictures/s per stream, main %.1f pictures/s, %.2f Mbit/s in all\n",
                static_cast<double>(subPictures) / 16 / wall,
                static_cast<double>(streams.back().pictures) / wall,
                static_cast<double>(bytes) * 8 / wall / 1e6);
    std::printf("  simulator CPU: %.1f %% of one core\n", cpu * 100);

    for (const StreamCounter& s : streams)
        close(s.fd);
    for (const int control : controls)
        close(control);
    // A bad exit is only reported on stderr; the figures are already printed and the benchmark
    // still returns 0.
    if (sim.stop() != 0)
        std::fprintf(stderr, "bench_recsim_load: the simulator did not exit cleanly\n");
    return 0;
}
