/*
 * Serves the recorders' wire protocol over TCP with one thread per connection, one that accepts
 * and one for timed housekeeping. A connection's first frame decides its role: a login opens a
 * session, an open request starts a live or playback stream inside a session named by its id, and
 * a control frame carries one JSON command for the simulator. Streams are listed in their session
 * under _mutex, so a logout, a restart, a fault or stop() can find and end them. Where locks nest,
 * _mutex comes first and a stream's mutex last. Call bind(), then start(); stop() joins the
 * threads before the shared state goes away.
 */
#include "recorder_server.h"

#include "civil_time.h"
#include "stream_encoder.h"

#include <wire.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <iostream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <system_error>
#include <unistd.h>

namespace recsim {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// The network library's last-error codes the recorder answers with.
constexpr int32_t errBadCredentials = 100;
// Answers an open request whose session id is not in the table, be it made up, logged out or
// dropped by a restart, and open requests that arrive while the server is stopping.
constexpr int32_t errUnknownSession = 103;
// Sent while the channel's refuseStream switch is on. The argument checks come first, so a bad
// channel number still gets errBadArgument.
constexpr int32_t errStreamRefused = 104;
// Covers a channel index past the end, a live stream type outside 0..3 and a playback range that
// makePlaybackRange() turns down.
constexpr int32_t errBadArgument = 106;

// Kept small so a client that stops reading is noticed within a couple of
// pictures: live viewers then drop to the next key frame instead of piling up
// seconds of stale video in the kernel, and a paused playback stops close to
// where the client is.
constexpr int streamSendBuffer = 64 * 1024;

// Linux refuses thread names longer than 15 characters and then keeps the old one.
// "recsim-playback" is exactly 15, so a new name must not be longer.
void nameThread(const char* name) {
    pthread_setname_np(pthread_self(), name);
}

bool sendMessage(int fd, wire::Type type, const std::vector<uint8_t>& payload = {}) {
    return wire::sendFrame(fd, type, payload);
}

bool sendCode(int fd, wire::Type type, int32_t code) {
    return sendMessage(fd, type, wire::Writer().i32(code).take());
}

// The whole IPv4 block that starts with 127 counts as loopback. If the peer's address cannot be
// read, for instance because it has already gone, the answer is false, as it is for any family
// other than IPv4 and IPv6.
bool isLoopbackPeer(int fd) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        return false;
    if (peer.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&peer);
        // In host byte order the first number of the dotted form is the top byte, so the shift by
        // 24 leaves just that number.
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    if (peer.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&peer);
        if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr))
            return true;
        // An IPv6 socket that also accepts IPv4 clients reports them as mapped addresses: bytes 12
        // to 15 hold the IPv4 address, so byte 12 is its first number.
        return IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr) && in6->sin6_addr.s6_addr[12] == 127;
    }
    return false;
}

// Types 0 and 2 mean the main stream, 1 and 3 the sub stream; serveStream() refuses other values
// before asking. It and serveLive() share this rule so that the queue limit is computed from the
// source the viewer then subscribes to.
bool isMainStream(int32_t streamType) {
    return streamType == 0 || streamType == 2;
}

// A control command's number: get<int>() would take 1.5 for 1 and convert a
// number out of range with undefined behaviour.
int wholeNumber(const nlohmann::json& command, const char* key) {
    // A missing key makes at() throw, which control() turns into its error answer.
    const nlohmann::json& value = command.at(key);
    // The unsigned case has to be tested first: is_number_integer() is also true for unsigned
    // values, and reading 2^64-1 as int64_t would give -1 and pass the range test. As written, -5
    // passes, while 3000000000, 1.5 and "3" fail.
    const bool fits =
        value.is_number_unsigned()
            ? value.get<uint64_t>() <= uint64_t{INT_MAX}
            : value.is_number_integer() && value.get<int64_t>() >= INT_MIN && value.get<int64_t>() <= INT_MAX;
    if (!fits)
        throw std::invalid_argument(std::string("\"") + key + "\" must be a whole number of 32 bits");
    return static_cast<int>(value.get<int64_t>());
}

} // namespace

// ---------------------------------------------------------------------------
// State

struct RecorderServer::Channel {
    // Both sources refer to the same head, so steering moves the main and the sub picture
    // together, and both count in the server's one encoder counter. head must stay declared before
    // main and sub: it is then built before them and destroyed after them. A null clip makes a
    // source render the scene.
    Channel(int index, const ChannelSeed& seed, const ServerOptions& options, std::atomic<int>& encoders)
        : index(index)
        , name(seed.name)
        , ptz(seed.ptz)
        , recordedFootage(seed.mainClip)
        , main(seed.name, index + 1, true, withCodec(options.main, seed.codec), head, encoders, seed.mainClip)
        , sub(seed.name, index + 1, false, withCodec(options.sub, seed.codec), head, encoders, seed.subClip) {
    }

    // The codec belongs to the camera, size and rate to the server's options. The format is taken
    // by value, so the options stay as they are for the next channel.
    static LiveFormat withCodec(LiveFormat format, VideoCodec codec) {
        format.codec = codec;
        return format;
    }

    // Sources and rendered pictures number channels from 1, hence the index + 1 wherever they are
    // given it.
    const int index; // zero-based, as on the wire
    const std::string name;
    // When false, PTZ commands for the channel are answered with a failure and do not reach the
    // head.
    const bool ptz;
    // Recorded video of a footage channel is its main stream's clip.
    const FootageClipPtr recordedFootage;
    PtzHead head; // locks itself: steered by control threads, read by live sources and queries
    // Fault switches: read by stream threads without the server lock, which
    // is why they are atomics; changes are followed by a wake of every stream.
    std::atomic<bool> refuseStream{false};
    // Ends a playback with a failure code after its first second of pictures. It is looked at just
    // once per playback, so switching it on later leaves those already past that second alone.
    std::atomic<bool> playbackError{false};
    // Holds back the confirmation of new streams as well as the next picture of running ones.
    std::atomic<bool> stall{false};
    // Unlike a stall, lets the open confirmation and the header block through and holds back the
    // pictures.
    std::atomic<bool> mute{false};
    // 0 switches it off. The housekeeper applies it to running streams too: one that is already
    // older than a newly set value is closed at the next pass.
    std::atomic<int> closeAfterSeconds{0};
    // Flapping: the housekeeper drops the channel's streams every
    // flapEverySeconds, flapsLeft more times, the next one at nextFlap.
    int flapEverySeconds = 0;     // _mutex
    // 0 means that the channel is not flapping; the other two fields then have no effect.
    int flapsLeft = 0;            // _mutex
    Clock::time_point nextFlap{}; // _mutex
    LiveSource main;              // locks itself
    LiveSource sub;               // locks itself
};

