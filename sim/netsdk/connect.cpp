/*
 * Opens TCP connections with a bounded wait and reads the first answer from them, turning socket
 * failures into the vendor's error codes. connectTcp resolves the host and tries its addresses in
 * turn through connectOne, then hands back a blocking socket that the caller must close.
 * readAnswer waits for a frame on such a socket, and both waits go through pollUntil.
 */
#include "connect.h"

#include "vendor_sdk.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace netsdk {

namespace {

using Clock = std::chrono::steady_clock;

int32_t errorFromErrno(int e) {
    switch (e) {
    case ETIMEDOUT:
        return vendor::errTimeout;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
    case EHOSTDOWN:
    case EADDRNOTAVAIL:
        return vendor::errHostUnreachable;
    default:
        return vendor::errConnectRefused;
    }
}

// poll() that keeps its overall deadline across EINTR.
int pollUntil(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        // Worked out anew each round: with 5000 ms allowed and a signal after 2000, the next poll
        // gets about 3000. A rest below one millisecond truncates to 0 and counts as timed out.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return 0;
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR)
            continue;
        return r;
    }
}

int32_t connectOne(int fd, const addrinfo& address, int waitMs) {
    if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0)
        return vendor::errNone;
    // On a non-blocking socket EINPROGRESS means the connection is still being made; other errors
    // are final.
    if (errno != EINPROGRESS)
        return errorFromErrno(errno);
    const int r = pollUntil(fd, POLLOUT, Clock::now() + std::chrono::milliseconds(waitMs));
    if (r == 0)
        return vendor::errTimeout;
    if (r < 0)
        return errorFromErrno(errno);
    // A failed connect also makes the socket writable, so only SO_ERROR tells success from
    // failure.
    int soError = 0;
    socklen_t len = sizeof soError;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0)
        return errorFromErrno(errno);
    return soError == 0 ? vendor::errNone : errorFromErrno(soError);
}

void setReceiveTimeout(int fd, int ms) {
    // 2500 ms becomes 2 s and 500000 µs; 0 ms removes the limit.
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

} // namespace

// waitMs applies to each address, so two silent ones can take twice as long, and name resolution
// comes on top.
Connected connectTcp(const std::string& host, int32_t port, int waitMs) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0 || !list)
        return {-1, vendor::errHostUnreachable};

    // When no address connects, the error of the last one tried is returned.
    Connected result{-1, vendor::errHostUnreachable};
    for (const addrinfo* a = list; a; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            result.error = errorFromErrno(errno);
            continue;
        }
        result.error = connectOne(fd, *a, waitMs);
        if (result.error == vendor::errNone) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            result.fd = fd;
            break;
        }
        ::close(fd);
    }
    ::freeaddrinfo(list);
    return result;
}

int32_t readAnswer(int fd, wire::Frame& frame, int waitMs) {
    const int r = pollUntil(fd, POLLIN, Clock::now() + std::chrono::milliseconds(waitMs));
    if (r == 0)
        return vendor::errTimeout;
    if (r < 0)
        return vendor::errConnectionLost;
    // The first byte is there; the receive time-out bounds a peer that stops
    // half-way through the frame, then goes so the stream reader can block.
    setReceiveTimeout(fd, waitMs);
    // Cleared so that a failure that sets no errno, such as the peer closing the connection, is
    // not taken for a time-out because of an old EAGAIN.
    errno = 0;
    const bool ok = wire::readFrame(fd, frame);
    // Saved before the next setsockopt can overwrite it.
    const int e = errno;
    setReceiveTimeout(fd, 0);
    if (ok)
        return vendor::errNone;
    return (e == EAGAIN || e == EWOULDBLOCK) ? vendor::errTimeout : vendor::errConnectionLost;
}

// Ends traffic both ways, which wakes a thread blocked reading, but leaves the descriptor open for
// its owner to close.
void shutdownSocket(int fd) {
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

} // namespace netsdk
