// libFuzzer target for the stand-in network library's readers of recorder
// frames: the login and open answers, the control connection's reader and
// the live and playback stream readers.
//
// Input: a byte of switches, then chunks that a fake recorder on loopback
// sends: the answer to the login, the answer to a PTZ request, and what the
// stream connection carries (its open answer first). The library runs for
// real: it logs in, maybe steers, opens a live or a recorded stream and gets
// everything the recorder says. What it reports must be what the frames say
// (read from the protocol's framing by this target, not by the library), and
// no callback may come once its stream or login is gone.

#include "fuzz_check.h"
#include "library.h"
#include "vendor_sdk.h"
#include "wire.h"
#include "wire_script.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

using fuzz::Bytes;
using fuzz::require;
using namespace std::chrono_literals;

namespace {

// Bounds each wait for a connection, a frame or a callback. Running out yields a false or empty
// result that a require turns into a failure, so a library that goes silent fails the run instead
// of hanging it.
constexpr auto patience = 10000ms;
// These are the frame types the recorder sends. The types of the library's own requests stand as
// numbers in Recorder, where they are checked.
constexpr uint8_t loginOk = 0x02, loginFail = 0x03, ptzResult = 0x05, openOk = 0x12, openFail = 0x13,
                  block = 0x14, progress = 0x15, end = 0x16;

struct Switches {
    bool playback;
    bool ptz;
    bool refuseOnce;
    // The number of blocks already taken when the refusal falls due, so 2 refuses the third block.
    // If the stream carries fewer blocks, nothing is refused.
    size_t refusedBlock;
};

// What the library tells its callers, in order.
struct Heard {
    // Guards the fields below once the library runs: callbacks arrive on its threads while the
    // test waits and compares.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Bytes> blocks;
    std::vector<std::pair<uint32_t, uint32_t>> positions;
    // Counts every playback offer, the refused one included, so it can exceed the number of blocks
    // by one.
    size_t offers = 0;
    bool refused = false;
    std::vector<int64_t> disconnected;
    bool stopped = false;   // set once the stream's stop returned: nothing may come after
    bool loggedOut = false; // set once the logout returned
    Switches switches{};

    // The predicate runs with the mutex held and must not lock it again. Only block and position
    // callbacks notify; a wait on disconnections would not be woken by one.
    template <typename Done> bool waitFor(Done done) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, patience, done);
    }
};

// The callbacks find the current run through this pointer, as they are registered with 0 for user
// data. It is set before the login and cleared after the logout, so a callback later than that
// dereferences null and crashes.
Heard* heard = nullptr;
// Stays open for the whole process; -1 tells setUp that nothing has been initialised yet.
int listenFd = -1;
int listenPort = 0;

void VENDOR_CALL onDisconnect(int64_t login, char* address, int32_t port, int64_t) {
    std::lock_guard lock(heard->mutex);
    require(!heard->loggedOut, "no disconnection is told after the logout");
    require(std::strcmp(address, "127.0.0.1") == 0 && port == listenPort,
            "a disconnection names the recorder that was lost");
    // The handle is only stored here, because the run can compare it with the login's own handle
    // only after login has returned.
    heard->disconnected.push_back(login);
}

// The caller must hold the mutex of heard. The bytes are copied, so the library's buffer need only
// last for the call.
void take(uint8_t* data, uint32_t size) {
    require(!heard->stopped, "no stream data comes after the stop");
    heard->blocks.emplace_back(data, data + size);
    heard->changed.notify_all();
}

void VENDOR_CALL onLiveData(int64_t, uint32_t type, uint8_t* data, uint32_t size, int64_t, int64_t) {
    std::lock_guard lock(heard->mutex);
    require(type == vendor::dataTypeStream, "live data is stream data");
    take(data, size);
}

