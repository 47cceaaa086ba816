// The exported functions: argument checks, request posting, the stream-table
// reads that run on the caller's thread, and library loading.

#include "bridge_state.h"
#include "convert/color_convert.h"
#include "log.h"
#include "recorder_session.h"
#include "requests.h"
#include "vidrelay.h"

namespace bridge {
namespace {

#if defined(_WIN32)
constexpr const char* netsdkName = "dhnetsdk.dll";
constexpr const char* playName = "play.dll";
// Tried only when playName does not load.
constexpr const char* playFallbackName = "dhplay.dll";
#else
constexpr const char* netsdkName = "libdhnetsdk.so";
constexpr const char* playName = "libplay.so";
constexpr const char* playFallbackName = "libdhplay.so";
#endif

// Posts a request to SdkThread and waits up to 30 s for its result;
// BRIDGE_NO_ANSWER when none came. The box is shared with SdkThread, so an
// abandoned request is never written after its caller has gone.
template <typename Request, typename Fill>
auto call(uint32_t message, Fill fill) -> decltype(Request{}.result) {
    // Box and event each carry two shares, one for this caller and one for SdkThread. Whichever
    // side finishes last frees them, so neither may touch them after its own release.
    BridgeState& s = state();
    auto* box = new RequestBox<Request>;
    fill(box->request);
    os::Event* event = os::createEvent();
    os::retainEvent(event); // one for SdkThread
    // A successful post hands SdkThread its share of both objects.
    if (!os::postThreadMessage(s.sdkThreadId, message, reinterpret_cast<uintptr_t>(box),
                               reinterpret_cast<uintptr_t>(event))) {
        // Nobody received the message, so SdkThread's shares are dropped here along with the
        // caller's.
        os::releaseEvent(event);
        os::releaseEvent(event);
        box->release();
        box->release();
        return BRIDGE_NO_ANSWER;
    }
    const bool answered = os::waitEvent(event, requestTimeoutMs);
    os::releaseEvent(event);
    decltype(Request{}.result) result = BRIDGE_NO_ANSWER;
    // After a timeout the result is read only if abandon() allows it; otherwise SdkThread may
    // still be working on the request and BRIDGE_NO_ANSWER stands.
    if (answered || box->abandon())
        result = box->request.result;
    box->release();
    return result;
}

} // namespace
} // namespace bridge

using namespace bridge;

