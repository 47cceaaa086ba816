#pragma once

// A bare client of the recorder protocol for the suites: blocking sockets,
// one frame at a time, nothing hidden, so the tests see what the wire carries.

#include "scene.h"

#include <nlohmann/json.hpp>
#include <wire.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace recsim::test {

// An owned socket descriptor.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd)
        : _fd(fd) {}
    Socket(Socket&& other) noexcept
        : _fd(std::exchange(other._fd, -1)) {}
    Socket& operator=(Socket&& other) noexcept;
    ~Socket() { close(); }

    int fd() const { return _fd; }
    bool valid() const { return _fd >= 0; }
    void close();

private:
    int _fd = -1;
};

// Connects to the simulator on loopback. Reads give up after `readTimeoutMs`
// so a missing answer fails the test instead of hanging it. A non-zero
// `receiveBuffer` shrinks the socket's receive window (set before connecting).
Socket connectTo(int port, int readTimeoutMs = 10000, int receiveBuffer = 0);

bool sendFrame(const Socket& s, wire::Type type, const std::vector<uint8_t>& payload = {});
std::optional<wire::Frame> readFrame(const Socket& s);
// Whether anything (data or the end of the stream) arrives within `ms`.
bool readable(const Socket& s, int ms);
// Reads until the peer closes; false when the connection is still open after `ms`.
bool closedWithin(const Socket& s, int ms);

struct Login {
    Socket control;
    bool ok = false;
    uint64_t session = 0;
    uint32_t channels = 0;
    int32_t error = 0;
};
Login login(int port, const std::string& user, const std::string& password);

struct ControlAnswer {
    bool ok = false;
    std::string text;
    nlohmann::json json() const { return nlohmann::json::parse(text, nullptr, false); }
};
ControlAnswer control(int port, const std::string& text);
ControlAnswer control(int port, const nlohmann::json& command);

// PTZ on a control connection; the answer's ok byte, or -1 when none came.
int ptz(const Socket& control, uint32_t channel, int32_t command, int32_t param, bool stop);

struct Opened {
    Socket stream;
    bool ok = false;
    int32_t error = 0;
    std::optional<wire::StreamHeader> header;
};
Opened openLive(int port, uint64_t session, uint32_t channel, int32_t streamType, int receiveBuffer = 0);
Opened openPlayback(int port, uint64_t session, uint32_t channel, const scene::CivilTime& start,
                    const scene::CivilTime& end, int receiveBuffer = 0);

// One thing that arrives on a stream connection after the header.
struct StreamEvent {
    enum class Kind { Packet, Header, Progress, End, Closed, Unexpected } kind = Kind::Closed;
    int64_t timestampMs = 0;
    bool keyFrame = false;
    std::vector<uint8_t> payload; // Annex-B
    wire::StreamHeader header;    // a header block mid-stream: the stream changed
    uint32_t total = 0, delivered = 0;
    uint8_t status = 0;
};
StreamEvent nextEvent(const Socket& stream);

// Zone-less milliseconds since 1970 of a civil time, worked out with the C
// library (timegm) rather than the simulator's own arithmetic.
int64_t civilMillis(const scene::CivilTime& t);
// The machine's local civil time of an epoch timestamp.
scene::CivilTime localCivil(int64_t epochMs);

} // namespace recsim::test
