#include "library.h"

#include "connect.h"
#include "wire.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace netsdk {

namespace {

using namespace std::chrono_literals;

constexpr int defaultConnectWaitMs = 5000;
constexpr int defaultConnectAttempts = 1;
// How long a held playback block waits before it is offered again.
constexpr auto holdRetry = 10ms;

// One login: the control connection and the thread that reads it.
struct Session {
    ~Session() {
        if (fd >= 0)
            ::close(fd);
    }

    // Fixed before the session is published in the table.
    int64_t handle = 0;
    uint64_t id = 0;
    int32_t channels = 0;
    std::string address;
    int32_t port = 0;
    int fd = -1; // shut down by logout, closed here once no thread can still use the number

    std::mutex requestMutex; // one PTZ request and its answer at a time
    std::mutex writeMutex;   // whole frames on fd: requests and LOGOUT

    std::mutex answerMutex;
    std::condition_variable answerCv;
    uint64_t requestsSent = 0;    // answerMutex
    uint64_t answersReceived = 0; // answerMutex
    bool lastAnswerOk = false;    // answerMutex
    bool connectionLost = false;  // answerMutex

    // Set by logout before the connection goes, so that loss is not reported as a disconnection.
    std::atomic<bool> closing{false};
    std::thread reader; // "netsdk-ctl-N"; joined by whoever removed the session from the table

    std::map<int32_t, uintptr_t> deviceModes; // State::mutex
};

enum class StreamKind { Live, Playback };

// One real-time or recorded stream on a connection of its own.
struct Stream {
    ~Stream() {
        if (fd >= 0)
            ::close(fd);
    }

    // Fixed before the stream is published in the table.
    StreamKind kind = StreamKind::Live;
    int64_t handle = 0;
    int64_t login = 0;
    int fd = -1; // shut down by stop, closed here once no thread can still use the number

    // Set once by whoever removed the stream from the table; the reader checks
    // it around every callback.
    std::atomic<bool> stopping{false};
    // "netsdk-live-N" / "netsdk-pb-N"; joined by whoever removed the stream from the table.
    std::thread reader;

    std::mutex writeMutex; // whole PAUSE and SPEED frames from concurrent callers
    int32_t speed = 100;   // writeMutex

    // Live. The reader holds callbackMutex while the callback runs, so removing
    // a callback waits for a call in progress and the old one never runs again.
    std::mutex callbackMutex;
    vendor::RealDataCallback realData = nullptr; // callbackMutex
    int64_t realDataUser = 0;                    // callbackMutex
    bool attachedAnew = false;                   // callbackMutex: set where there was no callback
    bool awaitingKeyFrame = false;               // callbackMutex