// Loads both libraries, looks up their functions, then starts SdkThread and waits for it to
// report. Returns 1 on success, also when already initialised, or a BRIDGE_ERR code. It can be
// called again after a failure: libraries that did load stay in the state and are not loaded
// twice.
BRIDGE_EXPORT int32_t bridge_init() {
    BridgeState& s = state();
    if (s.initialised)
        return 1;
    log("bridge_init");
    // The result is dropped; the call comes here so that it precedes any stream and its decode
    // callback.
    colorTables();

    // Must come before the loads below, which search this folder.
    os::setLibrarySearchFolder(os::executableFolder());
    if (!s.netsdk)
        s.netsdk = os::loadLibrary(netsdkName);
    if (!s.netsdk) {
        log("FAIL load dhnetsdk");
        return BRIDGE_ERR_NETSDK_NOT_LOADED;
    }
    lookUpNetwork(s.vendor, s.netsdk);
    if (!s.playsdk)
        s.playsdk = os::loadLibrary(playName);
    if (!s.playsdk)
        s.playsdk = os::loadLibrary(playFallbackName);
    if (!s.playsdk) {
        log("FAIL load play.dll");
        return BRIDGE_ERR_PLAYSDK_NOT_LOADED;
    }
    lookUpPlay(s.vendor, s.playsdk);
    lookUpNetworkPlayback(s.vendor, s.netsdk);
    const VendorTable& v = s.vendor;
    // Written before the checks below, so that a failed start still shows which of these functions
    // were found.
    log("  NetSDK loaded, PlaySDK loaded, PB=%p SpeedEx=%p Speed=%p PlaySpeed=%p SrcRemain=%p "
        "DecodeThreads=%p "
        "Delay=%p",
        reinterpret_cast<void*>(v.CLIENT_PlayBackByTimeEx),
        reinterpret_cast<void*>(v.CLIENT_SetPlayBackSpeedEx),
        reinterpret_cast<void*>(v.CLIENT_SetPlayBackSpeed), reinterpret_cast<void*>(v.PLAY_SetPlaySpeed),
        reinterpret_cast<void*>(v.PLAY_GetSourceBufferRemain),
        reinterpret_cast<void*>(v.PLAY_SetDecodeThreadNum), reinterpret_cast<void*>(v.PLAY_SetDelayTime));
    // Functions every stream path calls unchecked: without them the library
    // is unusable, which is a load failure rather than a crash later.
    if (!v.hasNetworkEssentials()) {
        log("FAIL load dhnetsdk (functions missing)");
        return BRIDGE_ERR_NETSDK_NOT_LOADED;
    }
    if (!v.hasPlayEssentials()) {
        log("FAIL load play.dll (functions missing)");
        return BRIDGE_ERR_PLAYSDK_NOT_LOADED;
    }

    // Each attempt has its own number. The wait below compares readyWorker with it, so a worker
    // from an earlier attempt is not mistaken for this one.
    const uint32_t generation = ++s.workerGeneration;
    // Cleared before the thread exists; clearing it later could wipe out a failure the new worker
    // has just reported.
    s.initFailed = false;
    os::ThreadId id = 0;
    os::Thread* thread = os::createThread(&sdkThreadMain, "SdkThread", &id);
    if (!thread) {
        log("FAIL create SDK thread");
        return BRIDGE_ERR_THREAD_NOT_CREATED;
    }
    s.sdkThread = thread;
    s.sdkThreadId = id;
    // Waits about 10 s at most, 1000 rounds of 10 ms. Running out is not itself an error: the exit
    // code below decides.
    for (int i = 0; i < 1000 && s.readyWorker != generation; ++i)
        os::sleepMs(10);
    // A worker whose CLIENT_Init failed sets the flag on its way out: wait for
    // its end so that it is never taken for a running one.
    if (s.readyWorker == generation && s.initFailed)
        os::waitThread(thread, 3000);
    if (os::threadExitCode(thread) == os::stillActive) {
        s.initialised = true;
        log("bridge_init OK");
        return 1;
    }
    log("SDK thread exited with code %lu (CLIENT_Init failed?)",
        static_cast<unsigned long>(os::threadExitCode(thread)));
    // Closed only after the exit code has been logged, since reading it needs the handle. Clearing
    // thread and id keeps bridge_cleanup from stopping a worker that has already ended.
    os::closeThread(thread);
    s.sdkThread = nullptr;
    s.sdkThreadId = 0;
    return BRIDGE_ERR_SDK_INIT_FAILED;
}

// Ends SdkThread before calling CLIENT_Cleanup, because the worker makes vendor calls of its own.
// The libraries stay loaded, and a later bridge_init reuses them.
BRIDGE_EXPORT void bridge_cleanup() {
    BridgeState& s = state();
    log("cleanup");
    if (s.readyWorker != 0 && s.sdkThreadId != 0 && s.sdkThread) {
        // Set before the message goes out, so the worker it wakes already finds its own number
        // here.
        s.stoppingWorker = s.workerGeneration;
        os::postThreadMessage(s.sdkThreadId, MSG_QUIT_LOOP, 0, 0);
        os::waitThread(s.sdkThread, 3000);
        os::closeThread(s.sdkThread);
        s.sdkThread = nullptr;
    }
    // Null when the network library was never loaded.
    if (s.vendor.CLIENT_Cleanup)
        s.vendor.CLIENT_Cleanup();
    s.initialised = false;
}

