#include "bridge_state.h"
#include "log.h"
#include "requests.h"

namespace bridge {

BridgeState& state() {
    static BridgeState instance;
    return instance;
}

namespace {

// Finishes a synchronous request: the result is published unless the caller
// has already given up, in which case a started stream is undone so that
// nothing stays open that nobody knows about.
template <typename Request, typename Result>
void complete(uintptr_t wParam, uintptr_t lParam, Result result, bool isStart) {
    auto* box = RequestBox<Request>::from(wParam);
    box->request.result = result;
    int expected = requestPending;
    if (!box->state.compare_exchange_strong(expected, requestCompleted) && isStart && result > 0) {
        log("  abandoned start: stopping id=%lld", static_cast<long long>(result));
        stopStream(static_cast<int32_t>(result));
    }
    if (auto* event = reinterpret_cast<os::Event*>(lParam)) {
        os::setEvent(event);
        os::releaseEvent(event);
    }
    box->release();
}

void handle(const os::Message& m, bool& running) {
    switch (m.id) {
    case MSG_START_LIVE:
        complete<LiveStartRequest>(m.wParam, m.lParam,
                                   startLive(RequestBox<LiveStartRequest>::from(m.wParam)->request), true);
        break;
    case MSG_START_PLAYBACK:
        complete<PlaybackStartRequest>(
            m.wParam, m.lParam, startPlayback(RequestBox<PlaybackStartRequest>::from(m.wParam)->request),
            true);
        break;
    case MSG_STOP_STREAM:
        stopStream(static_cast<int32_t>(m.wParam));
        if (auto* event = reinterpret_cast<os::Event*>(m.lParam)) {
            os::setEvent(event);
            os::releaseEvent(event);
        }
        break;
    case MSG_PLAYBACK_PAUSE: {
        const auto& r = RequestBox<PlaybackControlRequest>::from(m.wParam)->request;
        complete<PlaybackControlRequest>(m.wParam, m.lParam, pausePlayback(r.streamId, r.value), false);
        break;
    }
    case MSG_PLAYBACK_SPEED: {
        const auto& r = RequestBox<PlaybackControlRequest>::from(m.wParam)->request;
        complete<PlaybackControlRequest>(m.wParam, m.lParam, setPlaybackSpeed(r.streamId, r.value), false);
        break;
    }
    case MSG_PTZ:
        complete<PtzRequest>(m.wParam, m.lParam, ptzCommand(RequestBox<PtzRequest>::from(m.wParam)->request),
                             false);
        break;
    case MSG_QUIT_LOOP:
        running = false;
        break;
    default:
        os::dispatchForeign(m);
        break;
    }
}

} // namespace

uint32_t sdkThreadMain() {
    BridgeState& s = state();
    const uint32_t generation = s.workerGeneration;
    log("SdkThread started (tid=%lu)", static_cast<unsigned long>(os::currentThreadId()));
    if (!s.vendor.CLIENT_Init(nullptr, 0)) {
        log("FAIL CLIENT_Init");
        s.initFailed = true;
        s.readyWorker = generation;
        return 1;
    }
    log("  CLIENT_Init OK");
    if (auto setConnectTime = reinterpret_cast<vendor::fn::CLIENT_SetConnectTime>(
            os::findSymbol(s.netsdk, "CLIENT_SetConnectTime")))
        setConnectTime(5000, 1);
    os::createMessageQueue();
    s.readyWorker = generation;

    bool running = true;
    bool quitNow = false;
    while (running && !quitNow) {
        os::Message m;
        while (os::peekMessage(m)) {
            if (m.id == os::quitMessage) {
                quitNow = true;
                break;
            }
            handle(m, running);
        }
        os::sleepMs(1);
    }
    os::destroyMessageQueue();
    log("SdkThread exiting");
    return 0;
}

} // namespace bridge