    // Playback; fixed at open.
    vendor::PositionCallback position = nullptr;
    int64_t positionUser = 0;
    vendor::PlaybackDataCallback playbackData = nullptr;
    int64_t playbackDataUser = 0;
    std::mutex holdMutex;
    std::condition_variable holdCv; // wakes a held delivery when the stream stops
};

// Reader threads stopped from inside their own callback cannot join
// themselves; they are detached and counted so that cleanup can still wait
// until none of our threads runs.
class DetachedThreads {
public:
    void add() {
        std::lock_guard lock(_mutex);
        ++_running;
    }
    void done() {
        std::lock_guard lock(_mutex);
        --_running;
        _cv.notify_all();
    }
    void waitUntilAtMost(int count) {
        std::unique_lock lock(_mutex);
        _cv.wait(lock, [&] { return _running <= count; });
    }

private:
    std::mutex _mutex;
    std::condition_variable _cv;
    int _running = 0; // _mutex
};

struct State {
    // Guards the tables and settings. Never held while a user callback runs or
    // while waiting on the network, so any export may be called from a callback.
    std::mutex mutex;
    bool initialised = false;                        // mutex
    vendor::DisconnectCallback disconnect = nullptr; // mutex
    int64_t disconnectUser = 0;                      // mutex
    int connectWaitMs = defaultConnectWaitMs;        // mutex
    int connectAttempts = defaultConnectAttempts;    // mutex
    int64_t nextHandle = 1; // mutex; one sequence for logins and streams, so no handle names two things
    std::map<int64_t, std::shared_ptr<Session>> sessions; // mutex
    std::map<int64_t, std::shared_ptr<Stream>> streams;   // mutex
    DetachedThreads detached;
};

// Never destroyed: a host that exits without CLIENT_Cleanup still has reader
// threads, and destroying their std::thread objects would abort the exit.
State& state() {
    static State* s = new State;
    return *s;
}

// The session or stream whose reader is the calling thread: a stop issued from
// inside one of its callbacks must neither join nor lock against itself.
thread_local const void* t_readerOf = nullptr;
// The calling reader thread was detached by a stop from inside its callback.
thread_local bool t_detached = false;

void nameThread(const char* prefix, int64_t handle) {
    std::string name = prefix + std::to_string(handle);
    name.resize(std::min<size_t>(name.size(), 15)); // the kernel's limit without the terminator
    pthread_setname_np(pthread_self(), name.c_str());
}

template <class Owner, class Run> std::thread startReader(std::shared_ptr<Owner> owner, Run run) {
    return std::thread([owner = std::move(owner), run]() mutable {
        t_readerOf = owner.get();
        run(*owner);
        owner.reset(); // may be the last reference: the socket closes before cleanup hears we are done
        if (t_detached)
            state().detached.done();
    });
}

void endReader(std::thread& reader, const void* owner) {
    if (t_readerOf == owner) {
        // Stopped from inside its own callback: it ends by itself once the callback returns.
        t_detached = true;
        state().detached.add();
        reader.detach();
    } else if (reader.joinable()) {
        reader.join();
    }
}

void stopStream(Stream& s) {
    s.stopping = true;
    { std::lock_guard lock(s.holdMutex); }
    s.holdCv.notify_all();
    shutdownSocket(s.fd);
    endReader(s.reader, &s);
}

void endSession(Session& s) {
    s.closing = true;
    {
        std::lock_guard lock(s.writeMutex);
        wire::sendFrame(s.fd, wire::Type::Logout, {});
    }
    shutdownSocket(s.fd);
    endReader(s.reader, &s);
}

// Control connection reader: answers go to the waiting request; the end of the
// connection, unless we ended it, is the recorder going away.
void runControl(Session& s) {
    nameThread("netsdk-ctl-", s.handle);
    wire::Frame frame;
    while (wire::readFrame(s.fd, frame)) {
        if (frame.type != wire::Type::PtzResult)
            continue; // PONG and anything unasked for need nothing
        uint8_t ok = 0;
        wire::Reader(frame.payload).u8(ok);
        std::lock_guard lock(s.answerMutex);
        ++s.answersReceived;
        s.lastAnswerOk = ok != 0;
        s.answerCv.notify_all();
    }
    {
        std::lock_guard lock(s.answerMutex);
        s.connectionLost = true;
    }
    s.answerCv.notify_all();
    if (s.closing)
        return;
    vendor::DisconnectCallback disconnect = nullptr;
    int64_t user = 0;
    {
        State& st = state();
        std::lock_guard lock(st.mutex);
        if (!st.initialised || !st.sessions.count(s.handle))
            return;
        disconnect = st.disconnect;
        user = st.disconnectUser;
    }
    if (disconnect)
        disconnect(s.handle, s.address.data(), s.port, user);
}

bool isHeaderBlock(const std::vector<uint8_t>& block) {
    return wire::parseHeaderBlock(block.data(), block.size()).has_value();
}

bool isKeyFramePacket(const std::vector<uint8_t>& block) {
    return block.size() >= wire::packetBlockHeaderSize &&
           std::memcmp(block.data(), wire::packetMagic, 4) == 0 && (block[16] & wire::keyFrameFlag) != 0;
}

// callbackMutex held. The callback may remove itself or stop the stream, so
// every call looks again.
void callRealData(Stream& s, std::vector<uint8_t>& block) {
    if (s.realData && !s.stopping)
        s.realData(s.handle, vendor::dataTypeStream, block.data(), static_cast<uint32_t>(block.size()), 0,
                   s.realDataUser);
}

void deliverLive(Stream& s, std::vector<uint8_t>& block, std::vector<uint8_t>& header) {
    const bool isHeader = isHeaderBlock(block);
    if (isHeader)
        header = block;
    std::lock_guard lock(s.callbackMutex);
    if (!s.realData || s.stopping)
        return;
    if (s.attachedAnew) {
        // A consumer attaching mid-stream gets what it can open and decode:
        // the header first, then pictures from a key frame on.
        if (!isHeader) {
            if (header.empty())
                return;
            callRealData(s, header);
        }
        s.attachedAnew = false;
        s.awaitingKeyFrame = true;
    }
    if (!isHeader && s.awaitingKeyFrame) {
        if (!isKeyFramePacket(block))
            return;
        s.awaitingKeyFrame = false;
    }
    callRealData(s, block);
}

void runLive(Stream& s) {
    nameThread("netsdk-live-", s.handle);
    std::vector<uint8_t> header; // kept for consumers that attach later
    wire::Frame frame;
    while (!s.stopping && wire::readFrame(s.fd, frame)) {
        if (frame.type == wire::Type::Block)
            deliverLive(s, frame.payload, header);
    }
}

void reportPosition(Stream& s, uint32_t total, uint32_t delivered) {
    if (s.position && !s.stopping)
        s.position(s.handle, total, delivered, s.positionUser);
}

// False when the stream stopped while the block was held.
bool offerPlayback(Stream& s, std::vector<uint8_t>& block) {
    if (!s.playbackData)
        return true;
    while (!s.stopping) {
        if (s.playbackData(s.handle, vendor::dataTypeStream, block.data(),
                           static_cast<uint32_t>(block.size()), s.playbackDataUser) != 0)
            return true;
        // Not reading the socket meanwhile is what slows the recorder down.
        std::unique_lock lock(s.holdMutex);
        s.holdCv.wait_for(lock, holdRetry, [&] { return s.stopping.load(); });
    }
    return false;
}

void runPlayback(Stream& s) {
    nameThread("netsdk-pb-", s.handle);
    uint32_t total = 0;
    bool ended = false;
    wire::Frame frame;
    while (!ended && !s.stopping && wire::readFrame(s.fd, frame)) {
        wire::Reader r(frame.payload);
        switch (frame.type) {
        case wire::Type::Block:
            if (!offerPlayback(s, frame.payload))
                return;
            break;
        case wire::Type::Progress: {
            uint32_t delivered = 0;
            if (r.u32(total) && r.u32(delivered))
                reportPosition(s, total, delivered);
            break;
        }
        case wire::Type::End: {
            uint8_t status = 1;
            r.u8(status);
            reportPosition(s, total, status == 0 ? vendor::positionEnd : vendor::positionError);
            ended = true;
            break;
        }
        default:
            break;
        }
    }
    if (!ended && !s.stopping)
        reportPosition(s, total, vendor::positionError);
}

std::shared_ptr<Session> findSession(int64_t handle, int32_t& error) {
    State& st = state();
    std::lock_guard lock(st.mutex);
    if (!st.initialised) {
        error = vendor::errNotInitialised;
        return nullptr;
    }
    const auto it = st.sessions.find(handle);
    error = it == st.sessions.end() ? vendor::errUnknownHandle : vendor::errNone;
    return it == st.sessions.end() ? nullptr : it->second;
}

std::shared_ptr<Stream> findStream(int64_t handle, StreamKind kind, int32_t& error) {
    State& st = state();
    std::lock_guard lock(st.mutex);
    if (!st.initialised) {
        error = vendor::errNotInitialised;
        return nullptr;
    }
    const auto it = st.streams.find(handle);
    if (it == st.streams.end() || it->second->kind != kind) {
        error = vendor::errUnknownHandle;
        return nullptr;
    }
    error = vendor::errNone;
    return it->second;
}

// Connects a stream connection for `login`, sends the open request (session
// id first, then `request`) and publishes the stream once the recorder agrees.
int32_t openStream(int64_t login, wire::Type type, const std::vector<uint8_t>& request,
                   std::shared_ptr<Stream> s, int64_t& handle) {
    State& st = state();
    std::string address;
    int32_t port = 0;
    uint64_t sessionId = 0;
    int waitMs = 0;
    {
        std::lock_guard lock(st.mutex);
        if (!st.initialised)
            return vendor::errNotInitialised;
        const auto it = st.sessions.find(login);
        if (it == st.sessions.end())
            return vendor::errUnknownHandle;
        address = it->second->address;
        port = it->second->port;
        sessionId = it->second->id;
        waitMs = st.connectWaitMs;
    }

    const Connected c = connectTcp(address, port, waitMs);
    if (c.fd < 0)
        return c.error;
    s->fd = c.fd; // from here the stream's destructor owns the socket
    wire::Writer w;
    w.u64(sessionId).bytes(request.data(), request.size());
    wire::Frame answer;
    int32_t error = wire::sendFrame(s->fd, type, w.take()) ? readAnswer(s->fd, answer, waitMs)
                                                           : vendor::errConnectionLost;
    if (error != vendor::errNone)
        return error;
    if (answer.type == wire::Type::OpenFail) {
        int32_t code = 0;
        wire::Reader(answer.payload).i32(code);
        return code > 0 ? code : vendor::errStreamRefused;
    }
    if (answer.type != wire::Type::OpenOk)
        return vendor::errConnectionLost;

    std::lock_guard lock(st.mutex);
    if (!st.initialised)
        return vendor::errNotInitialised;
    if (!st.sessions.count(login))
        return vendor::errUnknownHandle; // logged out while we were opening
    s->handle = st.nextHandle++;
    s->login = login;
    try {
        s->reader = s->kind == StreamKind::Live ? startReader(s, runLive) : startReader(s, runPlayback);
    } catch (const std::system_error&) {
        return vendor::errConnectionLost;
    }
    st.streams[s->handle] = s;
    handle = s->handle;
    return vendor::errNone;
}

} // namespace