int32_t VENDOR_CALL onPlaybackData(int64_t, uint32_t type, uint8_t* data, uint32_t size, int64_t) {
    std::lock_guard lock(heard->mutex);
    require(type == vendor::dataTypeStream, "recorded data is stream data");
    ++heard->offers;
    const Switches& s = heard->switches;
    // Refuses one block once. With refusedBlock 2, the offer made when two blocks are stored
    // returns 0; the refused flag then lets the repeated offer through, which gives three blocks
    // after four offers.
    if (s.refuseOnce && !heard->refused && heard->blocks.size() == s.refusedBlock) {
        heard->refused = true;
        return 0;
    }
    take(data, size);
    return 1;
}

void VENDOR_CALL onPosition(int64_t, uint32_t total, uint32_t delivered, int64_t) {
    std::lock_guard lock(heard->mutex);
    require(!heard->stopped, "no position comes after the stop");
    heard->positions.emplace_back(total, delivered);
    heard->changed.notify_all();
}

// Telling a header block is the framing's job, not the reader's: it takes
// any block that starts with one.
bool isHeader(const Bytes& b) {
    return wire::parseHeaderBlock(b.data(), b.size()).has_value();
}

bool isKeyPacket(const Bytes& b) {
    // The size test comes first, so that neither the compare nor byte 16 reads past a short block.
    // Such a block counts as no key packet.
    return b.size() >= 20 && std::memcmp(b.data(), "KVSP", 4) == 0 && (b[16] & 1);
}

// What a live consumer attached before the first block gets: from the first
// header on, headers always, pictures from the first key frame on.
std::vector<Bytes> liveDelivery(const std::vector<fuzz::Frame>& frames) {
    // Unlike the playback list, this one does not stop at END: later blocks still count.
    std::vector<Bytes> out;
    bool header = false, key = false;
    for (const fuzz::Frame& f : frames) {
        if (f.type != block)
            continue;
        if (isHeader(f.payload)) {
            header = true;
        } else {
            // A key packet counts only after a header, because the missing header short-circuits
            // the test before key can be set. Once set, key stays set, even across later headers.
            // With H a header, K a key packet and P another, K P H P K P H gives H K P H.
            if (!header || !(key = key || isKeyPacket(f.payload)))
                continue;
        }
        out.push_back(f.payload);
    }
    return out;
}

// What a playback consumer gets: every block until END, a position for each
// whole PROGRESS, and a last position for END (or the end of the stream).
struct PlaybackDelivery {
    std::vector<Bytes> blocks;
    std::vector<std::pair<uint32_t, uint32_t>> progress;
    // Stays an error when the stream closes without an END frame.
    uint32_t last = vendor::positionError;
};

PlaybackDelivery playbackDelivery(const std::vector<fuzz::Frame>& frames) {
    PlaybackDelivery out;
    for (const fuzz::Frame& f : frames) {
        if (f.type == block) {
            // Blocks without a header or key frame count too: playback filters nothing.
            out.blocks.push_back(f.payload);
        } else if (f.type == progress && f.payload.size() >= 8) {
            out.progress.emplace_back(fuzz::u32At(f.payload, 0), fuzz::u32At(f.payload, 4));
        } else if (f.type == end) {
            // Only an END whose first byte is 0 is a proper end; an empty one is an error.
            // Whatever follows END is not expected to be delivered.
            out.last = !f.payload.empty() && f.payload[0] == 0 ? vendor::positionEnd : vendor::positionError;
            break;
        }
    }
    return out;
}

// The fake recorder's side of one run, on its own thread.
class Recorder {
public:
    Recorder(Bytes login, Bytes ptz, Bytes stream, bool expectPtz, bool loginWorks, bool openWorks)
        : _login(std::move(login))
        , _ptz(std::move(ptz))
        , _stream(std::move(stream))
        , _expectPtz(expectPtz)
        , _loginWorks(loginWorks)
        , _openWorks(openWorks)
        , _thread([this] { run(); }) {}

    ~Recorder() {
        {
            // The lock must be gone before the join, since run needs the mutex to wake from its
            // wait and finish.
            std::lock_guard lock(_mutex);
            _finished = true;
        }
        _changed.notify_all();
        _thread.join();
    }

    // The stream connection may say more once the consumer is attached.
    void go() {
        {
            std::lock_guard lock(_mutex);
            _go = true;
        }
        _changed.notify_all();
    }

