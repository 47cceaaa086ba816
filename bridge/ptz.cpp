/*
 * Passes one camera control request to the recorder on the login handle the caller supplies,
 * without looking up a stream; a missing vendor function or a handle of zero or below is refused
 * beforehand.
 */
#include "bridge_state.h"
#include "log.h"
#include "requests.h"
#include "vidrelay.h"

namespace bridge {

int32_t ptzCommand(const PtzRequest& r) {
    const VendorTable& v = state().vendor;
    if (!v.CLIENT_DHPTZControlEx || r.loginHandle <= 0) {
        log("  PTZ no fn or bad handle");
        return BRIDGE_REFUSED;
    }
    const int32_t answer = v.CLIENT_DHPTZControlEx(r.loginHandle, r.channel, r.command, r.param1, r.param2,
                                                   r.param3, r.stop != 0 ? 1 : 0);
    log("  PTZ cmd=%d ch=%d stop=%d ok=%d", r.command, r.channel, r.stop, answer);
    return answer != 0 ? 1 : 0;
}

} // namespace bridge
