// kalvor-recsim: recorders on loopback speaking the recorder protocol, for the
// stand-in network library, the demo and the tests.

#include "recorder_server.h"

extern "C" {
#include <libavutil/log.h>
}

#include <csignal>
#include <cstring>
#include <iostream>
#include <pthread.h>
#include <string>

namespace {

void usage() {
    std::cerr << "usage: kalvor-recsim --port N --seed FILE [--host 127.0.0.1]\n"
                 "                     [--main-size 1280x720] [--main-fps 25] [--sub-size 704x576] "
                 "[--sub-fps 15]\n";
}

bool parseSize(const std::string& text, recsim::LiveFormat& format) {
    int w = 0, h = 0;
    char extra = 0;
    if (std::sscanf(text.c_str(), "%dx%d%c", &w, &h, &extra) != 2)
        return false;
    // H.264 4:2:0 wants even sizes; the bounds keep a typo from eating the machine.
    if (w < 16 || h < 16 || w > 3840 || h > 2160 || w % 2 || h % 2)
        return false;
    format.width = w;
    format.height = h;
    return true;
}

bool parseFps(const std::string& text, recsim::LiveFormat& format) {
    char* end = nullptr;
    const long fps = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end || fps < 1 || fps > 60)
        return false;
    format.fps = static_cast<int>(fps);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // libx264 reports every encoder's statistics at info level.
    av_log_set_level(AV_LOG_ERROR);
    std::string seedPath, host = "127.0.0.1";
    int port = -1;
    recsim::ServerOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) {
            usage();
            return 2;
        }
        const std::string value = argv[++i];
        bool ok = true;
        if (arg == "--port") {
            char* end = nullptr;
            const long p = std::strtol(value.c_str(), &end, 10);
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
        } else {
            ok = false;
        }
        if (!ok) {
            std::cerr << "kalvor-recsim: bad " << arg << " " << value << '\n';
            usage();
            return 2;
        }
    }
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

    // Blocked before any thread exists so every thread inherits the mask and
    // only the sigwait below ever sees the signals.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    recsim::RecorderServer server(std::move(recorders), options);
    std::string error;
    const int bound = server.bind(host, port, &error);
    if (bound < 0) {
        std::cerr << "kalvor-recsim: " << error << '\n';
        return 1;
    }
    server.start();
    std::cout << bound << std::endl;

    // The main thread keeps the program's name (what ps and pgrep show) and is
    // the one that waits for the signals.
    int received = 0;
    sigwait(&signals, &received);
    std::cerr << "kalvor-recsim: stopping on " << strsignal(received) << '\n';
    server.stop();
    return 0;
}