BRIDGE_EXPORT int32_t bridge_get_last_error() {
    return lastVendorError(state().vendor);
}

// Blocks until SdkThread has logged in and started the stream, or the wait in call() runs out.
// Returns the stream id or an error code.
BRIDGE_EXPORT int64_t bridge_start_live(const char* address, int32_t port, const char* user,
                                        const char* password, int32_t channel, int32_t streamType) {
    if (!state().initialised)
        return BRIDGE_ERR_NOT_INITIALISED;
    // User and password are deliberately absent from the log line. A null address is printed as
    // empty text, since %s needs a string.
    log("start_live %s:%d ch=%d st=%d", address ? address : "", port, channel, streamType);
    // The lambda runs inside call() before the post, so its references to these arguments never
    // outlive this function.
    return call<LiveStartRequest>(MSG_START_LIVE, [&](LiveStartRequest& r) {
        setRecorder(r.recorder, address, port, user, password);
        r.channel = channel;
        r.streamType = streamType;
    });
}

// Waits for the stop to be carried out. stopStream destroys the record with its pictures, so
// pixels borrowed from bridge_get_frame must not be used afterwards.
BRIDGE_EXPORT void bridge_stop_live(int64_t streamId) {
    BridgeState& s = state();
    if (!s.initialised)
        return;
    // Marked before the post, so the table knows of the stop while the message is still queued.
    s.streams.markStopAsked(static_cast<int32_t>(streamId));
    os::Event* event = os::createEvent();
    os::retainEvent(event);
    // Only an event travels with the message, as a stop has no result. If the post fails,
    // SdkThread's share is released here.
    if (!os::postThreadMessage(s.sdkThreadId, MSG_STOP_STREAM, static_cast<uint32_t>(streamId),
                               reinterpret_cast<uintptr_t>(event)))
        os::releaseEvent(event);
    else
        os::waitEvent(event, requestTimeoutMs);
    os::releaseEvent(event);
}

BRIDGE_EXPORT void bridge_stop_live_async(int64_t streamId) {
    BridgeState& s = state();
    if (!s.initialised || s.sdkThreadId == 0)
        return;
    s.streams.markStopAsked(static_cast<int32_t>(streamId));
    // A zero event means nobody is waiting; the stop happens some time after this returns.
    os::postThreadMessage(s.sdkThreadId, MSG_STOP_STREAM, static_cast<uint32_t>(streamId), 0);
}

#if defined(_MSC_VER)
#pragma comment(linker, "/export:bridge_stop_playback=bridge_stop_live")
#elif defined(_WIN32)
extern "C" __declspec(dllexport)
    __attribute__((alias("bridge_stop_live"))) void bridge_stop_playback(int64_t);
#else
// One function under two names: stopStream tells live from playback by the record. An alias needs
// its target defined in this same source file.
extern "C"
    __attribute__((visibility("default"), alias("bridge_stop_live"))) void bridge_stop_playback(int64_t);
#endif

namespace {

void deliver(const Picture& picture, int32_t* width, int32_t* height, uint8_t** pixels, int32_t* size) {
    if (width)
        *width = picture.width;
    if (height)
        *height = picture.height;
    if (pixels)
        *pixels = picture.pixels.get();
    if (size)
        *size = picture.size;
}

} // namespace

BRIDGE_EXPORT int32_t bridge_get_frame(int32_t streamId, int32_t* width, int32_t* height, uint8_t** pixels,
                                       int32_t* size) {
    StreamRecord* record = state().streams.find(streamId);
    if (!record)
        return BRIDGE_FRAME_UNKNOWN_STREAM;
    record->polls.fetch_add(1, std::memory_order_release);
    const uint64_t completed = record->picturesCompleted.load(std::memory_order_acquire);
    if (completed == record->picturesDelivered.load(std::memory_order_relaxed))
        return 0;
    // One load: the decoder may publish the next picture, or replace this
    // slot after a size change, while the caller is between two reads.
    const Picture* picture = record->newest.load(std::memory_order_acquire);
    if (!picture)
        return 0;
    deliver(*picture, width, height, pixels, size);
    record->picturesDelivered.store(completed, std::memory_order_relaxed);
    return 1;
}

