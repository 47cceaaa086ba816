// libFuzzer target for the recorder simulator's readers of client frames: the
// first frame of a connection, logins, the control connection's requests,
// stream opens with their ranges, PAUSE and SPEED, and the simulator's own
// control commands.
//
// Input: up to eight connections, each a chunk whose first byte holds
// switches (1: put the session of the last login into a stream open) and
// whose rest is sent to a real RecorderServer on loopback. A login's
// connection stays open while its session may still be used. Every channel
// is stalled, so no stream starts encoding: opens are checked, and then the
// client's frames are read until it hangs up. The answers must be what the
// protocol says for the frames sent (read by this target from the framing),
// the server must hang up on a client that is done, and a fresh login must
// work after every input.

#include "fuzz_check.h"
#include "recorder_server.h"
#include "wire_script.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

using fuzz::Bytes;
using fuzz::require;
using namespace std::chrono_literals;

namespace {

constexpr auto patience = 10000ms;
constexpr uint8_t login = 0x01, loginOk = 0x02, loginFail = 0x03, ptz = 0x04, ptzResult = 0x05, ping = 0x07,
                  pong = 0x08, openLive = 0x10, openPlayback = 0x11, openFail = 0x13, control = 0x30,
                  controlOk = 0x31, controlFail = 0x32;
constexpr int channels = 2; // channel 0 has PTZ, channel 1 has none

const std::string user = "admin";
const std::string password = "nvr-pass";

struct Server {
    recsim::RecorderServer server;
    int port = -1;

    Server()
        : server(seed(), recsim::ServerOptions{{64, 48, 5}, {32, 32, 5}}) {
        std::string error;
        port = server.bind("127.0.0.1", 0, &error);
        require(port > 0, "the recorder binds");
        server.start();
        stall();
    }

    static std::vector<recsim::RecorderSeed> seed() {
        recsim::RecorderSeed recorder;
        recorder.id = 1;
        recorder.name = "NVR";
        recorder.username = user;
        recorder.password = password;
        recorder.channels.resize(channels);
        recorder.channels[0].name = "Cổng chính";
        recorder.channels[0].ptz = true;
        recorder.channels[1].name = "Kho";
        return {std::move(recorder)};
    }

    // Streams wait for the stall to lift and never start encoding.
    void stall() {
        std::string answer;
        for (int c = 0; c < channels; ++c)
            require(server.control(R"({"fault": "stall", "recorder": 1, "channel": )" + std::to_string(c) +
                                       R"(, "on": true})",
                                   answer),
                    "the recorder's channels stall");
    }