// One simulated recorder. Recorders and their channels stay where they are after construction,
// which is why other threads may keep plain pointers and references to them without a lock.
struct RecorderServer::Recorder {
    RecorderSeed seed;                              // immutable
    std::atomic<bool> refuseLogin{false};           // atomic: set by simulator control, read by logins
    Clock::time_point restartedUntil{};             // _mutex: logins are hung up on until then
    std::vector<std::unique_ptr<Channel>> channels; // fixed after construction
};

// One accepted client, shared by the server's list, the thread that serves it and, after a login
// or an open request, the session or stream built on it.
struct RecorderServer::Connection {
    int fd = -1;                       // immutable; closed by its own thread through closeConnection()
    bool fdClosed = false;             // _mutex: others may shutdown() the fd only while it is open
    std::thread thread;                // _mutex: joined by the housekeeper or stop()
    std::atomic<bool> finished{false}; // set by the connection's own thread as its last act
};

// Lives in _sessions from the login until the control connection ends or a restart removes it.
// Streams refer to it by id and look it up again when they finish, so it may be erased while they
// are still winding down.
struct RecorderServer::Session {
    uint64_t id = 0;                     // immutable
    Recorder* recorder = nullptr;        // immutable
    std::shared_ptr<Connection> control; // immutable; a restart shuts it down
    // Not owned: each Stream belongs to the serveStream() call that runs it, so a pointer taken
    // from here may be used only while _mutex is held.
    std::vector<Stream*> streams;        // _mutex; each stream deregisters itself before it goes
};

// One live or playback stream, met by several threads: its connection's thread sends, a reader
// thread takes the client's pauses and speeds, the server ends or wakes it, and for a live one the
// source delivers into it. They meet in the fields under `mutex` and signal through `changed`.
struct RecorderServer::Stream final : LiveViewer {
    Stream(std::shared_ptr<Connection> connection, Recorder& recorder, Channel& channel, bool live,
           size_t queueLimit)
        : connection(std::move(connection))
        , recorder(recorder)
        , channel(channel)
        , live(live)
        , queue(queueLimit) {}

    // Only queues the frame; serveLive() does the sending on the connection's own thread. A
    // dropped packet wakes nobody, since it leaves nothing new to send.
    void deliver(const SharedFrame& frame, FrameKind kind) override {
        std::lock_guard lock(mutex);
        if (queue.push(frame, kind))
            changed.notify_all();
    }

    // Fault switches change without this mutex, so a waiter could read the old value and fall
    // asleep just after the notice went out. Taking the mutex first closes that gap: the waiter
    // either has yet to test and sees the new value, or is already asleep and gets the notice.
    void wake() {
        std::lock_guard lock(mutex);
        changed.notify_all();
    }

    // Requires `mutex`.
    bool over() const { return stopping || peerDone; }

    const std::shared_ptr<Connection> connection;
    Recorder& recorder;
    Channel& channel;
    const bool live;
    const Clock::time_point openedAt = Clock::now();

    std::mutex mutex;
    std::condition_variable changed; // mutex: any field below, a fault switch or a queued packet
    bool stopping = false;           // mutex: the server ends the stream
    bool peerDone = false;           // mutex: the client's side ended or sent a frame we cannot parse
    bool paused = false;             // mutex
    // Kept for stats(). servePlayback() does not pace itself by it: it sends as fast as the client
    // reads.
    int32_t speedPercent = 100;      // mutex
    // Filled by deliver() and emptied by serveLive(); a playback sends directly and leaves it
    // empty.
    LiveQueue queue;                 // mutex
};

RecorderServer::RecorderServer(std::vector<RecorderSeed> recorders, ServerOptions options)
    : _options(options)
    , _random(std::random_device{}()) {
    for (RecorderSeed& seed : recorders) {
        // The seed is moved into the recorder first, because the channels are built from the copy
        // there.
        auto recorder = std::make_unique<Recorder>();
        recorder->seed = std::move(seed);
        for (size_t i = 0; i < recorder->seed.channels.size(); ++i)
            recorder->channels.push_back(std::make_unique<Channel>(
                static_cast<int>(i), recorder->seed.channels[i], _options, _runningEncoders));
        _recorders.push_back(std::move(recorder));
    }
}

// stop() has to come first: it only shuts the listening socket down, and the accept thread uses
// _listenFd until it has been joined. Closing earlier could leave that thread accepting on a
// reused descriptor number.
RecorderServer::~RecorderServer() {
    stop();
    if (_listenFd >= 0)
        ::close(_listenFd);
}

// Needs no lock, as the list does not change after construction. Null for an unknown id; with
// duplicate ids the first recorder is found.
RecorderServer::Recorder* RecorderServer::recorderById(int id) {
    for (auto& r : _recorders)
        if (r->seed.id == id)
            return r.get();
    return nullptr;
}

// ---------------------------------------------------------------------------
// Listening, accepting, stopping