int32_t init(vendor::DisconnectCallback disconnect, int64_t user) {
    State& st = state();
    std::lock_guard lock(st.mutex);
    st.initialised = true;
    st.disconnect = disconnect;
    st.disconnectUser = user;
    return vendor::errNone;
}

void cleanup() {
    State& st = state();
    std::map<int64_t, std::shared_ptr<Session>> sessions;
    std::map<int64_t, std::shared_ptr<Stream>> streams;
    {
        std::lock_guard lock(st.mutex);
        if (!st.initialised)
            return;
        st.initialised = false;
        st.disconnect = nullptr;
        st.disconnectUser = 0;
        st.connectWaitMs = defaultConnectWaitMs;
        st.connectAttempts = defaultConnectAttempts;
        sessions.swap(st.sessions);
        streams.swap(st.streams);
    }
    for (auto& [handle, s] : streams)
        stopStream(*s);
    for (auto& [handle, s] : sessions)
        endSession(*s);
    // Called from inside a callback, the calling thread is one of the detached ones.
    st.detached.waitUntilAtMost(t_detached ? 1 : 0);
}

int32_t setConnectTime(int32_t waitMs, int32_t attempts) {
    State& st = state();
    std::lock_guard lock(st.mutex);
    if (!st.initialised)
        return vendor::errNotInitialised;
    st.connectWaitMs = waitMs > 0 ? waitMs : defaultConnectWaitMs;
    st.connectAttempts = attempts > 0 ? attempts : defaultConnectAttempts;
    return vendor::errNone;
}

