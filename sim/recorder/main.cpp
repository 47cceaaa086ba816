// kalvor-recsim: recorders on loopback speaking the recorder protocol, for the
// stand-in network library, the demo and the tests.

#include "footage_clip.h"
#include "recorder_server.h"
#include "stream_encoder.h"

extern "C" {
#include <libavutil/log.h>
}

#include <chrono>
#include <csignal>
#include <cstring>
#include <iostream>
#include <pthread.h>
#include <string>
#include <utility>
#include <vector>

namespace {

void usage() {
    std::cerr << "usage: kalvor-recsim --port N --seed FILE [--host 127.0.0.1]\n"
                 "                     [--main-size 1280x720] [--main-fps 25] [--sub-size 704x576] "
                 "[--sub-fps 15]\n"
                 "                     [--footage RECORDER:CHANNEL=FILE]... [--cache DIR] "
                 "[--footage-seconds 120]\n";
}

// The trailing %c catches leftover text: "1280x720" converts two items and passes, "1280x720p"
// converts three and is refused. The format is written only after both checks, so a refused text
// leaves it untouched.
bool parseSize(const std::string& text, recsim::LiveFormat& format) {
    int w = 0, h = 0;
    char extra = 0;
    if (std::sscanf(text.c_str(), "%dx%d%c", &w, &h, &extra) != 2)
        return false;
    if (!recsim::isEncodableSize(w, h))
        return false;
    format.width = w;
    format.height = h;
    return true;
}

bool parseFps(const std::string& text, recsim::LiveFormat& format) {
    char* end = nullptr;
    const long fps = std::strtol(text.c_str(), &end, 10);
    // strtol alone would read "25fps" as 25, so the end pointer must have moved and must stand on
    // the terminator. The lower bound also matters later, because the pacing of a stream divides
    // by this rate.
    if (end == text.c_str() || *end || fps < 1 || fps > 60)
        return false;
    format.fps = static_cast<int>(fps);
    return true;
}

// One --footage argument, kept aside until the seed is loaded, since only then can its recorder
// and channel be checked.
struct FootageOverride {
    int recorder = 0;
    int channel = 0; // 1-based, as in the seed
    std::string path;
};

bool parseFootage(const std::string& text, std::vector<FootageOverride>& out) {
    FootageOverride f;
    int consumed = 0;
    // %n stores the characters read so far without counting as a conversion, so `consumed` stays 0
    // when the '=' is missing. For "2:5=/a.mp4" it is 4 and the path starts there; the size
    // comparison refuses an empty path.
    if (std::sscanf(text.c_str(), "%d:%d=%n", &f.recorder, &f.channel, &consumed) != 2 || consumed == 0 ||
        static_cast<size_t>(consumed) >= text.size())
        return false;
    f.path = text.substr(static_cast<size_t>(consumed));
    out.push_back(std::move(f));
    return true;
}

// Prepares every footage channel's clips, or says on the first lines why a
// channel shows the scene instead.
void prepareFootage(std::vector<recsim::RecorderSeed>& recorders, const recsim::ServerOptions& options,
                    int maxSeconds, recsim::FootageLibrary& library) {
    for (recsim::RecorderSeed& r : recorders) {
        for (size_t i = 0; i < r.channels.size(); ++i) {
            recsim::ChannelSeed& c = r.channels[i];
            if (c.footage.empty())
                continue;
            // Size and rate come from the server options for each stream, while the codec comes
            // from the channel's seed and is the same for both.
            const auto format = [&](const recsim::LiveFormat& f) {
                return recsim::FootageFormat{f.width, f.height, f.fps, c.codec, maxSeconds};
            };
            const auto started = std::chrono::steady_clock::now();
            std::string error;
            bool preparedMain = false, preparedSub = false;
            // The sub clip is tried only after the main clip succeeded, so the message printed
            // below belongs to the call that failed.
            c.mainClip = library.clip(c.footage, format(options.main), &error, &preparedMain);
            if (c.mainClip)
                c.subClip = library.clip(c.footage, format(options.sub), &error, &preparedSub);
            const std::string where =
                "recorder " + std::to_string(r.id) + " channel " + std::to_string(i + 1);
            // A channel gets both clips or neither. A null subClip covers a failure of either one,
            // and a main clip already obtained is let go so that the two streams do not show
            // different things.
            if (!c.subClip) {
                c.mainClip = nullptr;
                std::cerr << "kalvor-recsim: footage " << c.footage << " for " << where << ": " << error
                          << "; it shows the scene instead" << std::endl;
                continue;
            }
            if (preparedMain || preparedSub) {
                const double seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
                std::cerr << "kalvor-recsim: prepared footage " << c.footage << " for " << where << " ("
                          << recsim::codecName(c.codec) << ", " << c.mainClip->pictures.size() << " + "
                          << c.subClip->pictures.size() << " pictures) in " << seconds << " s" << std::endl;
            }
        }
    }
}

} // namespace