int RecorderServer::bind(const std::string& host, int port, std::string* error) {
    // The message is built before close(), which may overwrite errno. Setting _listenFd back to -1
    // keeps the destructor from closing the same number again.
    const auto fail = [&](const std::string& what) {
        if (error)
            *error = what + ": " + std::strerror(errno);
        if (_listenFd >= 0)
            ::close(_listenFd);
        _listenFd = -1;
        return -1;
    };
    // Port 0 is allowed: the system then picks a free port, and the getsockname() call below finds
    // out which one to return. errno is set by hand here because no system call has failed yet and
    // fail() prints it.
    if (port < 0 || port > 65535) {
        errno = EINVAL;
        return fail("port " + std::to_string(port));
    }
    sockaddr_storage address{};
    socklen_t length = 0;
    auto* in = reinterpret_cast<sockaddr_in*>(&address);
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
    // Host names are not looked up: inet_pton() takes numeric addresses and returns 1 on success
    // alone.
    if (inet_pton(AF_INET, host.c_str(), &in->sin_addr) == 1) {
        in->sin_family = AF_INET;
        in->sin_port = htons(static_cast<uint16_t>(port));
        length = sizeof *in;
    } else if (inet_pton(AF_INET6, host.c_str(), &in6->sin6_addr) == 1) {
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(static_cast<uint16_t>(port));
        length = sizeof *in6;
    } else {
        errno = EINVAL;
        return fail("host " + host + " is not a numeric address");
    }
    _listenFd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (_listenFd < 0)
        return fail("socket");
    const int one = 1;
    // Without this, starting again on the same port could fail while connections of the previous
    // run are still in TIME_WAIT.
    setsockopt(_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(_listenFd, reinterpret_cast<sockaddr*>(&address), length) != 0)
        return fail("bind " + host + ":" + std::to_string(port));
    if (::listen(_listenFd, SOMAXCONN) != 0)
        return fail("listen");
    // getsockname() takes the room available through this variable and returns the size used, so
    // it is set back to the full size first.
    length = sizeof address;
    if (getsockname(_listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return fail("getsockname");
    return ntohs(address.ss_family == AF_INET ? in->sin_port : in6->sin6_port);
}

// Needs a successful bind() before it: without a listening socket accept4() fails and the accept
// loop returns at once.
void RecorderServer::start() {
    _acceptThread = std::thread(&RecorderServer::acceptLoop, this);
    _housekeepingThread = std::thread(&RecorderServer::housekeepingLoop, this);
}

// The order matters. The accept and housekeeping threads are joined first, so that nobody adds
// connections or reaps them any more; then streams and sockets are shut down, which unblocks the
// connection threads; then those are joined. A repeated call returns at once.
void RecorderServer::stop() {
    {
        std::lock_guard lock(_mutex);
        if (_stopping)
            return;
        _stopping = true;
        _stopped.notify_all();
    }
    // Wakes accept(); on Linux a shut-down listening socket fails with EINVAL.
    if (_listenFd >= 0)
        ::shutdown(_listenFd, SHUT_RDWR);
    if (_acceptThread.joinable())
        _acceptThread.join();
    if (_housekeepingThread.joinable())
        _housekeepingThread.join();

    // The joins below work on a copy without the lock: each connection thread takes _mutex in
    // closeConnection() before it ends, so waiting for it with _mutex held would hang.
    std::list<std::shared_ptr<Connection>> connections;
    {
        std::lock_guard lock(_mutex);
        for (auto& [id, session] : _sessions)
            for (Stream* s : session->streams)
                closeStreamLocked(*s);
        for (auto& c : _connections)
            if (!c->fdClosed)
                ::shutdown(c->fd, SHUT_RDWR);
        // No new connection can arrive now, so the list only shrinks from here.
        connections = _connections;
    }
    for (auto& c : connections)
        if (c->thread.joinable())
            c->thread.join();
    std::lock_guard lock(_mutex);
    _connections.clear();
}

void RecorderServer::acceptLoop() {
    nameThread("recsim-accept");
    while (true) {
        const int fd = ::accept4(_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Neither error concerns the listening socket: one is a signal, the other a client
            // that hung up before it was accepted.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors under a connection storm: wait for some
                // connections to end rather than spin or stop listening.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            return; // the socket was shut down by stop(), or failed for good
        }
        // Held until the connection is in the list. Even a very short-lived connection thread
        // needs this lock in closeConnection(), so it cannot mark itself finished before its
        // handle is stored and listed.
        std::lock_guard lock(_mutex);
        if (_stopping) {
            ::close(fd);
            return;
        }
        auto connection = std::make_shared<Connection>();
        connection->fd = fd;
        try {
            connection->thread = std::thread([this, connection] { serve(connection); });
        } catch (const std::system_error&) {
            ::close(fd); // too many threads: this client is turned away, the server stays up
            continue;
        }
        _connections.push_back(std::move(connection));
    }
}

// Makes a pass about every 50 ms, which is also how exactly the close_after and flap faults are
// timed.
void RecorderServer::housekeepingLoop() {
    nameThread("recsim-house");
    std::unique_lock lock(_mutex);
    while (!_stopping) {
        // Waiting on the condition variable instead of sleeping lets stop() end the loop at once.
        // An early wake does no harm, since what is due is decided by the clock.
        _stopped.wait_for(lock, std::chrono::milliseconds(50));
        if (_stopping)
            break;
        const auto now = Clock::now();
        for (auto& [id, session] : _sessions) {
            for (Stream* s : session->streams) {
                // A closed stream stays listed until its own thread removes it, so it may come by
                // here again; closeStreamLocked() ignores the repeat.
                const int seconds = s->channel.closeAfterSeconds.load();
                if (seconds > 0 && now - s->openedAt >= std::chrono::seconds(seconds))
                    closeStreamLocked(*s);
            }
        }
        for (auto& r : _recorders) {
            for (auto& c : r->channels) {
                if (c->flapsLeft == 0 || now < c->nextFlap)
                    continue;
                // A drop with no stream open still counts: the fault ends on time.
                --c->flapsLeft;
                // Counts on from the planned time rather than from now, so late passes do not add
                // up: 3 drops every 5 s fall due 5, 10 and 15 s after the command.
                c->nextFlap += std::chrono::seconds(c->flapEverySeconds);
                closeChannelStreamsLocked(*c);
            }
        }
        // reapFinished() locks _mutex itself, and a std::mutex must not be locked twice by the
        // same thread.
        lock.unlock();
        reapFinished();
        lock.lock();
    }
}

// Without this, ended connections would keep their thread handles and list entries until stop().
// The housekeeper runs it and stop() joins the housekeeper before touching the list, so no thread
// is joined twice.
void RecorderServer::reapFinished() {
    std::vector<std::shared_ptr<Connection>> finished;
    {
        std::lock_guard lock(_mutex);
        for (auto it = _connections.begin(); it != _connections.end();) {
            if ((*it)->finished) {
                finished.push_back(std::move(*it));
                it = _connections.erase(it);
            } else {
                ++it;
            }
        }
    }
    // `finished` is the thread's last store, so these joins return at once.
    for (auto& c : finished)
        c->thread.join();
}

// The close and the flag change under one lock. Whoever holds _mutex and sees fdClosed false can
// therefore shut the descriptor down and be sure that its number has not been reused for another
// client.
void RecorderServer::closeConnection(Connection& connection) {
    std::lock_guard lock(_mutex);
    if (!connection.fdClosed) {
        ::close(connection.fd);
        connection.fdClosed = true;
    }
}

// Requires _mutex, which guards fdClosed and keeps the stream from being destroyed. It only asks
// the stream to end: the stream's own thread takes it off the session's list later, which is why
// callers may loop over that list while calling this.
void RecorderServer::closeStreamLocked(Stream& stream) {
    {
        std::lock_guard lock(stream.mutex);
        if (stream.stopping)
            return;
        stream.stopping = true;
        stream.changed.notify_all();
    }
    // Unblocks a send() into a client that stopped reading, and the stream's reader.
    if (!stream.connection->fdClosed)
        ::shutdown(stream.connection->fd, SHUT_RDWR);
}

// Requires _mutex. A channel keeps no list of its streams, so all sessions are searched; comparing
// addresses is enough because channels stay in place.
void RecorderServer::closeChannelStreamsLocked(Channel& channel) {
    for (auto& [id, session] : _sessions)
        for (Stream* s : session->streams)
            if (&s->channel == &channel)
                closeStreamLocked(*s);
}

// Requires _mutex. Cuts off all of the recorder's sessions and has logins hung up on until the
// time is over; with 0 seconds clients lose their connections but may log in again at once.
void RecorderServer::restartLocked(Recorder& recorder, int seconds) {
    recorder.restartedUntil = Clock::now() + std::chrono::seconds(seconds);
    for (auto it = _sessions.begin(); it != _sessions.end();) {
        Session& session = *it->second;
        if (session.recorder != &recorder) {
            ++it;
            continue;
        }
        for (Stream* s : session.streams)
            closeStreamLocked(*s);
        // The control connection's thread sees its end and finds the session gone.
        if (!session.control->fdClosed)
            ::shutdown(session.control->fd, SHUT_RDWR);
        // Erasing here makes the old id invalid before the lock is released, so a stream opened
        // with it next gets errUnknownSession.
        it = _sessions.erase(it);
    }
}

// Requires _mutex. Call it after changing a fault switch: a stream that sleeps through a stall
// tests the switch again only when it is woken.
void RecorderServer::wakeAllStreamsLocked() {
    for (auto& [id, session] : _sessions)
        for (Stream* s : session->streams)
            s->wake();
}

// Asks the session's streams to end but does not wait for them. After a restart the session is
// already gone, and there is nothing left to do.
void RecorderServer::endSession(uint64_t id) {
    std::lock_guard lock(_mutex);
    const auto it = _sessions.find(id);
    if (it == _sessions.end())
        return;
    for (Stream* s : it->second->streams)
        closeStreamLocked(*s);
    _sessions.erase(it);
}

// ---------------------------------------------------------------------------
// Connections

void RecorderServer::serve(const std::shared_ptr<Connection>& connection) {
    nameThread("recsim-conn");
    // A connection that never says what it is would hold its thread until
    // shutdown; after the first frame, silence is normal (an idle session).
    const timeval firstFrameTimeout{30, 0}, noTimeout{0, 0};
    setsockopt(connection->fd, SOL_SOCKET, SO_RCVTIMEO, &firstFrameTimeout, sizeof firstFrameTimeout);
    wire::Frame first;
    const bool spoke = wire::readFrame(connection->fd, first);
    setsockopt(connection->fd, SOL_SOCKET, SO_RCVTIMEO, &noTimeout, sizeof noTimeout);
    if (spoke) {
        switch (first.type) {
        case wire::Type::Login:
            serveControl(connection, first.payload);
            break;
        case wire::Type::OpenLive:
            serveStream(connection, true, first.payload);
            break;
        case wire::Type::OpenPlayback:
            serveStream(connection, false, first.payload);
            break;
        case wire::Type::Control:
            serveSimulatorControl(connection, first.payload);
            break;
        default:
            break; // not a way to start a conversation: hang up
        }
    }
    closeConnection(*connection);
    // Must stay behind closeConnection(): once this is set, the housekeeper drops the connection
    // from the list and joins the thread, expecting no more work from it.
    connection->finished = true;
}

// Runs a session from login to end. A malformed login or a restarting recorder gets no answer,
// just a hang-up. After that, frames are answered one at a time until the client leaves, sends
// something unexpected or is shut down; endSession() then takes the session's streams down as
// well.
void RecorderServer::serveControl(const std::shared_ptr<Connection>& connection,
                                  const std::vector<uint8_t>& login) {
    nameThread("recsim-control");
    const int fd = connection->fd;
    wire::Reader reader(login);
    std::string user, password;
    if (!reader.text16(user) || !reader.text16(password))
        return;

    Recorder* recorder = nullptr;
    // All recorders share one port, so the user name and password pick the recorder. If two have
    // the same pair, the later one in the seed is taken.
    for (auto& r : _recorders)
        if (r->seed.username == user && r->seed.password == password)
            recorder = r.get();
    // The refuse_login fault looks to the client exactly like a wrong password.
    if (!recorder || recorder->refuseLogin) {
        sendCode(fd, wire::Type::LoginFail, errBadCredentials);
        return;
    }

    auto session = std::make_shared<Session>();
    session->recorder = recorder;
    session->control = connection;
    {
        std::lock_guard lock(_mutex);
        // A restarting recorder is not there to answer: the connection just ends.
        if (_stopping || Clock::now() < recorder->restartedUntil)
            return;
        // Draws again while the id is 0 or taken. The restart check, the draw and the insertion
        // share one hold of _mutex, so two logins cannot get the same id and a restart cannot slip
        // in between and miss this session.
        do
            session->id = _random();
        while (session->id == 0 || _sessions.count(session->id));
        _sessions[session->id] = session;
    }
    const uint64_t id = session->id;
    const auto channelCount = static_cast<uint32_t>(recorder->channels.size());
    // Answers are small and awaited one by one; none should wait for an ACK.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    bool open = sendMessage(fd, wire::Type::LoginOk, wire::Writer().u64(id).u32(channelCount).take());
    wire::Frame frame;
    while (open && wire::readFrame(fd, frame)) {
        if (frame.type == wire::Type::Ping) {
            open = sendMessage(fd, wire::Type::Pong);
        } else if (frame.type == wire::Type::Ptz) {
            wire::Reader r(frame.payload);
            uint32_t channel = 0;
            int32_t command = 0, p1 = 0, p2 = 0, p3 = 0;
            uint8_t stop = 0;
            if (!r.u32(channel) || !r.i32(command) || !r.i32(p1) || !r.i32(p2) || !r.i32(p3) || !r.u8(stop))
                break;
            bool ok = false;
            // p2 carries the speed of a motion, or the preset number for PresetGoto; p1 and p3 are
            // read just to get past them. A channel that is out of range or cannot be steered is
            // answered with 0 and the session goes on.
            if (channel < channelCount && recorder->channels[channel]->ptz)
                ok = recorder->channels[channel]->head.command(command, p2, stop != 0);
            open = sendMessage(fd, wire::Type::PtzResult, wire::Writer().u8(ok ? 1 : 0).take());
        } else {
            break; // LOGOUT, or a frame that needs an answer we do not have
        }
    }
    endSession(id);
}

// Runs one stream: parse the request, register the stream, start its reader, wait out a stall,
// confirm, send. Then it shuts the socket, joins the reader and takes the stream off the list. The
// Stream object lives in this call, so once it is registered there must be no return that skips
// those last steps.
void RecorderServer::serveStream(const std::shared_ptr<Connection>& connection, bool live,
                                 const std::vector<uint8_t>& open) {
    nameThread(live ? "recsim-live" : "recsim-playback");
    const int fd = connection->fd;
    wire::Reader reader(open);
    uint64_t sessionId = 0;
    uint32_t channelIndex = 0;
    int32_t streamType = 0;
    NetTimeFields start{}, end{};
    // The request is a u64 session id and a u32 channel, then one i32 stream type for live, or
    // twelve i32 for the start and end of a playback. A short one ends the connection without an
    // answer.
    if (!reader.u64(sessionId) || !reader.u32(channelIndex))
        return;
    if (live) {
        if (!reader.i32(streamType))
            return;
    } else {
        for (int32_t& f : start)
            if (!reader.i32(f))
                return;
        for (int32_t& f : end)
            if (!reader.i32(f))
                return;
    }

    std::unique_ptr<Stream> stream;
    std::optional<PlaybackRange> range;
    int32_t refusal = 0;
    {
        // Lookup, checks and registration share one hold of the lock. A session that ended before
        // is refused here; one that ends afterwards finds this stream in its list and closes it.
        std::lock_guard lock(_mutex);
        const auto it = _sessions.find(sessionId);
        if (_stopping || it == _sessions.end()) {
            refusal = errUnknownSession;
        } else {
            Session& session = *it->second;
            Recorder& recorder = *session.recorder;
            if (!live)
                range = makePlaybackRange(start, end);
            if (channelIndex >= recorder.channels.size() || (live && (streamType < 0 || streamType > 3)) ||
                (!live && !range)) {
                refusal = errBadArgument;
            } else if (recorder.channels[channelIndex]->refuseStream) {
                refusal = errStreamRefused;
            } else {
                Channel& channel = *recorder.channels[channelIndex];
                // Only the rate is taken from the source here, to size the queue: 15 pictures/s
                // give a limit of 30 packets.
                const LiveSource& source = live && !isMainStream(streamType) ? channel.sub : channel.main;
                // About two seconds of pictures before a slow viewer starts losing them.
                const size_t queueLimit = static_cast<size_t>(2 * source.format().fps);
                stream = std::make_unique<Stream>(connection, recorder, channel, live, queueLimit);
                session.streams.push_back(stream.get());
            }
        }
    }
    // The refusal is sent after _mutex is released, so a client that does not read cannot hold up
    // the whole server.
    if (!stream) {
        sendCode(fd, wire::Type::OpenFail, refusal);
        return;
    }

    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &streamSendBuffer, sizeof streamSendBuffer);

    // PAUSE and SPEED arrive while the sender is blocked in send(), so they
    // need a reader of their own.
    std::thread clientReader;
    // Also how a waiting sender learns that the client has gone. The loop ends on a hang-up, a
    // shutdown from this side or a frame that is too short, and peerDone then ends the sender's
    // wait. It refers to the stream, so it must be joined before the stream is destroyed.
    const auto readClient = [&s = *stream, fd] {
        nameThread("recsim-reader");
        wire::Frame frame;
        while (wire::readFrame(fd, frame)) {
            wire::Reader r(frame.payload);
            if (frame.type == wire::Type::Pause) {
                uint8_t paused = 0;
                if (!r.u8(paused))
                    break;
                std::lock_guard lock(s.mutex);
                s.paused = paused != 0;
                s.changed.notify_all();
            } else if (frame.type == wire::Type::Speed) {
                int32_t speed = 0;
                if (!r.i32(speed))
                    break;
                std::lock_guard lock(s.mutex);
                // No notice is needed: nobody waits for the speed.
                s.speedPercent = speed;
            }
            // Anything else on a stream connection needs no answer: ignored.
        }
        std::lock_guard lock(s.mutex);
        s.peerDone = true;
        s.changed.notify_all();
    };
    try {
        clientReader = std::thread(readClient);
    } catch (const std::system_error&) {
        // Out of threads: this stream cannot be served, the rest carry on.
        std::lock_guard lock(stream->mutex);
        // Makes over() true, so the code below sends nothing and still goes through the usual
        // shutdown and removal from the session.
        stream->peerDone = true;
    }

    bool proceed = false;
    {
        // A stalled recorder does not even confirm the open.
        std::unique_lock lock(stream->mutex);
        // Ends when the stall is switched off, the client hangs up or the server closes the
        // stream. control() wakes the streams after changing the switch, which is what gets this
        // tested again.
        stream->changed.wait(lock, [&] { return stream->over() || !stream->channel.stall; });
        proceed = !stream->over();
    }
    bool ended = false;
    if (proceed && sendMessage(fd, wire::Type::OpenOk)) {
        // Each kind of stream sends its own header block: a live one comes
        // from the source, in step with the pictures it is handed.
        if (live)
            serveLive(*stream, streamType);
        else
            ended = servePlayback(*stream, *range);
    }

    if (ended) {
        // Everything is said: let the client read it to the end and hang up
        // itself, so nothing in flight is lost to a reset.
        ::shutdown(fd, SHUT_WR);
        // The reader sets peerDone when the client closes its side. A session end, a fault that
        // closes streams or stop() ends the wait too.
        std::unique_lock lock(stream->mutex);
        stream->changed.wait(lock, [&] { return stream->over(); });
    } else {
        ::shutdown(fd, SHUT_RDWR);
    }
    // The reader is on its way out by now: either it has set peerDone itself, or the socket has
    // been shut down for reading.
    if (clientReader.joinable())
        clientReader.join();

    // The session may have been erased by a logout or a restart, so it is looked up again by id.
    // Once the pointer is off the list no other thread can reach the stream, and it may be
    // destroyed on return.
    std::lock_guard lock(_mutex);
    if (const auto it = _sessions.find(sessionId); it != _sessions.end())
        std::erase(it->second->streams, stream.get());
}

// The source fills the stream's queue through deliver() while this loop empties it into the
// socket, so a blocked send holds up this viewer alone. Each way out after subscribe() must
// unsubscribe: the source keeps a bare pointer to a stream that is about to be destroyed.
void RecorderServer::serveLive(Stream& stream, int streamType) {
    LiveSource& source = isMainStream(streamType) ? stream.channel.main : stream.channel.sub;
    const int fd = stream.connection->fd;
    // Pictures may be queued from this moment on, but none is sent before the loop below, so the
    // header goes out ahead of them.
    const SharedFrame header = source.subscribe(&stream);
    // Even a muted stream says what it would send.
    if (!wire::sendBytes(fd, header->data(), header->size())) {
        source.unsubscribe(&stream);
        return;
    }
    while (true) {
        SharedFrame frame;
        {
            std::unique_lock lock(stream.mutex);
            // While stalled the queue overflows and restarts at a key frame,
            // as a viewer behind a dead link would.
            stream.changed.wait(lock, [&] {
                return stream.over() ||
                       (!stream.channel.stall && !stream.channel.mute && !stream.queue.empty());
            });
            if (stream.over())
                break;
            // Taken under the lock but sent without it. deliver() needs the same mutex on the
            // source's thread, so sending with it held would let one slow client stop the camera
            // for all its viewers.
            frame = stream.queue.pop();
        }
        if (!wire::sendBytes(fd, frame->data(), frame->size()))
            break;
    }
    source.unsubscribe(&stream);
}

// Sends a header block, one packet block per picture, a progress frame after each full second and
// an End frame with 0, or with 1 for a failure. True means that End went out and the client should
// be left to read everything; false means that the stream was cut short.
bool RecorderServer::servePlayback(Stream& stream, const PlaybackRange& range) {
    const int fd = stream.connection->fd;
    const FootageClip* const footage = stream.channel.recordedFootage.get();
    // A recording keeps its rate; its size follows the channel's main stream,
    // which may change while it plays.
    LiveFormat format = footage ? formatOf(*footage) : stream.channel.main.format();
    std::unique_ptr<StreamEncoder> encoder;
    const auto sendHeader = [&] {
        const SharedFrame header = headerFrame(format);
        return wire::sendBytes(fd, header->data(), header->size());
    };
    const auto openEncoder = [&] {
        std::string error;
        encoder = StreamEncoder::create(encoderOptions(format), &error);
        if (!encoder)
            std::cerr << "kalvor-recsim: playback encoder: " << error << '\n';
        return encoder != nullptr;
    };
    if (!sendHeader())
        return false;
    // The open has already been confirmed, so a missing encoder can no longer be reported as a
    // refusal: the client gets an End with the failure code.
    if (!footage && !openEncoder())
        return sendMessage(fd, wire::Type::End, wire::Writer().u8(1).take());

    scene::I420Picture picture;
    picture.allocate(format.width, format.height);
    scene::SceneParams params;
    params.cameraName = stream.channel.name;
    params.channel = stream.channel.index + 1;
    params.caption = "PLAYBACK";

    const int64_t fps = format.fps;
    // makePlaybackRange() allows at most 24 hours, so this is 86400 at the most and the cast loses
    // nothing.
    const auto total = static_cast<uint32_t>(range.seconds);
    // Computed from the picture number instead of by adding a rounded step, so rounding does not
    // build up: at 15 pictures/s the offsets are 0, 66, 133 and 200 ms, and picture 15 falls on
    // exactly 1000.
    const auto msAt = [&](int64_t picture) { return range.startMs + picture * 1000 / fps; };
    const auto sendPacket = [&](int64_t index, bool key, std::span<const uint8_t> payload) {
        return sendMessage(fd, wire::Type::Block,
                           wire::encodePacketBlock(msAt(index), key, payload.data(), payload.size()));
    };
    // Each packet is stamped from its own pts rather than from the loop's current picture, which
    // keeps the times right for packets that come out of a flush.
    const auto sendPackets = [&](const std::vector<scene::EncodedPacket>& packets) {
        for (const scene::EncodedPacket& p : packets)
            if (!sendPacket(p.pts, p.keyFrame, p.data))
                return false;
        return true;
    };

    // An empty range gives 0 pictures: the loop is skipped and the client gets the header block
    // followed by a normal End.
    const int64_t pictures = range.seconds * fps;
    for (int64_t i = 0; i < pictures; ++i) {
        {
            std::unique_lock lock(stream.mutex);
            // Tested before each picture, so a pause takes effect between two of them; what is
            // already in the socket buffer still reaches the client.
            stream.changed.wait(lock, [&] {
                return stream.over() || (!stream.paused && !stream.channel.stall && !stream.channel.mute);
            });
            if (stream.over())
                return false;
        }
        if (footage) {
            // The recording is the clip's loop from the start of the range on.
            const auto index = static_cast<size_t>(i % static_cast<int64_t>(footage->pictures.size()));
            // After the clip's last picture comes picture 0 again, which is a key picture, so a
            // decoder can carry on. The timestamps come from i and keep rising across the seam.
            if (!sendPacket(i, footage->pictures[index].key, footage->payload(index)))
                return false;
        } else {
            bool forceKey = i == 0;
            if (const LiveFormat now = stream.channel.main.format();
                now.width != format.width || now.height != format.height) {
                // Packets still inside the old encoder are of the old size, so they have to go out
                // before the new header block announces the new one.
                if (!sendPackets(encoder->flush()))
                    return false;
                format.width = now.width;
                format.height = now.height;
                if (!sendHeader() || !openEncoder())
                    return false;
                picture.allocate(format.width, format.height);
                forceKey = true;
            }
            // The scene is drawn for the same msAt() time that stamps the packet, so picture and
            // timestamp agree.
            scene::render(picture, params, civilFromMillis(msAt(i)));
            if (!sendPackets(encoder->encode(picture, i, forceKey)))
                return false;
        }
        // Progress is counted in full seconds of pictures: at 15 pictures/s it follows pictures
        // 14, 29 and so on, counted from 0.
        if ((i + 1) % fps != 0)
            continue;
        const auto sent = static_cast<uint32_t>((i + 1) / fps);
        if (!sendMessage(fd, wire::Type::Progress, wire::Writer().u32(total).u32(sent).take()))
            return false;
        if (sent == 1 && stream.channel.playbackError)
            return sendMessage(fd, wire::Type::End, wire::Writer().u8(1).take());
    }
    // What the encoder still holds is sent before End, so that the range is complete. Footage has
    // no encoder to flush.
    return (!encoder || sendPackets(encoder->flush())) &&
           sendMessage(fd, wire::Type::End, wire::Writer().u8(0).take());
}

void RecorderServer::serveSimulatorControl(const std::shared_ptr<Connection>& connection,
                                           const std::vector<uint8_t>& text) {
    nameThread("recsim-sim-ctl");
    // Commands are accepted from this machine only; anyone else is hung up on without an answer.
    if (!isLoopbackPeer(connection->fd))
        return;
    std::string answer;
    const bool ok = control(std::string(text.begin(), text.end()), answer);
    sendMessage(connection->fd, ok ? wire::Type::ControlOk : wire::Type::ControlFail,
                std::vector<uint8_t>(answer.begin(), answer.end()));
}

// ---------------------------------------------------------------------------
// Simulator control

bool RecorderServer::control(const std::string& text, std::string& answer) {
    // Handles one command: "reset" is looked for first, then "query", then "fault", and the first
    // one found is carried out. `answer` holds the reply, or the error text when the result is
    // false. Malformed JSON does not throw here, because the third argument makes parse() return a
    // discarded value instead.
    const json command = json::parse(text, nullptr, false);
    if (command.is_discarded() || !command.is_object()) {
        answer = "not a JSON object";
        return false;
    }
    const json ok = {{"ok", true}};
    try {
        // The key's presence is enough; its value is not read. Sessions and streams stay open, and
        // just the faults, the camera positions and the picture sizes go back to their starting
        // state.
        if (command.contains("reset")) {
            for (auto& r : _recorders) {
                r->refuseLogin = false;
                for (auto& c : r->channels) {
                    c->refuseStream = false;
                    c->playbackError = false;
                    c->stall = false;
                    c->mute = false;
                    c->closeAfterSeconds = 0;
                    c->head.reset();
                    // Heads and sources lock themselves, so this part runs without _mutex. For a
                    // footage channel resize() refuses and changes nothing.
                    c->main.resize(0, 0);
                    c->sub.resize(0, 0);
                }
            }
            // The restart and flap fields are guarded by _mutex, unlike the atomics above. Waking
            // comes last, so that the streams find every switch already back.
            std::lock_guard lock(_mutex);
            for (auto& r : _recorders) {
                r->restartedUntil = {};
                for (auto& c : r->channels)
                    c->flapsLeft = 0;
            }
            wakeAllStreamsLocked();
            answer = ok.dump();
            return true;
        }

        // This lookup and the channel's report trouble by throwing; the handler at the end turns
        // the exception's text into the answer.
        const auto recorderOf = [&]() -> Recorder* {
            if (!command.contains("recorder"))
                throw std::invalid_argument("missing \"recorder\"");
            Recorder* r = recorderById(wholeNumber(command, "recorder"));
            if (!r)
                throw std::invalid_argument("unknown recorder " + command.at("recorder").dump());
            return r;
        };
        const auto channelOf = [&](Recorder& r) -> Channel& {
            if (!command.contains("channel"))
                throw std::invalid_argument("missing \"channel\"");
            // Zero-based, as on the wire: a recorder with 4 channels accepts 0 to 3.
            const int channel = wholeNumber(command, "channel");
            if (channel < 0 || channel >= static_cast<int>(r.channels.size()))
                throw std::invalid_argument("recorder " + std::to_string(r.seed.id) + " has no channel " +
                                            std::to_string(channel));
            return *r.channels[static_cast<size_t>(channel)];
        };

        if (command.contains("query")) {
            const std::string query = command.at("query").get<std::string>();
            if (query == "stats") {
                answer = stats().dump();
                return true;
            }
            if (query == "viewport") {
                const scene::Viewport v = channelOf(*recorderOf()).head.viewport();
                answer = json{{"centerX", v.centerX}, {"centerY", v.centerY}, {"zoom", v.zoom}}.dump();
                return true;
            }
            answer = "unknown query \"" + query + "\"";
            return false;
        }

        const auto nonNegative = [&](const char* key) {
            const int value = wholeNumber(command, key);
            if (value < 0)
                throw std::invalid_argument(std::string("\"") + key + "\" must not be negative");
            return value;
        };

        if (command.contains("fault")) {
            const std::string fault = command.at("fault").get<std::string>();
            Recorder& recorder = *recorderOf();
            if (fault == "restart") {
                const int seconds = nonNegative("seconds");
                std::lock_guard lock(_mutex);
                restartLocked(recorder, seconds);
                answer = ok.dump();
                return true;
            }
            if (fault == "flap") {
                // The channel and both numbers are read before anything is changed, so a command
                // with a bad argument leaves the flapping as it was.
                Channel& channel = channelOf(recorder);
                const int seconds = nonNegative("seconds");
                const int times = nonNegative("times");
                std::lock_guard lock(_mutex);
                channel.flapEverySeconds = seconds;
                // A period of 0 would make a drop due at each housekeeping pass, so it switches
                // the flapping off instead, just as 0 times does.
                channel.flapsLeft = seconds > 0 ? times : 0;
                channel.nextFlap = Clock::now() + std::chrono::seconds(seconds);
                answer = ok.dump();
                return true;
            }
            if (fault == "resize") {
                Channel& channel = channelOf(recorder);
                const int width = nonNegative("width");
                const int height = nonNegative("height");
                // 0 x 0 would fail the size check, but it tells LiveSource::resize() to go back to
                // the configured size, so it is let through.
                const bool back = width == 0 && height == 0;
                if (!back && !isEncodableSize(width, height))
                    throw std::invalid_argument(
                        "\"width\" and \"height\" must be even, 16x16..3840x2160, or both 0");
                const std::string which = command.value("stream", std::string("both"));
                if (which != "main" && which != "sub" && which != "both")
                    throw std::invalid_argument("\"stream\" must be \"main\", \"sub\" or \"both\"");
                if (channel.main.servesFootage()) {
                    answer =
                        "channel " + std::to_string(channel.index) + " shows footage, whose size is fixed";
                    return false;
                }
                // Each test rules out the other stream, so "both" passes the two of them.
                if (which != "sub")
                    channel.main.resize(width, height);
                if (which != "main")
                    channel.sub.resize(width, height);
                answer = ok.dump();
                return true;
            }
            // get<bool>() accepts only true or false: a missing "on", or a 1 in its place, throws
            // before the switch is touched.
            if (fault == "refuse_login") {
                recorder.refuseLogin = command.at("on").get<bool>();
            } else if (fault == "refuse_stream") {
                channelOf(recorder).refuseStream = command.at("on").get<bool>();
            } else if (fault == "playback_error") {
                channelOf(recorder).playbackError = command.at("on").get<bool>();
            } else if (fault == "stall") {
                channelOf(recorder).stall = command.at("on").get<bool>();
            } else if (fault == "mute") {
                channelOf(recorder).mute = command.at("on").get<bool>();
            } else if (fault == "close_after") {
                channelOf(recorder).closeAfterSeconds = nonNegative("seconds");
            } else {
                answer = "unknown fault \"" + fault + "\"";
                return false;
            }
            // Shared end of the simple faults. The switches were set without the lock, so waiting
            // streams have to be woken to notice them.
            std::lock_guard lock(_mutex);
            wakeAllStreamsLocked();
            answer = ok.dump();
            return true;
        }
    } catch (const std::exception& e) {
        answer = e.what();
        return false;
    }
    answer = "expected \"fault\", \"query\" or \"reset\"";
    return false;
}

// Taken under _mutex, so sessions and streams fit together; the encoder count is an atomic of its
// own and may move meanwhile. Channels without an open stream are not listed.
json RecorderServer::stats() {
    std::lock_guard lock(_mutex);
    json channels = json::array();
    size_t streams = 0;
    // Keyed by recorder and channel so the answer lists each channel once, in order.
    std::map<std::pair<int, int>, json> perChannel;
    for (auto& [id, session] : _sessions) {
        for (Stream* s : session->streams) {
            ++streams;
            json& entry = perChannel[{s->recorder.seed.id, s->channel.index}];
            // The lookup has just created a null value if this channel was not met before; it is
            // filled in once and counted up after that.
            if (entry.is_null())
                entry = {{"recorder", s->recorder.seed.id},
                         {"channel", s->channel.index},
                         {"live", 0},
                         {"playback", 0},
                         {"speeds", json::array()}};
            if (s->live) {
                entry["live"] = entry["live"].get<int>() + 1;
            } else {
                entry["playback"] = entry["playback"].get<int>() + 1;
                // The stream's reader thread writes the speed under this mutex. Each playback adds
                // one entry, so "speeds" is as long as the "playback" count.
                std::lock_guard streamLock(s->mutex);
                entry["speeds"].push_back(s->speedPercent);
            }
        }
    }
    for (auto& [key, entry] : perChannel)
        channels.push_back(std::move(entry));
    return json{{"encoders", _runningEncoders.load()},
                {"sessions", _sessions.size()},
                {"streams", streams},
                {"channels", std::move(channels)}};
}

} // namespace recsim