int32_t login(const char* address, int32_t port, const char* user, const char* password,
              LoginResult& result) {
    State& st = state();
    int waitMs = 0;
    int attempts = 0;
    {
        std::lock_guard lock(st.mutex);
        if (!st.initialised)
            return vendor::errNotInitialised;
        waitMs = st.connectWaitMs;
        attempts = st.connectAttempts;
    }
    if (!address || !*address || !user || !password || port <= 0 || port > 0xFFFF)
        return vendor::errBadArgument;

    wire::Writer w;
    w.text16(user).text16(password);
    const std::vector<uint8_t> request = w.take();
    int32_t error = vendor::errTimeout;
    // Every attempt is a fresh connection; only the recorder saying no ends the attempts early.
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const Connected c = connectTcp(address, port, waitMs);
        if (c.fd < 0) {
            error = c.error;
            continue;
        }
        auto s = std::make_shared<Session>();
        s->fd = c.fd;
        wire::Frame answer;
        error = wire::sendFrame(s->fd, wire::Type::Login, request) ? readAnswer(s->fd, answer, waitMs)
                                                                   : vendor::errConnectionLost;
        if (error != vendor::errNone)
            continue;
        wire::Reader r(answer.payload);
        if (answer.type == wire::Type::LoginFail) {
            int32_t code = 0;
            r.i32(code);
            return code > 0 ? code : vendor::errBadCredentials;
        }
        uint32_t channels = 0;
        if (answer.type != wire::Type::LoginOk || !r.u64(s->id) || !r.u32(channels)) {
            error = vendor::errConnectionLost;
            continue;
        }
        s->channels = static_cast<int32_t>(channels);
        s->address = address;
        s->port = port;

        std::lock_guard lock(st.mutex);
        if (!st.initialised)
            return vendor::errNotInitialised; // cleaned up while we were logging in
        s->handle = st.nextHandle++;
        try {
            s->reader = startReader(s, runControl);
        } catch (const std::system_error&) {
            return vendor::errConnectionLost;
        }
        st.sessions[s->handle] = s;
        result.handle = s->handle;
        result.channels = s->channels;
        return vendor::errNone;
    }
    return error;
}