// The order of the steps matters: command line, seed, footage overrides, footage preparation,
// signal mask, then the server, which takes over the finished seeds. Exit status 2 means a bad
// command line, 1 a failure while starting up.
int main(int argc, char** argv) {
    // libx264 reports every encoder's statistics at info level.
    av_log_set_level(AV_LOG_ERROR);
    std::string seedPath, host = "127.0.0.1";
    int port = -1;
    recsim::ServerOptions options;
    std::vector<FootageOverride> footage;
    std::string cacheDir = recsim::defaultFootageCacheDir();
    int footageSeconds = 120;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Each option takes a value, so a last argument without one ends here. A lone "--help"
        // prints the usage this way too.
        if (i + 1 >= argc) {
            usage();
            return 2;
        }
        const std::string value = argv[++i];
        bool ok = true;
        if (arg == "--port") {
            char* end = nullptr;
            const long p = std::strtol(value.c_str(), &end, 10);
            // Port 0 is allowed; by socket convention it lets the system choose, and the number
            // printed after the bind tells which port it became.
            ok = end != value.c_str() && !*end && p >= 0 && p <= 65535;
            port = static_cast<int>(p);
        } else if (arg == "--seed") {
            seedPath = value;
        } else if (arg == "--host") {
            host = value;
        } else if (arg == "--main-size") {
            ok = parseSize(value, options.main);
        } else if (arg == "--main-fps") {
            ok = parseFps(value, options.main);
        } else if (arg == "--sub-size") {
            ok = parseSize(value, options.sub);
        } else if (arg == "--sub-fps") {
            ok = parseFps(value, options.sub);
        } else if (arg == "--footage") {
            ok = parseFootage(value, footage);
        } else if (arg == "--footage-seconds") {
            char* end = nullptr;
            const long seconds = std::strtol(value.c_str(), &end, 10);
            ok = end != value.c_str() && !*end && seconds >= 1 && seconds <= 600;
            footageSeconds = static_cast<int>(seconds);
        } else if (arg == "--cache") {
            ok = !value.empty();
            cacheDir = value;
        } else {
            ok = false;
        }
        if (!ok) {
            std::cerr << "kalvor-recsim: bad " << arg << " " << value << '\n';
            usage();
            return 2;
        }
    }
    // The initial -1 tells a missing --port from an explicit 0.
    if (seedPath.empty() || port < 0) {
        usage();
        return 2;
    }

    std::vector<recsim::RecorderSeed> recorders;
    try {
        recorders = recsim::loadRecorders(seedPath);
    } catch (const std::exception& e) {
        std::cerr << "kalvor-recsim: " << e.what() << '\n';
        return 1;
    }
    // Applied after loading, so the command line wins over the seed's own footage, and before
    // prepareFootage(), which reads the field. If a channel is named twice, the last path stays.
    for (const FootageOverride& f : footage) {
        recsim::RecorderSeed* recorder = nullptr;
        for (recsim::RecorderSeed& r : recorders)
            if (r.id == f.recorder)
                recorder = &r;
        if (!recorder || f.channel < 1 || f.channel > static_cast<int>(recorder->channels.size())) {
            std::cerr << "kalvor-recsim: --footage " << f.recorder << ':' << f.channel
                      << ": the seed has no such recorder channel\n";
            return 2;
        }
        recorder->channels[static_cast<size_t>(f.channel - 1)].footage = f.path;
    }
    recsim::FootageLibrary library(cacheDir);
    prepareFootage(recorders, options, footageSeconds, library);

    // Blocked before any thread exists so every thread inherits the mask and
    // only the sigwait below ever sees the signals.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Writing to a connection the peer has closed then fails with EPIPE instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    // The seeds are moved into the server, so `recorders` must not be read after this.
    recsim::RecorderServer server(std::move(recorders), options);
    std::string error;
    const int bound = server.bind(host, port, &error);
    if (bound < 0) {
        std::cerr << "kalvor-recsim: " << error << '\n';
        return 1;
    }
    server.start();
    // endl flushes, so a parent process reading through a pipe gets the port at once. main()
    // prints nothing else on standard output; its messages go to standard error.
    std::cout << bound << std::endl;

    // The main thread keeps the program's name (what ps and pgrep show) and is
    // the one that waits for the signals.
    int received = 0;
    // A signal that arrived after the mask was set stays pending and is taken here, so a stop
    // request during startup is not lost.
    sigwait(&signals, &received);
    std::cerr << "kalvor-recsim: stopping on " << strsignal(received) << '\n';
    server.stop();
    return 0;
}