BRIDGE_EXPORT int32_t bridge_hold_frame(int32_t streamId, int32_t* width, int32_t* height, uint8_t** pixels,
                                        int32_t* size) {
    StreamRecord* record = state().streams.find(streamId);
    if (!record)
        return BRIDGE_FRAME_UNKNOWN_STREAM;
    HeldPictures& held = state().held;
    // The decode thread changes slots and unpublishes the newest picture
    // only under this lock, so the newest one found here is whole and stays.
    const std::lock_guard lock(held.mutex());
    const uint64_t completed = record->picturesCompleted.load(std::memory_order_acquire);
    if (completed == record->picturesDelivered.load(std::memory_order_relaxed))
        return 0;
    const Picture* newest = record->newest.load(std::memory_order_acquire);
    if (!newest)
        return 0;
    for (const std::shared_ptr<Picture>& slot : record->slots) {
        if (slot.get() != newest)
            continue;
        held.hold(slot);
        deliver(*slot, width, height, pixels, size);
        record->picturesDelivered.store(completed, std::memory_order_relaxed);
        return 1;
    }
    return 0;
}

BRIDGE_EXPORT int32_t bridge_release_frame(uint8_t* pixels) {
    if (!pixels)
        return 0;
    HeldPictures& held = state().held;
    bool wasHeld = false;
    std::shared_ptr<Picture> last;
    {
        const std::lock_guard lock(held.mutex());
        last = held.release(pixels, wasHeld);
    }
    // `last`, when its final hold went, is freed here, outside the lock.
    return wasHeld ? 1 : 0;
}

BRIDGE_EXPORT uint64_t bridge_get_stream_bytes(int32_t streamId) {
    // An unknown stream gives 0, just like one that has received nothing yet.
    StreamRecord* record = state().streams.find(streamId);
    return record ? record->bytesReceived.load() : 0;
}

BRIDGE_EXPORT int32_t bridge_get_stream_state(int32_t streamId) {
    return state().streams.streamState(streamId);
}

// Takes effect with the next picture decoded. A size wider or higher than the picture is accepted
// here, but decodeCallback then keeps the picture's own size.
BRIDGE_EXPORT int32_t bridge_set_live_output_size(int32_t streamId, int32_t width, int32_t height) {
    // Both sides or neither: 0 x 0 asks for the pictures' own size.
    if (width < 0 || height < 0 || (width == 0) != (height == 0))
        return 0;
    StreamRecord* record = state().streams.find(streamId);
    // Playback pictures get their size from reducedSize, so a request for them is refused.
    if (!record || record->playback)
        return 0;
    // Both sides share one atomic value, so the decoder cannot pair a new width with an old
    // height. 640 x 360 is stored as 640 in the upper 32 bits and 360 in the lower.
    record->outputSize.store(static_cast<uint64_t>(width) << 32 | static_cast<uint32_t>(height),
                             std::memory_order_relaxed);
    return 1;
}