int32_t logout(int64_t login) {
    State& st = state();
    std::shared_ptr<Session> session;
    std::vector<std::shared_ptr<Stream>> streams;
    {
        std::lock_guard lock(st.mutex);
        if (!st.initialised)
            return vendor::errNotInitialised;
        const auto it = st.sessions.find(login);
        if (it == st.sessions.end())
            return vendor::errUnknownHandle;
        session = std::move(it->second);
        st.sessions.erase(it);
        for (auto s = st.streams.begin(); s != st.streams.end();) {
            if (s->second->login == login) {
                streams.push_back(std::move(s->second));
                s = st.streams.erase(s);
            } else {
                ++s;
            }
        }
    }
    for (auto& s : streams)
        stopStream(*s);
    endSession(*session);
    return vendor::errNone;
}

int32_t setDeviceMode(int64_t login, int32_t mode, void* value) {
    State& st = state();
    std::lock_guard lock(st.mutex);
    if (!st.initialised)
        return vendor::errNotInitialised;
    const auto it = st.sessions.find(login);
    if (it == st.sessions.end())
        return vendor::errUnknownHandle;
    it->second->deviceModes[mode] = reinterpret_cast<uintptr_t>(value);
    return vendor::errNone;
}

int32_t ptz(int64_t login, const PtzRequest& request, bool& accepted) {
    int32_t error = vendor::errNone;
    const std::shared_ptr<Session> s = findSession(login, error);
    if (!s)
        return error;
    int waitMs = 0;
    {
        std::lock_guard lock(state().mutex);
        waitMs = state().connectWaitMs;
    }
    wire::Writer w;
    w.u32(static_cast<uint32_t>(request.channel))
        .i32(request.command)
        .i32(request.p1)
        .i32(request.p2)
        .i32(request.p3)
        .u8(request.stop ? 1 : 0);

    // Answers come back in request order; a request that timed out still gets
    // its answer later, which the ticket count skips.
    std::lock_guard oneAtATime(s->requestMutex);
    uint64_t ticket = 0;
    {
        std::lock_guard lock(s->answerMutex);
        if (s->connectionLost)
            return vendor::errConnectionLost;
        ticket = ++s->requestsSent;
    }
    bool sent = false;
    {
        std::lock_guard lock(s->writeMutex);
        sent = wire::sendFrame(s->fd, wire::Type::Ptz, w.take());
    }
    std::unique_lock lock(s->answerMutex);
    if (!sent) {
        s->connectionLost = true;
        return vendor::errConnectionLost;
    }
    if (!s->answerCv.wait_for(lock, std::chrono::milliseconds(waitMs),
                              [&] { return s->answersReceived >= ticket || s->connectionLost; }))
        return vendor::errTimeout;
    if (s->answersReceived < ticket)
        return vendor::errConnectionLost;
    accepted = s->lastAnswerOk;
    return vendor::errNone;
}