    void reset() {
        std::string answer;
        require(server.control(R"({"reset": true})", answer), "the recorder resets");
        stall();
    }
};

Server& server() {
    static Server* const made = new Server; // outlives every connection thread of the process
    return *made;
}

// A login's text16 fields, read from the payload.
std::optional<std::pair<std::string, std::string>> credentials(const Bytes& p) {
    size_t at = 0;
    const auto text = [&]() -> std::optional<std::string> {
        if (p.size() - at < 2)
            return std::nullopt;
        const size_t n = p[at] | (size_t{p[at + 1]} << 8);
        at += 2;
        if (p.size() - at < n)
            return std::nullopt;
        std::string s(p.begin() + static_cast<std::ptrdiff_t>(at),
                      p.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
        return s;
    };
    std::optional<std::string> u = text();
    std::optional<std::string> w = u ? text() : std::nullopt;
    if (!w)
        return std::nullopt;
    return std::pair(*u, *w);
}

int32_t i32At(const Bytes& b, size_t at) {
    return static_cast<int32_t>(fuzz::u32At(b, at));
}

// Whether six fields name a real second from 1970 to 9999, and which.
std::optional<std::chrono::sys_seconds> civil(const Bytes& p, size_t at) {
    using namespace std::chrono;
    const int32_t y = i32At(p, at), mo = i32At(p, at + 4), d = i32At(p, at + 8), h = i32At(p, at + 12),
                  mi = i32At(p, at + 16), s = i32At(p, at + 20);
    if (y < 1970 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 ||
        mi > 59 || s < 0 || s > 59)
        return std::nullopt;
    const year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    if (!date.ok())
        return std::nullopt;
    return sys_days(date) + hours(h) + minutes(mi) + seconds(s);
}

// What one input has done to the recorder so far.
struct Run {
    std::vector<int> openControls; // logins whose sessions may still be used
    std::optional<uint64_t> lastSession;
    std::vector<uint64_t> sessions; // the sessions of openControls
    bool faultsTouched = false;     // a control command may have changed what the recorder answers
};

std::vector<fuzz::Frame> answerFrames(const std::optional<Bytes>& answer) {
    require(answer.has_value(), "the recorder hangs up on a client that is done");
    const fuzz::Framing framing = fuzz::splitFrames(*answer);
    require(framing.intact, "the recorder answers in whole frames");
    return framing.frames;
}

// The bytes of the first `count` frames, and with `lengthAfter` the length
// field that follows them: what the recorder reads before it stops. Nothing
// more is sent, so that it never hangs up on unread bytes, which would reset
// the connection and could lose its last answers.
Bytes readBy(const Bytes& sent, const fuzz::Framing& framing, size_t count, bool lengthAfter) {
    size_t size = 0;
    for (size_t i = 0; i < count; ++i)
        size += 5 + framing.frames[i].payload.size();
    return Bytes(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(size + (lengthAfter ? 4 : 0)));
}

// Sends what the recorder will read, says it is done, and takes every answer.
std::vector<fuzz::Frame> converse(const Bytes& bytes) {
    const int fd = fuzz::connectLoopback(server().port);
    require(fd >= 0, "the recorder takes connections");
    fuzz::sendAll(fd, bytes);
    ::shutdown(fd, SHUT_WR);
    std::vector<fuzz::Frame> got = answerFrames(fuzz::readToEnd(fd, patience));
    ::close(fd);
    return got;
}

bool sameAnswer(const fuzz::Frame& got, const fuzz::Frame& want) {
    return got.type == want.type && got.payload.size() == want.payload.size() &&
           (got.type != ptzResult || got.payload[0] <= want.payload[0]);
}

void checkLogin(const Bytes& sent, const fuzz::Framing& framing, Run& run) {
    const std::optional<std::pair<std::string, std::string>> given = credentials(framing.frames[0].payload);
    const bool known = given && given->first == user && given->second == password;
    if (!known) {
        const std::vector<fuzz::Frame> got = converse(readBy(sent, framing, 1, false));
        if (!given)
            require(got.empty(), "an unreadable login is not answered");
        else
            require(got.size() == 1 && got[0].type == loginFail && got[0].payload == Bytes{100, 0, 0, 0},
                    "a refused login gets LOGIN_FAIL 100");
        return;
    }

    std::vector<fuzz::Frame> expected;
    size_t read = 1;
    bool stops = false;
    for (; read < framing.frames.size() && !stops; ++read) {
        const fuzz::Frame& f = framing.frames[read];
        if (f.type == ping)
            expected.push_back({pong, {}});
        else if (f.type == ptz && f.payload.size() >= 21)
            expected.push_back({ptzResult, {static_cast<uint8_t>(fuzz::u32At(f.payload, 0) == 0 ? 1 : 0)}});
        else
            stops = true;
    }
    // An unfinished frame at the end leaves the session waiting for the rest.
    const bool closes = stops || framing.broken;

    const int fd = fuzz::connectLoopback(server().port);
    require(fd >= 0, "the recorder takes connections");
    fuzz::sendAll(fd, closes ? readBy(sent, framing, read, !stops) : sent);
    const std::optional<fuzz::Frame> first = fuzz::readFrame(fd, patience);
    if (!first || first->type != loginOk) {
        require(run.faultsTouched, "the seed's credentials log in");
        require(!first || (first->type == loginFail && first->payload == Bytes{100, 0, 0, 0}),
                "a refused login gets LOGIN_FAIL 100");
        ::close(fd);
        return;
    }
    require(first->payload.size() == 12 && fuzz::u32At(first->payload, 8) == channels,
            "LOGIN_OK carries the session and the channel count");
    run.lastSession = fuzz::u64At(first->payload, 0);

    if (closes) {
        ::shutdown(fd, SHUT_WR);
        const std::vector<fuzz::Frame> got = answerFrames(fuzz::readToEnd(fd, patience));
        ::close(fd);
        require(got.size() == expected.size() || (run.faultsTouched && got.size() < expected.size()),
                "a login answers each PING and PTZ until a frame it does not take");
        for (size_t i = 0; i < got.size(); ++i)
            require(sameAnswer(got[i], expected[i]),
                    "a login's answers are PONG and PTZ_RESULT, 0 without PTZ");
        return;
    }
    for (const fuzz::Frame& want : expected) {
        const std::optional<fuzz::Frame> got = fuzz::readFrame(fd, patience);
        require(got.has_value() || run.faultsTouched, "a login answers each PING and PTZ");
        if (!got)
            break;
        require(sameAnswer(*got, want), "a login's answers are PONG and PTZ_RESULT, 0 without PTZ");
    }
    run.sessions.push_back(*run.lastSession);
    run.openControls.push_back(fd);
}

void checkOpen(const Bytes& sent, const fuzz::Framing& framing, const Run& run) {
    const fuzz::Frame& open = framing.frames[0];
    const bool live = open.type == openLive;
    if (open.payload.size() < (live ? 16u : 60u)) {
        require(converse(readBy(sent, framing, 1, false)).empty(), "an unreadable open is not answered");
        return;
    }
    const uint64_t session = fuzz::u64At(open.payload, 0);
    const uint32_t channel = fuzz::u32At(open.payload, 8);
    const bool known = std::find(run.sessions.begin(), run.sessions.end(), session) != run.sessions.end();
    bool acceptable = channel < channels;
    if (live) {
        const int32_t type = i32At(open.payload, 12);
        acceptable = acceptable && type >= 0 && type <= 3;
    } else {
        const auto from = civil(open.payload, 12), to = civil(open.payload, 36);
        acceptable = acceptable && from && to && *to >= *from && *to - *from <= std::chrono::hours(24);
    }
    if (run.faultsTouched) {
        const std::vector<fuzz::Frame> got = converse(readBy(sent, framing, 1, false));
        require(got.empty() || (got.size() == 1 && got[0].type == openFail && got[0].payload.size() == 4),
                "a stream that does not start gets one OPEN_FAIL at most");
        return;
    }
    // A stalled recorder does not confirm a stream it would serve, and reads
    // PAUSE and SPEED until a frame it cannot take.
    if (known && acceptable) {
        size_t read = 1;
        bool stops = false;
        for (; read < framing.frames.size() && !stops; ++read) {
            const fuzz::Frame& f = framing.frames[read];
            stops = (f.type == 0x17 && f.payload.empty()) || (f.type == 0x18 && f.payload.size() < 4);
        }
        const bool all = !stops && !framing.broken;
        require(converse(all ? sent : readBy(sent, framing, read, !stops)).empty(),
                "a stalled stream is not confirmed");
        return;
    }
    const std::vector<fuzz::Frame> got = converse(readBy(sent, framing, 1, false));
    const Bytes code = known ? Bytes{106, 0, 0, 0} : Bytes{103, 0, 0, 0};
    require(got.size() == 1 && got[0].type == openFail && got[0].payload == code,
            "an open the recorder cannot serve gets OPEN_FAIL with its reason");
}

void checkControl(const Bytes& sent, const fuzz::Framing& framing) {
    const std::vector<fuzz::Frame> got = converse(readBy(sent, framing, 1, false));
    require(got.size() == 1 && (got[0].type == controlOk || got[0].type == controlFail),
            "a control command gets one answer");
    if (got[0].type == controlOk) {
        const nlohmann::json answer = nlohmann::json::parse(got[0].payload, nullptr, false);
        require(answer.is_object(), "a control command's success is a JSON object");
    }
}

void connection(const Bytes& chunk, Run& run) {
    if (chunk.empty())
        return;
    Bytes sent(chunk.begin() + 1, chunk.end());
    fuzz::Framing framing = fuzz::splitFrames(sent);
    const bool opens = !framing.frames.empty() &&
                       (framing.frames[0].type == openLive || framing.frames[0].type == openPlayback);
    if ((chunk[0] & 1) && opens && run.lastSession && framing.frames[0].payload.size() >= 8) {
        for (size_t i = 0; i < 8; ++i)
            sent[5 + i] = static_cast<uint8_t>(*run.lastSession >> (8 * i));
        framing = fuzz::splitFrames(sent);
    }
    if (framing.frames.empty()) {
        require(converse(framing.broken ? readBy(sent, framing, 0, true) : sent).empty(),
                "a connection without a frame is not answered");
        return;
    }
    switch (framing.frames[0].type) {
    case login:
        checkLogin(sent, framing, run);
        break;
    case openLive:
    case openPlayback:
        checkOpen(sent, framing, run);
        break;
    case control:
        checkControl(sent, framing);
        run.faultsTouched = true;
        server().stall();
        break;
    default:
        require(converse(readBy(sent, framing, 1, false)).empty(), "a conversation cannot start that way");
    }
}

// After anything a client did, the recorder still lets a client in.
void checkStillServing() {
    const int fd = fuzz::connectLoopback(server().port);
    require(fd >= 0, "the recorder still takes connections");
    Bytes payload{static_cast<uint8_t>(user.size()), 0};
    payload.insert(payload.end(), user.begin(), user.end());
    payload.push_back(static_cast<uint8_t>(password.size()));
    payload.push_back(0);
    payload.insert(payload.end(), password.begin(), password.end());
    fuzz::sendAll(fd, fuzz::frame(login, payload));
    const std::optional<fuzz::Frame> answer = fuzz::readFrame(fd, patience);
    require(answer && answer->type == loginOk, "the recorder still logs in after any input");
    ::close(fd);
}

} // namespace

// The recorder's connection threads outlive each input by design, so a leak
// check after every input would scan them mid-teardown and report their
// frames; leaks are still looked for when the run ends. Put first, so that a
// flag given on the command line wins.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static std::vector<char*> arguments;
    static char noLeakCheckPerInput[] = "-detect_leaks=0";
    arguments.assign(*argv, *argv + *argc);
    arguments.insert(arguments.begin() + 1, noLeakCheckPerInput);
    arguments.push_back(nullptr);
    *argc += 1;
    *argv = arguments.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Run run;
    for (const Bytes& chunk : fuzz::chunks(data, size, 8))
        connection(chunk, run);
    for (const int fd : run.openControls) {
        ::shutdown(fd, SHUT_WR);
        require(fuzz::readToEnd(fd, patience).has_value(), "a login ends when its client is done");
        ::close(fd);
    }
    server().reset();
    checkStillServing();
    return 0;
}
