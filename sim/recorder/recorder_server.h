#pragma once

// kalvor-recsim's TCP server: sessions, live and recorded streams, PTZ and the
// fault switches, all on one port for every recorder of the seed.

#include "live_source.h"
#include "playback_range.h"
#include "ptz_head.h"
#include "recorder_seed.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace recsim {

struct ServerOptions {
    LiveFormat main{1280, 720, 25};
    LiveFormat sub{704, 576, 15};
};

class RecorderServer {
public:
    RecorderServer(std::vector<RecorderSeed> recorders, ServerOptions options);
    ~RecorderServer();

    RecorderServer(const RecorderServer&) = delete;
    RecorderServer& operator=(const RecorderServer&) = delete;

    // Returns the bound port, or -1 with `error` filled.
    int bind(const std::string& host, int port, std::string* error = nullptr);
    // Starts accepting on the bound socket.
    void start();
    // Closes every connection and joins every thread; idempotent.
    void stop();

    // What a CONTROL frame carries, answered as CONTROL_OK (true) or CONTROL_FAIL.
    bool control(const std::string& text, std::string& answer);

private:
    struct Channel;
    struct Recorder;
    struct Connection;
    struct Session;
    struct Stream;

    void acceptLoop();
    void housekeepingLoop();
    void serve(const std::shared_ptr<Connection>& connection);
    void serveControl(const std::shared_ptr<Connection>& connection, const std::vector<uint8_t>& login);
    void serveStream(const std::shared_ptr<Connection>& connection, bool live,
                     const std::vector<uint8_t>& open);
    void serveLive(Stream& stream, int streamType);
    // True when the range was told to its end (END sent), false when the stream broke off.
    bool servePlayback(Stream& stream, const PlaybackRange& range);
    void serveSimulatorControl(const std::shared_ptr<Connection>& connection,
                               const std::vector<uint8_t>& text);

    void endSession(uint64_t id);
    // These require _mutex.
    void closeStreamLocked(Stream& stream);
    void closeChannelStreamsLocked(Channel& channel);
    // Ends every session of the recorder with its connections, and hangs up
    // on its logins for `seconds`.
    void restartLocked(Recorder& recorder, int seconds);
    void wakeAllStreamsLocked();
    void closeConnection(Connection& connection);
    void reapFinished();
    nlohmann::json stats();
    Recorder* recorderById(int id);

    const ServerOptions _options;
    std::vector<std::unique_ptr<Recorder>> _recorders; // the list is fixed after construction
    std::atomic<int> _runningEncoders{0}; // atomic: each live source's thread counts itself in and out

    int _listenFd = -1;        // set by bind() before start(); then used by the accept thread and stop()
    std::thread _acceptThread; // start() and stop()
    std::thread _housekeepingThread; // start() and stop()

    std::mutex _mutex;
    std::condition_variable _stopped;                       // _mutex: wakes the housekeeper
    bool _stopping = false;                                 // _mutex
    std::list<std::shared_ptr<Connection>> _connections;    // _mutex
    std::map<uint64_t, std::shared_ptr<Session>> _sessions; // _mutex
    std::mt19937_64 _random;                                // _mutex
};

} // namespace recsim