int32_t openLive(int64_t login, int32_t channel, int32_t streamType, int64_t& handle) {
    if (channel < 0) {
        int32_t error = vendor::errNone;
        return findSession(login, error) ? vendor::errBadArgument : error;
    }
    auto s = std::make_shared<Stream>();
    s->kind = StreamKind::Live;
    wire::Writer w;
    w.u32(static_cast<uint32_t>(channel)).i32(streamType);
    return openStream(login, wire::Type::OpenLive, w.take(), std::move(s), handle);
}

int32_t setRealDataCallback(int64_t live, vendor::RealDataCallback callback, int64_t user) {
    int32_t error = vendor::errNone;
    const std::shared_ptr<Stream> s = findStream(live, StreamKind::Live, error);
    if (!s)
        return error;
    const auto apply = [&] {
        if (callback && !s->realData)
            s->attachedAnew = true;
        s->realData = callback;
        s->realDataUser = user;
    };
    if (t_readerOf == s.get()) {
        apply(); // from inside its own callback, where the reader already holds callbackMutex
    } else {
        std::lock_guard lock(s->callbackMutex);
        apply();
    }
    return vendor::errNone;
}

namespace {
// Takes the stream out of the table (only when it is of the expected kind)
// and stops it outside the lock.
int32_t stopStreamOfKind(int64_t handle, StreamKind kind) {
    State& st = state();
    std::shared_ptr<Stream> s;
    {
        std::lock_guard lock(st.mutex);
        if (!st.initialised)
            return vendor::errNotInitialised;
        const auto it = st.streams.find(handle);
        if (it == st.streams.end() || it->second->kind != kind)
            return vendor::errUnknownHandle;
        s = std::move(it->second);
        st.streams.erase(it);
    }
    stopStream(*s);
    return vendor::errNone;
}
} // namespace

int32_t stopLive(int64_t live) {
    return stopStreamOfKind(live, StreamKind::Live);
}

int32_t openPlayback(int64_t login, const PlaybackRequest& request, int64_t& handle) {
    if (request.channel < 0 || !request.start || !request.end) {
        int32_t error = vendor::errNone;
        return findSession(login, error) ? vendor::errBadArgument : error;
    }
    auto s = std::make_shared<Stream>();
    s->kind = StreamKind::Playback;
    s->position = request.position;
    s->positionUser = request.positionUser;
    s->playbackData = request.data;
    s->playbackDataUser = request.dataUser;
    wire::Writer w;
    w.u32(static_cast<uint32_t>(request.channel));
    for (const vendor::NetTime* t : {request.start, request.end})
        w.i32(t->year).i32(t->month).i32(t->day).i32(t->hour).i32(t->minute).i32(t->second);
    return openStream(login, wire::Type::OpenPlayback, w.take(), std::move(s), handle);
}

int32_t stopPlayback(int64_t playback) {
    return stopStreamOfKind(playback, StreamKind::Playback);
}

int32_t pausePlayback(int64_t playback, bool pause) {
    int32_t error = vendor::errNone;
    const std::shared_ptr<Stream> s = findStream(playback, StreamKind::Playback, error);
    if (!s)
        return error;
    wire::Writer w;
    w.u8(pause ? 1 : 0);
    std::lock_guard lock(s->writeMutex);
    return wire::sendFrame(s->fd, wire::Type::Pause, w.take()) ? vendor::errNone : vendor::errConnectionLost;
}

int32_t changePlaybackSpeed(int64_t playback, const std::function<int32_t(int32_t current)>& next) {
    int32_t error = vendor::errNone;
    const std::shared_ptr<Stream> s = findStream(playback, StreamKind::Playback, error);
    if (!s)
        return error;
    // Computed and sent under one lock, so concurrent doublings compose.
    std::lock_guard lock(s->writeMutex);
    const int32_t speed = next(s->speed);
    if (speed <= 0)
        return vendor::errBadArgument;
    wire::Writer w;
    w.i32(speed);
    if (!wire::sendFrame(s->fd, wire::Type::Speed, w.take()))
        return vendor::errConnectionLost;
    s->speed = speed;
    return vendor::errNone;
}

} // namespace netsdk
