// The stand-in network and play libraries together against kalvor-recsim:
// what the bridge will do, without the bridge.

#include "scene.h"
#include "sim_process.h"
#include "vendor_sdk.h"
#include "wire.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Handles of the two libraries from dlopen. The test does not link against them, so each function
// is looked up by name when it is called.
struct Libraries {
    void* net = nullptr;
    void* play = nullptr;

    template <typename F> F net_(const char* name) const { return reinterpret_cast<F>(dlsym(net, name)); }
    template <typename F> F play_(const char* name) const { return reinterpret_cast<F>(dlsym(play, name)); }
};

// The one name serves as the function pointer type in vendor::fn and as the symbol string, so the
// two cannot drift apart. A variable called `libs` must be in scope: the fixture's static member,
// or the reference in Feeder.
#define NET(name) libs.net_<vendor::fn::name>(#name)
#define PLAY(name) libs.play_<vendor::fn::name>(#name)

// The pictures a decode callback received, newest last.
struct Pictures {
    std::mutex mutex;
    std::condition_variable arrived;
    struct Picture {
        int width = 0, height = 0;
        int64_t stamp = 0;
        std::vector<uint8_t> y;
    };
    std::vector<Picture> list; // guarded by mutex

    // `user` is the Pictures object given to PLAY_SetDecCallBackEx. Frames of another type, or too
    // small to hold the luma plane, are dropped without being counted.
    static void VENDOR_CALL onDecoded(int32_t, char* data, int32_t size, vendor::FrameInfo* info, void* user,
                                      int32_t) {
        auto* self = static_cast<Pictures*>(user);
        if (!info || info->type != vendor::frameTypeYuv420 || size < info->width * info->height)
            return;
        Picture p;
        p.width = info->width;
        p.height = info->height;
        p.stamp = info->stamp;
        // Only the luma plane is kept: for 352x288 that is the first 101376 bytes. The copy is
        // made before the lock is taken, so waiting tests are blocked only for the push.
        p.y.assign(reinterpret_cast<uint8_t*>(data),
                   reinterpret_cast<uint8_t*>(data) + info->width * info->height);
        std::lock_guard lock(self->mutex);
        self->list.push_back(std::move(p));
        self->arrived.notify_all();
    }

    // `count` is the total since the object was made, not the number of new pictures, because the
    // list is never cleared. Returns false when the limit passes first.
    bool waitFor(size_t count, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, limit, [&] { return list.size() >= count; });
    }
};

// Feeds stream blocks into one play port the way the bridge does.
struct Feeder {
    const Libraries& libs;
    int32_t port = -1;
    // Set only once PLAY_Play has succeeded, so a failed opening is tried again with the next
    // block.
    bool opened = false;
    Pictures* pictures = nullptr;
    std::atomic<int64_t> bytes{0};

    // Both callbacks run on the network library's threads.
    bool feed(uint8_t* data, uint32_t size, uint32_t mode, uint32_t buffer) {
        bytes += size;
        if (!opened) {
            // The mode is set before the stream is opened, and the decode callback before playing
            // starts, so the first picture already finds its receiver. The first block is passed
            // to PLAY_OpenStream and then again as ordinary input below.
            PLAY(PLAY_SetStreamOpenMode)(port, mode);
            if (!PLAY(PLAY_OpenStream)(port, data, size, buffer))
                return true;
            PLAY(PLAY_SetDecCallBackEx)(port, &Pictures::onDecoded, pictures);
            if (!PLAY(PLAY_Play)(port, nullptr))
                return true;
            opened = true;
        }
        // False comes only from here, when the play port does not take the block; failures while
        // opening return true.
        return PLAY(PLAY_InputData)(port, data, size) != 0;
    }

    static void VENDOR_CALL onLive(int64_t, uint32_t type, uint8_t* data, uint32_t size, int64_t,
                                   int64_t user) {
        if (type == vendor::dataTypeStream)
            reinterpret_cast<Feeder*>(user)->feed(data, size, 0, 2 << 20);
    }

    // Unlike onLive, this reports back whether the block was taken: 0 when feed returns false, 1
    // otherwise, also for data that is not stream data. It opens the port with mode 1 and a buffer
    // of 8 << 20 = 8388608, against mode 0 and 2 << 20 for live.
    static int32_t VENDOR_CALL onPlayback(int64_t, uint32_t type, uint8_t* data, uint32_t size,
                                          int64_t user) {
        if (type != vendor::dataTypeStream)
            return 1;
        return reinterpret_cast<Feeder*>(user)->feed(data, size, 1, 8 << 20) ? 1 : 0;
    }
};

