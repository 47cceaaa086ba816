#include "bridge_state.h"
#include "log.h"
#include "requests.h"

namespace bridge {

BridgeState& state() {
    // Never destroyed: a host may exit without bridge_cleanup, and then
    // SdkThread and the vendor threads go on using the state and the stream
    // records while the static objects are torn down.
    static BridgeState* instance = new BridgeState;
    return *instance;
}

namespace {

constexpr uint32_t idleWaitMs = 1000;

void signal(uintptr_t lParam) {
    if (auto* event = reinterpret_cast<os::Event*>(lParam)) {
        os::setEvent(event);
        os::releaseEvent(event);
    }
}

// Runs a synchronous request unless its caller gave up before it started or
// the worker is stopping; either way the caller is answered, with the
// request's failure value (0) when nothing ran. A start whose caller gave up
// while it ran is undone, so that nothing stays open that nobody knows about.
template <typename Request, typename Work>
void serve(const os::Message& m, bool stopping, bool isStart, Work work) {
    auto* box = RequestBox<Request>::from(m.wParam);
    if (stopping) {
        log("  not run, SdkThread is stopping: msg=%u", m.id);
    } else if (box->claim()) {
        const auto result = work(box->request);
        box->request.result = result;
        if (!box->complete() && isStart && result > 0) {
            log("  abandoned start: stopping id=%lld", static_cast<long long>(result));
            stopStream(static_cast<int32_t>(result));
        }
    } else {
        log("  not run, the caller gave up: msg=%u", m.id);
    }
    signal(m.lParam);
    box->release();
}

void handle(const os::Message& m, bool& running, bool stopping) {
    switch (m.id) {
    case MSG_START_LIVE:
        serve<LiveStartRequest>(m, stopping, true, [](const LiveStartRequest& r) { return startLive(r); });
        break;
    case MSG_START_PLAYBACK:
        serve<PlaybackStartRequest>(m, stopping, true,
                                    [](const PlaybackStartRequest& r) { return startPlayback(r); });
        break;
    case MSG_STOP_STREAM:
        // Carried out even while stopping: a stop frees a recorder login.
        stopStream(static_cast<int32_t>(m.wParam));
        signal(m.lParam);
        break;
    case MSG_PLAYBACK_PAUSE:
        serve<PlaybackControlRequest>(m, stopping, false, [](const PlaybackControlRequest& r) {
            return pausePlayback(r.streamId, r.value);
        });
        break;
    case MSG_PLAYBACK_SPEED:
        serve<PlaybackControlRequest>(m, stopping, false, [](const PlaybackControlRequest& r) {
            return setPlaybackSpeed(r.streamId, r.value);
        });
        break;
    case MSG_PTZ:
        serve<PtzRequest>(m, stopping, false, [](const PtzRequest& r) { return ptzCommand(r); });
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
    // With the disconnect callback, a stream whose recorder went away is
    // known as lost at once (bridge_get_stream_state).
    if (!s.vendor.CLIENT_Init(&disconnectCallback, 0)) {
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

    auto stopping = [&] { return s.stoppingWorker.load() >= generation; };
    bool running = true;
    bool quitNow = false;
    while (running && !quitNow) {
        os::Message m;
        while (os::peekMessage(m)) {
            if (m.id == os::quitMessage) {
                quitNow = true;
                break;
            }
            handle(m, running, stopping());
        }
        // Asleep until a request or a window message comes: an idle bridge
        // costs nothing. The limit only bounds a wake-up the platform lost.
        if (running && !quitNow)
            os::waitMessage(idleWaitMs);
    }
    // Whatever was posted after the last look into the queue is answered too:
    // a caller waits for nothing, and no request box is left behind.
    for (const os::Message& m : os::closeMessageQueue())
        if (m.id != os::quitMessage)
            handle(m, running, true);
    log("SdkThread exiting");
    return 0;
}

} // namespace bridge
