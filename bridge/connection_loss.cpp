// The network library's word that a recorder's connection closed under a
// login: every stream of that login is lost, which the application reads
// long before the missing pictures would tell it.

#include "bridge_state.h"
#include "log.h"

namespace bridge {

// On a network library thread, at any time: while streams start and stop on
// SdkThread, and after bridge_cleanup. Only the stream table is touched, under
// its lock, which SdkThread never holds across a vendor call.
void VENDOR_CALL disconnectCallback(int64_t login, char* address, int32_t port, int64_t) {
    const int lost = state().streams.markLost(login);
    log("disconnected login=%lld %s:%d lost=%d", static_cast<long long>(login), address ? address : "", port,
        lost);
}

} // namespace bridge