struct Position {
    std::atomic<int64_t> last{0};
    std::atomic<int> rises{0};
    static void VENDOR_CALL onPosition(int64_t, uint32_t, uint32_t delivered, int64_t user) {
        auto* self = reinterpret_cast<Position*>(user);
        // The end marker arrives in an unsigned parameter: 0xFFFFFFFF becomes -1 through the cast.
        // Reports of 0, 5, 5, 9 and the marker leave `rises` at 2 and `last` at -1.
        const int64_t value = static_cast<int32_t>(delivered);
        if (value > self->last)
            ++self->rises;
        self->last = value;
    }
};

// Both planes must have the same width and contain `r`; nothing is checked here.
double meanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int width,
                      scene::Rect r) {
    double sum = 0;
    for (int y = r.y; y < r.y + r.height; ++y)
        for (int x = r.x; x < r.x + r.width; ++x)
            sum += std::abs(int(a[size_t(y) * width + x]) - int(b[size_t(y) * width + x]));
    return sum / (double(r.width) * r.height);
}

class SdkChain : public ::testing::Test {
protected:
    // Runs once for the suite. The recorder is started with port 0 and prints the port it got as
    // its first line, which login() then uses. The sub size given here is what the live test
    // expects of its pictures.
    static void SetUpTestSuite() {
        recorder = new SimProcess;
        ASSERT_TRUE(
            recorder->start(KALVOR_BIN_DIR "/kalvor-recsim",
                            {"--port", "0", "--seed", KALVOR_SOURCE_DIR "/sim/server/seeds/default.json",
                             "--sub-size", "352x288", "--main-size", "640x360"}))
            << recorder->error();
        port = std::stoi(recorder->firstLine());
        // RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a test.
        libs.net = dlopen(KALVOR_BIN_DIR "/libdhnetsdk.so", RTLD_NOW | RTLD_LOCAL);
        libs.play = dlopen(KALVOR_BIN_DIR "/libplay.so", RTLD_NOW | RTLD_LOCAL);
        ASSERT_TRUE(libs.net && libs.play) << dlerror();
        ASSERT_EQ(NET(CLIENT_Init)(nullptr, 0), 1);
        NET(CLIENT_SetConnectTime)(2000, 1);
    }
    static void TearDownTestSuite() {
        NET(CLIENT_Cleanup)();
        delete recorder;
    }

    int64_t login() {
        uint8_t device[vendor::deviceInfoSize] = {};
        int32_t error = -1;
        const int64_t handle =
            NET(CLIENT_LoginEx2)("127.0.0.1", port, "admin", "nvr-q1-pass", 0, nullptr, device, &error);
        // EXPECT rather than ASSERT, since gtest's fatal assertions need a function returning
        // void.
        EXPECT_GT(handle, 0) << "error " << error;
        return handle;
    }

    // Releases the play port and the login, as the bridge does after a stop.
    static void release(const Feeder& feeder, int64_t handle) {
        // Undoes the opening in reverse: stop, close, give back the port. Callers end the stream
        // first, so no more data is fed to it.
        PLAY(PLAY_Stop)(feeder.port);
        PLAY(PLAY_CloseStream)(feeder.port);
        PLAY(PLAY_ReleasePort)(feeder.port);
        NET(CLIENT_Logout)(handle);
    }

    static inline SimProcess* recorder = nullptr;
    static inline int port = 0;
    static inline Libraries libs;
};

TEST_F(SdkChain, LiveSubStreamDecodesToPicturesOfItsSize) {
    const int64_t handle = login();
    Pictures pictures;
    Feeder feeder{libs};
    feeder.pictures = &pictures;
    ASSERT_TRUE(PLAY(PLAY_GetFreePort)(&feeder.port));
    const int64_t live = NET(CLIENT_RealPlayEx)(handle, 2, nullptr, 3);
    ASSERT_GT(live, 0);
    NET(CLIENT_SetRealDataCallBackEx)(live, &Feeder::onLive, reinterpret_cast<int64_t>(&feeder), 0x1f);
    ASSERT_TRUE(pictures.waitFor(10, 10s));
    // feeder and pictures are locals of the test, so the callback is taken away and the stream
    // stopped before they go.
    NET(CLIENT_SetRealDataCallBackEx)(live, nullptr, 0, 0);
    NET(CLIENT_StopRealPlayEx)(live);
    release(feeder, handle);

    std::lock_guard lock(pictures.mutex);
    EXPECT_EQ(pictures.list.back().width, 352);
    EXPECT_EQ(pictures.list.back().height, 288);
    EXPECT_GT(feeder.bytes.load(), 0);
}