    // The session is the first eight bytes of the payload, after five bytes of frame header, hence
    // 13 bytes at least.
    uint64_t session() const { return _login.size() >= 13 ? fuzz::u64At(_login, 5) : 0; }

private:
    void run() {
        const int control = fuzz::acceptWithin(listenFd, patience);
        require(control >= 0, "the library connects to log in");
        const std::optional<fuzz::Frame> request = fuzz::readFrame(control, patience);
        require(request && request->type == 0x01, "a login starts with LOGIN");
        // Each text is preceded by its length in two bytes, low byte first: 5, 0 for admin and 2,
        // 0 for pw. They must match what the test passes to login.
        const Bytes credentials{5, 0, 'a', 'd', 'm', 'i', 'n', 2, 0, 'p', 'w'};
        require(request->payload == credentials, "LOGIN carries the user and password");
        fuzz::sendAll(control, _login);
        // The request is awaited only when the test is sure to send one; otherwise this thread
        // would sit out its patience and fail.
        if (_loginWorks && _expectPtz) {
            const std::optional<fuzz::Frame> ptz = fuzz::readFrame(control, patience);
            require(ptz && ptz->type == 0x04 && ptz->payload.size() == 21, "a PTZ request is one PTZ frame");
            fuzz::sendAll(control, _ptz);
        }
        // Ending the sending side lets the library see that no more of an answer will come.
        // Without a PTZ exchange a working login keeps its control connection open in both
        // directions while the stream runs.
        if (!_loginWorks || _expectPtz)
            ::shutdown(control, SHUT_WR);
        if (_loginWorks)
            serveStream();
        // The socket stays open until the destructor, so closing it cannot disturb the checks
        // still running.
        std::unique_lock lock(_mutex);
        _changed.wait(lock, [this] { return _finished; });
        ::close(control);
    }

    void serveStream() {
        const int stream = fuzz::acceptWithin(listenFd, patience);
        require(stream >= 0, "the library connects for the stream");
        const std::optional<fuzz::Frame> open = fuzz::readFrame(stream, patience);
        require(open && (open->type == 0x10 || open->type == 0x11) && open->payload.size() >= 8 &&
                    fuzz::u64At(open->payload, 0) == session(),
                "a stream opens with its login's session");
        const fuzz::Framing framing = fuzz::splitFrames(_stream);
        // The length of the open answer alone: an OPEN_OK with an empty payload is 5 bytes. If no
        // whole frame exists, everything is sent now.
        const size_t answer = framing.frames.empty() ? _stream.size() : 5 + framing.frames[0].payload.size();
        fuzz::sendAll(stream, std::span(_stream).first(answer));
        // The rest is held back until go, or early live blocks could pass before the callback is
        // attached and the expected list would not hold. The destructor also ends this wait, so a
        // run without go can still be joined.
        if (_openWorks) {
            std::unique_lock lock(_mutex);
            _changed.wait(lock, [this] { return _go || _finished; });
            // Sending may block, and go and the destructor need this mutex.
            lock.unlock();
            fuzz::sendAll(stream, std::span(_stream).subspan(answer));
        }
        ::shutdown(stream, SHUT_WR);
        std::unique_lock lock(_mutex);
        _changed.wait(lock, [this] { return _finished; });
        ::close(stream);
    }

    const Bytes _login, _ptz, _stream;
    const bool _expectPtz, _loginWorks, _openWorks;
    std::mutex _mutex;
    std::condition_variable _changed;
    // A flag as well as a notification, so a go that comes before the wait begins is not lost.
    bool _go = false;       // _mutex
    bool _finished = false; // _mutex
    // Declared last because the thread starts in the constructor's initialiser list and run uses
    // the other members at once.
    std::thread _thread;
};

void setUp() {
    // The library is initialised once per process, and later inputs reuse it with the same port.
    if (listenFd >= 0)
        return;
    listenFd = fuzz::listenLoopback(listenPort);
    require(listenFd >= 0, "the fake recorder listens");
    require(netsdk::init(onDisconnect, 0) == vendor::errNone, "the library initialises");
    netsdk::setConnectTime(1000, 1);
}

