// kalvor-vodsim: the VOD server's mobile API on loopback, for the demo and the tests.

#include "installer_signing.h"
#include "password.h"
#include "seed.h"
#include "vod_server.h"

#include <sodium.h>

extern "C" {
#include <libavutil/log.h>
}

#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <pthread.h>
#include <thread>

namespace {

void usage() {
    std::cerr << "usage: kalvor-vodsim --seed FILE --data-dir DIR [--port N] [--host ADDR]\n"
                 "                     [--recorder HOST:PORT] [--access-ttl SECONDS]\n"
                 "                     [--installer-key FILE] [--tls-port N] [--app-version FILE]\n"
                 "       kalvor-vodsim --hash-password   (reads a password on stdin, prints its hash)\n";
}

// The build puts the test installer key beside the executable.
std::string besideExecutable(const char* argv0, const std::string& name) {
    // With an error_code, read_symlink reports failure through ec instead of throwing. The
    // fallback, argv0, may have no directory part, and then the result is a bare name resolved
    // against the current directory.
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        self = argv0;
    return (self.parent_path() / name).string();
}

} // namespace

// Exit status 2 means a command line that cannot be used, 1 a failure while starting or serving,
// and 0 a normal stop or a printed hash.
int main(int argc, char** argv) {
    // Must come before any other libsodium use, including the hashing that the option loop may do.
    // A negative result is the only failure: 1 just means it was already initialised.
    if (sodium_init() < 0) {
        std::cerr << "kalvor-vodsim: libsodium failed to start\n";
        return 1;
    }
    // libx264 chats on stderr at info level for every export.
    av_log_set_level(AV_LOG_ERROR);
    std::string seedPath, dataDir, host = "127.0.0.1", recorder, appVersionPath;
    std::string installerKeyPath = besideExecutable(argv[0], "vodsim-installer-key.txt");
    int port = 0, tlsPort = 0;
    vodsim::ServerOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the argument after the current option and moves the loop's own i onto it, so the
        // next ++i lands on the following option. With "--port 8080" at i = 1 it returns argv[2]
        // and the loop goes on at 3. An option that comes last without its value ends the program
        // with 2.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--seed")
            seedPath = value();
        else if (arg == "--data-dir")
            dataDir = value();
        else if (arg == "--port")
            port = std::atoi(value().c_str());
        else if (arg == "--tls-port")
            tlsPort = std::atoi(value().c_str());
        else if (arg == "--installer-key")
            installerKeyPath = value();
        else if (arg == "--host")
            host = value();
        else if (arg == "--recorder")
            recorder = value();
        else if (arg == "--app-version")
            appVersionPath = value();
        else if (arg == "--access-ttl")
            options.accessTtl = std::chrono::seconds(std::atoll(value().c_str()));
        else if (arg == "--hash-password") {
            // Answers at once, so neither the seed nor the data directory is needed here. getline
            // drops the newline, which therefore never becomes part of the hashed password.
            std::string password;
            std::getline(std::cin, password);
            std::cout << vodsim::hashPassword(password) << '\n';
            return 0;
        } else {
            usage();
            return 2;
        }
    }
    // Checked after the loop so that the options may come in any order.
    if (seedPath.empty() || dataDir.empty()) {
        usage();
        return 2;
    }

    vodsim::Seed seed;
    // Order matters: the seed is loaded whole first, then the command line's app version and
    // recorder address replace what it holds.
    try {
        seed = vodsim::loadSeed(seedPath);
        if (!appVersionPath.empty())
            seed.appVersion = vodsim::loadAppVersion(appVersionPath);
        if (!recorder.empty()) {
            const auto colon = recorder.rfind(':');
            if (colon == std::string::npos)
                throw std::runtime_error("--recorder wants HOST:PORT");
            vodsim::overrideRecorders(seed, recorder.substr(0, colon),
                                      std::atoi(recorder.c_str() + colon + 1));
        }
    } catch (const std::exception& e) {
        std::cerr << "kalvor-vodsim: " << e.what() << '\n';
        return 1;
    }
    try {
        options.installerKey = signing::readKeyFile(installerKeyPath);
    } catch (const std::runtime_error& e) {
        std::cerr << "kalvor-vodsim: installer key: " << e.what() << '\n';
        return 1;
    }

    // A client that hangs up in the middle of a body (an updater refusing an
    // oversized answer) must not end the simulator: the write fails instead.
    std::signal(SIGPIPE, SIG_IGN);
    // Signals go to one thread that stops the server; every other thread
    // (the HTTP pool, the export worker) inherits the blocked mask.
    sigset_t signals;
    // The set is uninitialised until sigemptyset, so this has to precede the sigaddset calls. A
    // thread copies its creator's mask when it starts, so the blocking must also be done before
    // the server is constructed.
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    options.dataDir = dataDir;
    std::unique_ptr<vodsim::VodServer> server;
    try {
        server = std::make_unique<vodsim::VodServer>(std::move(seed), options);
    } catch (const std::exception& e) {
        std::cerr << "kalvor-vodsim: " << e.what() << '\n';
        return 1;
    }
    if (!server->bind(host, port, tlsPort)) {
        std::cerr << "kalvor-vodsim: cannot listen on " << host << ":" << port << " and TLS port " << tlsPort
                  << '\n';
        return 1;
    }
    // Printed only once bind() has succeeded, with the port the server reports rather than the
    // option, whose default is 0. endl flushes, so a parent process reading through a pipe gets
    // the address right away.
    std::cout << "http://" << host << ":" << server->port() << std::endl;

    // Uses signals and server by reference, so it must be joined before either goes out of scope.
    // sigwait relies on both signals being blocked already. The thread name has 14 characters;
    // Linux accepts at most 15.
    std::thread signalWaiter([&] {
        pthread_setname_np(pthread_self(), "vodsim-signals");
        int received = 0;
        sigwait(&signals, &received);
        std::cerr << "kalvor-vodsim: stopping on " << strsignal(received) << '\n';
        server->stop();
    });
    const bool served = server->listen();
    // listen() also returns when the socket fails; wake the waiter in that case.
    pthread_kill(signalWaiter.native_handle(), SIGTERM);
    // After a failed listen() the waiter still runs through stop() before it ends, so the server
    // outlives that call.
    signalWaiter.join();
    return served ? 0 : 1;
}
