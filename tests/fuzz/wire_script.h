#pragma once

// What the recorder-protocol targets share: their inputs are scripts of byte
// chunks that one peer sends the other over loopback, and what those bytes
// mean is read here straight from the protocol's framing (a u32 length of
// type and payload, 1 to 4 MiB, then the type and the payload), not through
// the readers under test.

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace fuzz {

using Bytes = std::vector<uint8_t>;

// Chunks of the input, each a u16 little-endian length and that many bytes;
// the last one takes what is left.
inline std::vector<Bytes> chunks(const uint8_t* data, size_t size, size_t most) {
    std::vector<Bytes> out;
    size_t at = 0;
    while (at < size && out.size() < most) {
        size_t length = size - at;
        if (length >= 2) {
            length = data[at] | (size_t{data[at + 1]} << 8);
            at += 2;
        } else {
            at = size;
            break;
        }
        length = std::min(length, size - at);
        out.emplace_back(data + at, data + at + length);
        at += length;
    }
    return out;
}

struct Frame {
    uint8_t type = 0;
    Bytes payload;
};

// The whole frames at the start of `bytes`, whether that is all of it, and
// whether what follows them can never become a frame (a length out of range).
struct Framing {
    std::vector<Frame> frames;
    bool intact = true;
    bool broken = false;
};

inline Framing splitFrames(std::span<const uint8_t> bytes) {
    Framing framing;
    size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < 4) {
            framing.intact = false;
            break;
        }
        const uint32_t length = bytes[at] | (uint32_t{bytes[at + 1]} << 8) | (uint32_t{bytes[at + 2]} << 16) |
                                (uint32_t{bytes[at + 3]} << 24);
        if (length < 1 || length > (4u << 20)) {
            framing.intact = false;
            framing.broken = true;
            break;
        }
        if (bytes.size() - at - 4 < length) {
            framing.intact = false;
            break;
        }
        framing.frames.push_back(
            {bytes[at + 4], Bytes(bytes.begin() + at + 5, bytes.begin() + at + 4 + length)});
        at += 4 + size_t{length};
    }
    return framing;
}

inline uint32_t u32At(const Bytes& b, size_t at) {
    return b[at] | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) | (uint32_t{b[at + 3]} << 24);
}

inline uint64_t u64At(const Bytes& b, size_t at) {
    return u32At(b, at) | (uint64_t{u32At(b, at + 4)} << 32);
}

inline Bytes frame(uint8_t type, const Bytes& payload) {
    const auto length = static_cast<uint32_t>(payload.size() + 1);
    Bytes out{static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
              static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24), type};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Loopback plumbing with deadlines, so that a peer that never answers fails
// the property it breaks instead of hanging the run. libFuzzer's timer
// interrupts system calls with SIGALRM, so each one is retried on EINTR.
inline int listenLoopback(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 16) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return -1;
    port = ntohs(address.sin_port);
    return fd;
}

inline int connectLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return fd;
    // Interrupted, the connection goes on by itself: wait until it is made.
    pollfd p{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    if (errno == EINTR && ::poll(&p, 1, 10000) > 0 &&
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
        return fd;
    ::close(fd);
    return -1;
}

inline bool readable(int fd, std::chrono::milliseconds wait) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + wait;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
        if (ready >= 0 || errno != EINTR)
            return ready > 0;
    }
}

inline int acceptWithin(int listenFd, std::chrono::milliseconds wait) {
    if (!readable(listenFd, wait))
        return -1;
    int fd = -1;
    do
        fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

inline bool sendAll(int fd, std::span<const uint8_t> bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

// Exactly `size` bytes, or none when the peer stops first or is silent for `wait`.
inline std::optional<Bytes> readExactly(int fd, size_t size, std::chrono::milliseconds wait) {
    Bytes out(size);
    size_t at = 0;
    while (at < size) {
        if (!readable(fd, wait))
            return std::nullopt;
        const ssize_t n = ::recv(fd, out.data() + at, size - at, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        at += static_cast<size_t>(n);
    }
    return out;
}

// One whole frame, or none when the peer stops first or is silent for `wait`.
inline std::optional<Frame> readFrame(int fd, std::chrono::milliseconds wait) {
    const std::optional<Bytes> head = readExactly(fd, 5, wait);
    if (!head)
        return std::nullopt;
    const uint32_t length = u32At(*head, 0);
    if (length < 1 || length > (4u << 20))
        return std::nullopt;
    std::optional<Bytes> payload = readExactly(fd, length - 1, wait);
    if (!payload)
        return std::nullopt;
    return Frame{(*head)[4], std::move(*payload)};
}

// Everything until the peer hangs up; none when it is silent for `wait` first.
inline std::optional<Bytes> readToEnd(int fd, std::chrono::milliseconds wait) {
    Bytes out;
    uint8_t buffer[4096];
    for (;;) {
        if (!readable(fd, wait))
            return std::nullopt;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            return out;
        if (n < 0)
            return out; // a reset ends the conversation as well
        out.insert(out.end(), buffer, buffer + n);
    }
}

} // namespace fuzz