BRIDGE_EXPORT int64_t bridge_start_playback(const char* address, int32_t port, const char* user,
                                            const char* password, int32_t channel, int32_t startYear,
                                            int32_t startMonth, int32_t startDay, int32_t startHour,
                                            int32_t startMinute, int32_t startSecond, int32_t endYear,
                                            int32_t endMonth, int32_t endDay, int32_t endHour,
                                            int32_t endMinute, int32_t endSecond) {
    BridgeState& s = state();
    if (!s.initialised)
        return BRIDGE_ERR_NOT_INITIALISED;
    // Start and stop are required together: a playback that could not be stopped is not started.
    if (!s.vendor.CLIENT_PlayBackByTimeEx || !s.vendor.CLIENT_StopPlayBack) {
        log("PlayBackByTimeEx not found");
        return BRIDGE_ERR_NO_PLAYBACK_FUNCTION;
    }
    log("start_playback %s:%d ch=%d", address ? address : "", port, channel);
    return call<PlaybackStartRequest>(MSG_START_PLAYBACK, [&](PlaybackStartRequest& r) {
        setRecorder(r.recorder, address, port, user, password);
        r.channel = channel;
        // Year, month, day, hour, minute, second, in that order. The values are copied into the
        // request, which may outlive this call after a timeout.
        const int32_t start[6] = {startYear, startMonth, startDay, startHour, startMinute, startSecond};
        const int32_t end[6] = {endYear, endMonth, endDay, endHour, endMinute, endSecond};
        std::copy(start, start + 6, r.start);
        std::copy(end, end + 6, r.end);
    });
}

BRIDGE_EXPORT int32_t bridge_playback_pause(int32_t streamId, int32_t pause) {
    if (!state().initialised)
        return BRIDGE_REFUSED;
    // Pause and speed share one request type; the message alone tells SdkThread how to read value.
    return call<PlaybackControlRequest>(MSG_PLAYBACK_PAUSE, [&](PlaybackControlRequest& r) {
        r.streamId = streamId;
        r.value = pause;
    });
}

BRIDGE_EXPORT int32_t bridge_playback_speed(int32_t streamId, int32_t speed) {
    if (!state().initialised)
        return BRIDGE_REFUSED;
    return call<PlaybackControlRequest>(MSG_PLAYBACK_SPEED, [&](PlaybackControlRequest& r) {
        r.streamId = streamId;
        r.value = speed;
    });
}

BRIDGE_EXPORT int32_t bridge_get_playback_pos(int32_t streamId) {
    return state().streams.position(streamId);
}

// Logs in on the caller's thread, not through SdkThread, so the time limit in call() does not
// apply. The caller keeps the handle for bridge_ptz and gives it back through bridge_ptz_logout.
BRIDGE_EXPORT int64_t bridge_ptz_login(const char* address, int32_t port, const char* user,
                                       const char* password) {
    BridgeState& s = state();
    if (!s.initialised)
        return BRIDGE_ERR_NOT_INITIALISED;
    // Null texts are empty ones, as for the stream exports.
    auto text = [](const char* value) { return value ? value : ""; };
    log("ptz_login %s:%d", text(address), port);
    const RecorderLogin login = loginToRecorder(s.vendor, text(address), port, text(user), text(password));
    log("  ptz_login handle=%lld err=%d", static_cast<long long>(login.handle), login.error);
    return login.handle;
}

BRIDGE_EXPORT int32_t bridge_ptz(int64_t loginHandle, int32_t channel, int32_t command, int32_t speed,
                                 int32_t stop, int32_t preset) {
    if (!state().initialised)
        return BRIDGE_REFUSED;
    return call<PtzRequest>(MSG_PTZ, [&](PtzRequest& r) {
        r.loginHandle = loginHandle;
        r.channel = channel;
        r.command = command;
        r.param1 = 0;
        r.param3 = 0;
        // Commands below 10 use speed and stop, the others use preset and never carry a stop. With
        // speed 5, stop 1 and preset 9, command 3 sends param2 5 and stop 1, while command 10
        // sends 9 and 0.
        if (command < 10) {
            r.param2 = speed;
            r.stop = stop;
        } else {
            r.param2 = preset;
            r.stop = 0;
        }
    });
}

BRIDGE_EXPORT void bridge_ptz_logout(int64_t loginHandle) {
    BridgeState& s = state();
    // Zero and negative handles are ignored, so the result of a failed login can be passed in.
    if (!s.initialised || loginHandle <= 0)
        return;
    if (s.vendor.CLIENT_Logout)
        s.vendor.CLIENT_Logout(loginHandle);
    log("ptz_logout handle=%lld", static_cast<long long>(loginHandle));
}
