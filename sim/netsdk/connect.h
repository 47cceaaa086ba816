#pragma once

// Plain TCP plumbing of the network library: connecting with a time-out and
// waiting for the one answer of a handshake.

#include "wire.h"

#include <cstdint>
#include <string>

namespace netsdk {

struct Connected {
    int fd = -1;
    int32_t error = 0; // a vendor::ErrorCode when fd is -1
};

// One connection attempt to every address `host` resolves to, each given
// `waitMs` to complete. The socket comes back blocking, with TCP_NODELAY.
Connected connectTcp(const std::string& host, int32_t port, int waitMs);

// Reads the answer of a handshake. errNone, errTimeout when nothing complete
// arrives within `waitMs`, errConnectionLost when the peer closes.
int32_t readAnswer(int fd, wire::Frame& frame, int waitMs);

// Wakes every blocking call on the socket without giving up the descriptor,
// so it cannot be reused while another thread still uses the number.
void shutdownSocket(int fd);

} // namespace netsdk
