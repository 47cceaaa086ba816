/*
 * Gives the suites typed calls over loopback TCP to the simulator. A call opens a socket with
 * connectTo, writes one frame and waits for the answer, and failures come back as plain values (an
 * invalid Socket, nullopt, ok false, -1) instead of exceptions. The session number from login is
 * passed to openLive or openPlayback, which connect separately; these consume the open answer and
 * the stream header, so nextEvent must be called after them, one frame per call. The code keeps no
 * global state: a connection lives as long as the Socket that owns it.
 */
#include "recsim_client.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace recsim::test {

// Without the self check, close() would drop the very descriptor being moved. The source is left
// at -1, so its destructor closes nothing.
Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        close();
        _fd = std::exchange(other._fd, -1);
    }
    return *this;
}

void Socket::close() {
    if (_fd >= 0)
        ::close(_fd);
    // Resetting to -1 makes a second close() a no-op; otherwise the destructor could close a
    // number the system has since given to another socket.
    _fd = -1;
}

Socket connectTo(int port, int readTimeoutMs, int receiveBuffer) {
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s.valid())
        return s;
    // TCP settles its window scaling in the handshake, so the size has to be in place before
    // connect.
    if (receiveBuffer > 0)
        setsockopt(s.fd(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    // tv_usec must stay below one million, hence the split: 1500 ms becomes 1 s and 500000 us.
    // Zero would mean no timeout at all.
    const timeval timeout{readTimeoutMs / 1000, (readTimeoutMs % 1000) * 1000};
    setsockopt(s.fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect is reported as an invalid Socket, which sendFrame and readFrame then refuse
    // without touching the wire.
    if (::connect(s.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        s.close();
    return s;
}

bool sendFrame(const Socket& s, wire::Type type, const std::vector<uint8_t>& payload) {
    return s.valid() && wire::sendFrame(s.fd(), type, payload);
}

std::optional<wire::Frame> readFrame(const Socket& s) {
    wire::Frame frame;
    // A timeout, a closed peer and a broken frame all end as nullopt; callers cannot tell them
    // apart.
    if (!s.valid() || !wire::readFrame(s.fd(), frame))
        return std::nullopt;
    return frame;
}

bool readable(const Socket& s, int ms) {
    pollfd p{s.fd(), POLLIN, 0};
    // A hang-up or socket error also makes poll return a positive count. A poll that fails, for
    // instance on a signal, counts as not readable.
    return ::poll(&p, 1, ms) > 0;
}

bool closedWithin(const Socket& s, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char buffer[65536];
    while (std::chrono::steady_clock::now() < deadline) {
        // Waiting in slices of 100 ms lets the deadline be checked again, so the call may overrun
        // `ms` by about one slice.
        if (!readable(s, 100))
            continue;
        const ssize_t n = ::recv(s.fd(), buffer, sizeof buffer, 0);
        // Data still in flight is thrown away. A reset counts as closed just like an orderly end,
        // while EINTR and EAGAIN mean try again.
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
            return true;
    }
    return false;
}

Login login(int port, const std::string& user, const std::string& password) {
    Login result;
    result.control = connectTo(port);
    if (!sendFrame(result.control, wire::Type::Login, wire::Writer().text16(user).text16(password).take()))
        return result;
    const auto answer = readFrame(result.control);
    if (!answer)
        return result;
    wire::Reader r(answer->payload);
    // ok needs both fields to be read. With ok false, an error of 0 can mean that no answer or an
    // unknown one came.
    if (answer->type == wire::Type::LoginOk)
        result.ok = r.u64(result.session) && r.u32(result.channels);
    else if (answer->type == wire::Type::LoginFail)
        r.i32(result.error);
    return result;
}

ControlAnswer control(int port, const std::string& text) {
    ControlAnswer answer;
    const Socket s = connectTo(port);
    if (!sendFrame(s, wire::Type::Control, std::vector<uint8_t>(text.begin(), text.end())))
        return answer;
    if (const auto frame = readFrame(s)) {
        answer.ok = frame->type == wire::Type::ControlOk;
        // The text is kept for refusals too, so a test can look at the reason.
        answer.text.assign(frame->payload.begin(), frame->payload.end());
    }
    return answer;
}

ControlAnswer control(int port, const nlohmann::json& command) {
    return control(port, command.dump());
}

int ptz(const Socket& control, uint32_t channel, int32_t command, int32_t param, bool stop) {
    const auto payload =
        wire::Writer().u32(channel).i32(command).i32(0).i32(param).i32(0).u8(stop ? 1 : 0).take();
    if (!sendFrame(control, wire::Type::Ptz, payload))
        return -1;
    const auto answer = readFrame(control);
    // The answer must be exactly one byte. Its value is 0 to 255, so -1 cannot be mistaken for it.
    if (!answer || answer->type != wire::Type::PtzResult || answer->payload.size() != 1)
        return -1;
    return answer->payload[0];
}

namespace {

Opened open(int port, wire::Type type, const std::vector<uint8_t>& payload, int receiveBuffer) {
    Opened result;
    result.stream = connectTo(port, 10000, receiveBuffer);
    if (!sendFrame(result.stream, type, payload))
        return result;
    const auto answer = readFrame(result.stream);
    if (!answer)
        return result;
    if (answer->type == wire::Type::OpenFail) {
        wire::Reader(answer->payload).i32(result.error);
        return result;
    }
    result.ok = answer->type == wire::Type::OpenOk;
    // ok does not depend on this second frame: a missing or unparsable header leaves `header`
    // empty, so tests check both.
    if (const auto header = readFrame(result.stream); header && header->type == wire::Type::Block)
        result.header = wire::parseHeaderBlock(header->payload.data(), header->payload.size());
    return result;
}

// Milliseconds are not sent, so a playback range starts and ends on whole seconds.
void putTime(wire::Writer& w, const scene::CivilTime& t) {
    w.i32(t.year).i32(t.month).i32(t.day).i32(t.hour).i32(t.minute).i32(t.second);
}

} // namespace

Opened openLive(int port, uint64_t session, uint32_t channel, int32_t streamType, int receiveBuffer) {
    return open(port, wire::Type::OpenLive, wire::Writer().u64(session).u32(channel).i32(streamType).take(),
                receiveBuffer);
}

Opened openPlayback(int port, uint64_t session, uint32_t channel, const scene::CivilTime& start,
                    const scene::CivilTime& end, int receiveBuffer) {
    wire::Writer w;
    w.u64(session).u32(channel);
    putTime(w, start);
    putTime(w, end);
    return open(port, wire::Type::OpenPlayback, w.take(), receiveBuffer);
}

StreamEvent nextEvent(const Socket& stream) {
    StreamEvent event;
    const auto frame = readFrame(stream);
    // The default kind is Closed, so a read timeout looks the same as the end of the connection.
    if (!frame)
        return event;
    wire::Reader r(frame->payload);
    // The kind stays Unexpected until the whole body has parsed, so a truncated frame never passes
    // for a good one.
    event.kind = StreamEvent::Kind::Unexpected;
    switch (frame->type) {
    case wire::Type::Block: {
        if (const auto header = wire::parseHeaderBlock(frame->payload.data(), frame->payload.size());
            header && frame->payload.size() == wire::headerBlockSize) {
            event.kind = StreamEvent::Kind::Header;
            event.header = *header;
            break;
        }
        uint32_t size = 0, flags = 0;
        if (frame->payload.size() < wire::packetBlockHeaderSize ||
            std::memcmp(frame->payload.data(), wire::packetMagic, 4) != 0)
            break;
        // After the four magic bytes come size, timestamp and flags, then the payload. A size of
        // 100 with 99 bytes left stays Unexpected, although timestampMs is already filled in by
        // then.
        wire::Reader block(frame->payload.data() + 4, frame->payload.size() - 4);
        if (!block.u32(size) || !block.i64(event.timestampMs) || !block.u32(flags) ||
            block.remaining() != size)
            break;
        event.kind = StreamEvent::Kind::Packet;
        event.keyFrame = (flags & wire::keyFrameFlag) != 0;
        event.payload.assign(block.position(), block.position() + size);
        break;
    }
    case wire::Type::Progress:
        if (r.u32(event.total) && r.u32(event.delivered) && r.remaining() == 0)
            event.kind = StreamEvent::Kind::Progress;
        break;
    case wire::Type::End:
        if (r.u8(event.status) && r.remaining() == 0)
            event.kind = StreamEvent::Kind::End;
        break;
    default:
        break;
    }
    return event;
}

int64_t civilMillis(const scene::CivilTime& t) {
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0. One second and 5 ms after the start of
    // 1970 gives 1005.
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    return static_cast<int64_t>(timegm(&tm)) * 1000 + t.millisecond;
}

scene::CivilTime localCivil(int64_t epochMs) {
    // 1500 splits into second 1 here and millisecond 500 below.
    const std::time_t seconds = static_cast<std::time_t>(epochMs / 1000);
    std::tm tm{};
    localtime_r(&seconds, &tm);
    return scene::CivilTime{tm.tm_year + 1900,
                            tm.tm_mon + 1,
                            tm.tm_mday,
                            tm.tm_hour,
                            tm.tm_min,
                            tm.tm_sec,
                            static_cast<int>(epochMs % 1000)};
}

} // namespace recsim::test