void checkLive(Recorder& recorder, int64_t stream, const fuzz::Framing& framing) {
    // Must come before go, which releases the blocks. Dropping the first frame below is in range
    // because this runs only after an OPEN_OK.
    require(netsdk::setRealDataCallback(stream, onLiveData, 0) == vendor::errNone, "a live callback is set");
    recorder.go();
    const std::vector<fuzz::Frame> after(framing.frames.begin() + 1, framing.frames.end());
    const std::vector<Bytes> expected = liveDelivery(after);
    // Waits for at least the expected number; surplus blocks are caught by the comparison after
    // the stop. If nothing is expected, the wait ends at once.
    const bool all = heard->waitFor([&] { return heard->blocks.size() >= expected.size(); });
    require(all, "every block the consumer may take reaches it");
    // Called without the mutex, since a callback still running needs it to finish.
    require(netsdk::stopLive(stream) == vendor::errNone, "a live stream stops");
    std::lock_guard lock(heard->mutex);
    heard->stopped = true;
    require(heard->blocks == expected,
            "live blocks arrive whole, in order, header first and from a key frame");
}

void checkPlayback(Recorder& recorder, int64_t stream, const fuzz::Framing& framing) {
    recorder.go();
    const std::vector<fuzz::Frame> after(framing.frames.begin() + 1, framing.frames.end());
    const PlaybackDelivery expected = playbackDelivery(after);
    // Two whole PROGRESS frames make three positions. The last one marks the end, so waiting for
    // it covers the blocks before it too.
    const size_t positions = expected.progress.size() + 1;
    const bool ended = heard->waitFor([&] { return heard->positions.size() >= positions; });
    require(ended, "a recorded stream reports its end");
    require(netsdk::stopPlayback(stream) == vendor::errNone, "a recorded stream stops");
    std::lock_guard lock(heard->mutex);
    heard->stopped = true;
    require(heard->blocks == expected.blocks,
            "recorded blocks arrive whole and in order, a refused one again");
    require(heard->offers == expected.blocks.size() + (heard->refused ? 1 : 0),
            "each block is offered until taken");
    require(heard->positions.size() == positions, "one position per whole PROGRESS, then one for the end");
    for (size_t i = 0; i < expected.progress.size(); ++i)
        require(heard->positions[i] == expected.progress[i], "positions say what PROGRESS said");
    // Only the delivered value carries the end code; the total is not checked.
    require(heard->positions.back().second == expected.last, "the end is told as END says, else as an error");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    setUp();
    const std::vector<Bytes> parts = fuzz::chunks(data + 1, size - 1, 3);
    const Bytes login = parts.size() > 0 ? parts[0] : Bytes{};
    const Bytes ptz = parts.size() > 1 ? parts[1] : Bytes{};
    const Bytes stream = parts.size() > 2 ? parts[2] : Bytes{};
    // For example, 0x35 gives playback, no PTZ and a refusal after 3 blocks. The value 8 has no
    // effect.
    const Switches switches{(data[0] & 1) != 0, (data[0] & 2) != 0, (data[0] & 4) != 0, size_t{data[0]} >> 4};

    const fuzz::Framing loginFraming = fuzz::splitFrames(login);
    const std::optional<fuzz::Frame> loginAnswer =
        loginFraming.frames.empty() ? std::nullopt : std::optional(loginFraming.frames[0]);
    // Twelve bytes hold the session, eight, and the channel count, four. A shorter LOGIN_OK is no
    // answer.
    const bool loginWorks = loginAnswer && loginAnswer->type == loginOk && loginAnswer->payload.size() >= 12;
    // A broken frame after the answer may end the control connection before
    // the request goes out, or after: only an unbroken one steers for sure.
    const bool steer = loginWorks && switches.ptz && !loginFraming.broken;
    const fuzz::Framing streamFraming = fuzz::splitFrames(stream);
    const std::optional<fuzz::Frame> openAnswer =
        streamFraming.frames.empty() ? std::nullopt : std::optional(streamFraming.frames[0]);
    const bool openWorks = openAnswer && openAnswer->type == openOk;

    // Declared outside the block so that it outlives the recorder's thread and the login.
    Heard listening;
    listening.switches = switches;
    heard = &listening;
    {
        Recorder recorder(login, ptz, stream, steer, loginWorks, openWorks);
        netsdk::LoginResult result;
        const int32_t loggedIn = netsdk::login("127.0.0.1", listenPort, "admin", "pw", result);
        if (loginAnswer && loginAnswer->type == loginFail) {
            // A payload too short for a code, or a code of zero or less, falls back to the general
            // error: 7 is reported as 7, -1 as errBadCredentials.
            const int32_t code = loginAnswer->payload.size() >= 4
                                     ? static_cast<int32_t>(fuzz::u32At(loginAnswer->payload, 0))
                                     : 0;
            require(loggedIn == (code > 0 ? code : vendor::errBadCredentials),
                    "a refused login gives its code");
        } else if (loginWorks) {
            require(loggedIn == vendor::errNone, "LOGIN_OK logs in");
            require(result.channels == static_cast<int32_t>(fuzz::u32At(loginAnswer->payload, 8)),
                    "a login has the channel count LOGIN_OK gave");
        } else {
            require(loggedIn == vendor::errConnectionLost || loggedIn == vendor::errTimeout,
                    "an answer that is not one loses the connection");
        }
        if (loggedIn == vendor::errNone) {
            if (steer) {
                bool accepted = false;
                const int32_t steered =
                    netsdk::ptz(result.handle, {0, vendor::ptzLeft, 0, 4, 0, false}, accepted);
                // Bytes behind the login answer were sent on the same connection, so a PTZ_RESULT
                // there may answer the request. They are joined with the PTZ chunk before
                // splitting, because a frame may begin in one and end in the other.
                const Bytes said = Bytes(login.begin() + 5 + loginAnswer->payload.size(), login.end());
                Bytes control = said;
                control.insert(control.end(), ptz.begin(), ptz.end());
                bool answered = false;
                for (const fuzz::Frame& f : fuzz::splitFrames(control).frames)
                    answered = answered || f.type == ptzResult;
                // Holds one way only: the request may fail even though an answer was sent.
                require(steered != vendor::errNone || answered, "a PTZ request succeeds only on an answer");
            }
            int64_t handle = 0;
            int32_t opened = 0;
            if (switches.playback) {
                const vendor::NetTime from{2025, 3, 5, 8, 0, 0}, to{2025, 3, 5, 8, 9, 0};
                opened = netsdk::openPlayback(result.handle,
                                              {0, &from, &to, onPosition, 0, onPlaybackData, 0}, handle);
            } else {
                opened = netsdk::openLive(result.handle, 0, 3, handle);
            }
            if (openAnswer && openAnswer->type == openFail) {
                const int32_t code = openAnswer->payload.size() >= 4
                                         ? static_cast<int32_t>(fuzz::u32At(openAnswer->payload, 0))
                                         : 0;
                require(opened == (code > 0 ? code : vendor::errStreamRefused),
                        "a refused stream gives its code");
            } else if (openWorks) {
                require(opened == vendor::errNone, "OPEN_OK opens the stream");
                if (switches.playback)
                    checkPlayback(recorder, handle, streamFraming);
                else
                    checkLive(recorder, handle, streamFraming);
            } else {
                require(opened == vendor::errConnectionLost || opened == vendor::errTimeout,
                        "an open answer that is not one loses the connection");
            }
            // Runs whether or not the stream opened, and after its stop if it did.
            require(netsdk::logout(result.handle) == vendor::errNone, "a login logs out");
        }
        std::lock_guard lock(listening.mutex);
        listening.stopped = true;
        listening.loggedOut = true;
        for (const int64_t lost : listening.disconnected)
            require(lost == result.handle, "a disconnection names the login that was lost");
    }
    // By now the recorder's thread has been joined.
    heard = nullptr;
    return 0;
}