TEST_F(SdkChain, PlaybackPicturesShowTheirRecordedTime) {
    const int64_t handle = login();
    Pictures pictures;
    Feeder feeder{libs};
    feeder.pictures = &pictures;
    Position position;
    ASSERT_TRUE(PLAY(PLAY_GetFreePort)(&feeder.port));
    vendor::NetTime start{2025, 3, 5, 8, 0, 0}, end{2025, 3, 5, 8, 0, 3};
    const int64_t playback = NET(CLIENT_PlayBackByTimeEx)(
        handle, 0, &start, &end, nullptr, &Position::onPosition, reinterpret_cast<int64_t>(&position),
        &Feeder::onPlayback, reinterpret_cast<int64_t>(&feeder));
    ASSERT_GT(playback, 0);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Polls until the end marker shows up or 20 s have passed; the check below tells the two
    // apart.
    while (position.last != -1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(position.last.load(), -1) << "the range ends with the end marker";
    EXPECT_GT(position.rises.load(), 0);
    ASSERT_TRUE(pictures.waitFor(40, 10s)) << "file mode paces about 3 s of pictures";
    NET(CLIENT_StopPlayBack)(playback);
    release(feeder, handle);

    // The wait for 40 pictures guarantees that index 30 exists. Counted from 08:00:00 it falls
    // into 08:00:01 at any rate above 15 and up to 30 pictures per second.
    std::lock_guard lock(pictures.mutex);
    // A picture from the second second: its clock must read 08:00:01.
    const auto& picture = pictures.list[30];
    scene::I420Picture expected;
    expected.allocate(picture.width, picture.height);
    scene::SceneParams params;
    // The name does not matter, because only the clock's rectangle is compared.
    params.cameraName = "any";
    scene::render(expected, params, scene::CivilTime{2025, 3, 5, 8, 0, 1, 0});
    const scene::Rect clock = scene::clockRect(picture.width, picture.height);
    const double same = meanDifference(picture.y, expected.y, picture.width, clock);
    // Video coding loses detail, so the match is close rather than exact.
    EXPECT_LT(same, 12.0);
    // Only the last digit differs from the neighbouring seconds: they must
    // still match clearly worse.
    for (int second : {0, 2}) {
        scene::render(expected, params, scene::CivilTime{2025, 3, 5, 8, 0, second, 0});
        // With a difference of 5 for the right second, both neighbours must differ by more than
        // 10.
        EXPECT_LT(same * 2, meanDifference(picture.y, expected.y, picture.width, clock)) << second;
    }
}

TEST_F(SdkChain, HeldPtzPansThePicture) {
    const int64_t handle = login();
    Pictures pictures;
    Feeder feeder{libs};
    feeder.pictures = &pictures;
    ASSERT_TRUE(PLAY(PLAY_GetFreePort)(&feeder.port));
    const int64_t live = NET(CLIENT_RealPlayEx)(handle, 0, nullptr, 3);
    ASSERT_GT(live, 0);
    NET(CLIENT_SetRealDataCallBackEx)(live, &Feeder::onLive, reinterpret_cast<int64_t>(&feeder), 0x1f);
    ASSERT_TRUE(pictures.waitFor(5, 10s));
    std::vector<uint8_t> before;
    {
        std::lock_guard lock(pictures.mutex);
        before = pictures.list.back().y;
    }
    // The two calls differ only in the last argument: 0 starts the movement and 1 ends it, 1.5 s
    // later.
    ASSERT_EQ(NET(CLIENT_DHPTZControlEx)(handle, 0, vendor::ptzRight, 0, 8, 0, 0), 1);
    std::this_thread::sleep_for(1500ms);
    ASSERT_EQ(NET(CLIENT_DHPTZControlEx)(handle, 0, vendor::ptzRight, 0, 8, 0, 1), 1);
    const size_t seen = pictures.list.size();
    ASSERT_TRUE(pictures.waitFor(seen + 3, 5s));
    NET(CLIENT_SetRealDataCallBackEx)(live, nullptr, 0, 0);
    NET(CLIENT_StopRealPlayEx)(live);
    release(feeder, handle);

    std::lock_guard lock(pictures.mutex);
    const auto& after = pictures.list.back();
    // Compare the upper half (the clock sits at the bottom and changes anyway).
    const scene::Rect upper{0, after.height / 8, after.width, after.height / 3};
    EXPECT_GT(meanDifference(before, after.y, after.width, upper), 10.0) << "the view moved";
}

} // namespace
