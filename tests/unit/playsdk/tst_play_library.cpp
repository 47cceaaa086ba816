// The play library as the bridge uses it: loaded at run time, entry points
// looked up by name with the declared types, fed real H.264 in stream blocks.

#include "h264_encoder.h"
#include "scene.h"
#include "vendor_sdk.h"
#include "wire.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The entry points of one play library, filled in by loadApi. The library is usable when error and
// missing are both empty: error holds dlopen's message, missing the names dlsym did not find.
struct PlayApi {
    vendor::fn::PLAY_GetFreePort GetFreePort = nullptr;
    vendor::fn::PLAY_ReleasePort ReleasePort = nullptr;
    vendor::fn::PLAY_SetStreamOpenMode SetStreamOpenMode = nullptr;
    vendor::fn::PLAY_OpenStream OpenStream = nullptr;
    vendor::fn::PLAY_CloseStream CloseStream = nullptr;
    vendor::fn::PLAY_Play Play = nullptr;
    vendor::fn::PLAY_Stop Stop = nullptr;
    vendor::fn::PLAY_InputData InputData = nullptr;
    vendor::fn::PLAY_SetDecCallBackEx SetDecCallBackEx = nullptr;
    vendor::fn::PLAY_SetPlaySpeed SetPlaySpeed = nullptr;
    vendor::fn::PLAY_GetSourceBufferRemain GetSourceBufferRemain = nullptr;
    vendor::fn::PLAY_SetDecodeThreadNum SetDecodeThreadNum = nullptr;
    vendor::fn::PLAY_SetDelayTime SetDelayTime = nullptr;
    std::vector<std::string> missing;
    std::string error;
};

// Loaded once per library and never unloaded, as the bridge does.
const PlayApi& loadApi(const std::string& file) {
    // The map's nodes stay where they are when another library is added, so the references
    // returned here, and the pointers that tests and port handles keep to them, remain valid. The
    // lock covers the loading too, so a library is bound once however many threads ask.
    static std::mutex mutex;
    static std::map<std::string, PlayApi> loaded;
    std::lock_guard lock(mutex);
    if (auto it = loaded.find(file); it != loaded.end()) {
        return it->second;
    }
    PlayApi& api = loaded[file];
    // RTLD_NOW makes an unresolved function fail here and not at some later call. RTLD_LOCAL keeps
    // the symbols out of the global scope, so two libraries that export the same names stay apart.
    void* lib = dlopen((std::string(KALVOR_BIN_DIR) + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        api.error = dlerror();
        return api;
    }
    const auto bind = [&](auto& fn, const char* name) {
        // The cast takes its type from the field being filled, so the declared signature is the
        // one that gets called. A name not found is noted and binding goes on, so missing ends up
        // with every absent name.
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
        if (!fn) {
            api.missing.push_back(name);
        }
    };
#define KALVOR_BIND(name) bind(api.name, "PLAY_" #name)
    KALVOR_BIND(GetFreePort);
    KALVOR_BIND(ReleasePort);
    KALVOR_BIND(SetStreamOpenMode);
    KALVOR_BIND(OpenStream);
    KALVOR_BIND(CloseStream);
    KALVOR_BIND(Play);
    KALVOR_BIND(Stop);
    KALVOR_BIND(InputData);
    KALVOR_BIND(SetDecCallBackEx);
    KALVOR_BIND(SetPlaySpeed);
    KALVOR_BIND(GetSourceBufferRemain);
    KALVOR_BIND(SetDecodeThreadNum);
    KALVOR_BIND(SetDelayTime);
#undef KALVOR_BIND
    return api;
}

// ---- test streams ---------------------------------------------------------

constexpr int kWidth = 352;
constexpr int kHeight = 288;
constexpr int kFps = 25;
// 2025-03-05 08:00:00 as recorded civil ms: past 2^32, so the callback's
// 32-bit stamp is a truncation.
constexpr int64_t kFirstStampMs = 1'741'161'600'000;

// libx264 reports its statistics at info level; the suite only wants errors.
[[maybe_unused]] const bool quietFfmpeg = (av_log_set_level(AV_LOG_ERROR), true);

const scene::SceneParams kCamera{"Playsdk", 3, "SUB", {}};

// A stream from scene::H264Encoder with its source pictures. packets, stamps and pictures share an
// index: packet block i carries picture i and stamp i. That holds as long as the encoder returns
// one packet per picture, which makeClip checks.
struct Clip {
    std::vector<uint8_t> header;               // the header block
    std::vector<std::vector<uint8_t>> packets; // one packet block per picture
    std::vector<int64_t> stamps;
    std::vector<scene::I420Picture> pictures; // what was encoded
    // Sizes of whole packet blocks, their block header included, from which the file mode test
    // works out a buffer too small for the clip. smallestBlock starts at the maximum so that the
    // first packet replaces it.
    size_t largestBlock = 0;
    size_t smallestBlock = SIZE_MAX;

    // Header and packets back to back.
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> all = header;
        for (const auto& p : packets) {
            all.insert(all.end(), p.begin(), p.end());
        }
        return all;
    }
};

// `count` pictures starting at `firstStampMs`, a key frame every second.
Clip makeClip(int count, int64_t firstStampMs = kFirstStampMs) {
    Clip clip;
    clip.header = wire::encodeHeaderBlock({kWidth, kHeight, kFps});
    std::string error;
    auto encoder = scene::H264Encoder::create({kWidth, kHeight, kFps, kFps, 800, false}, &error);
    EXPECT_TRUE(encoder) << error;
    if (!encoder) {
        return clip;
    }
    for (int i = 0; i < count; ++i) {
        const int64_t stamp = firstStampMs + int64_t(i) * 1000 / kFps;
        // The clock fields given to render follow the stamp: picture 30 lies 1200 ms after the
        // start and gets second 1, millisecond 200.
        const int64_t sinceStart = stamp - kFirstStampMs;
        scene::I420Picture picture;
        picture.allocate(kWidth, kHeight);
        scene::render(picture, kCamera,
                      {2025, 3, 5, 8, int(sinceStart / 60'000 % 60), int(sinceStart / 1000 % 60),
                       int(sinceStart % 1000)});
        auto out = encoder->encode(picture, i);
        EXPECT_EQ(out.size(), 1u) << "one packet per picture without B-frames";
        for (const auto& packet : out) {
            clip.packets.push_back(
                wire::encodePacketBlock(stamp, packet.keyFrame, packet.data.data(), packet.data.size()));
            clip.largestBlock = std::max(clip.largestBlock, clip.packets.back().size());
            clip.smallestBlock = std::min(clip.smallestBlock, clip.packets.back().size());
        }
        clip.stamps.push_back(stamp);
        clip.pictures.push_back(std::move(picture));
    }
    return clip;
}

// Encoding is the slow part of these tests: each clip is made once.
const Clip& oneSecondClip() {
    // 30 pictures make 1.2 seconds, enough to reach past the second key frame at picture 25. The
    // static is built on first use and then shared by the tests of both libraries.
    static const Clip clip = makeClip(30);
    return clip;
}
const Clip& twoSecondClip() {
    static const Clip clip = makeClip(2 * kFps);
    return clip;
}

// The low 32 bits read as a signed number, which is how the callback's stamp is compared. For
// kFirstStampMs, 1,741,161,600,000 - 405 * 2^32 leaves 1,699,845,120.
int32_t stamp32(int64_t ms) {
    return static_cast<int32_t>(static_cast<uint32_t>(ms & 0xffffffff));
}

// Compares as many bytes as the reference b has, so a must hold at least that many, packed without
// row padding like b. An empty b would divide by zero.
double meanAbsDiff(const uint8_t* a, const std::vector<uint8_t>& b) {
    int64_t sum = 0;
    for (size_t i = 0; i < b.size(); ++i) {
        sum += std::abs(int(a[i]) - int(b[i]));
    }
    return double(sum) / double(b.size());
}

// Mean absolute difference over the top-left width x height of two planes.
double meanAbsDiff(const uint8_t* a, int aStride, const uint8_t* b, int bStride, int width, int height) {
    int64_t sum = 0;
    for (int row = 0; row < height; ++row) {
        for (int col = 0; col < width; ++col) {
            sum += std::abs(int(a[row * aStride + col]) - int(b[row * bStride + col]));
        }
    }
    return double(sum) / (double(width) * height);
}

// How a clip is encoded with libavcodec: libx264 or libx265, by the codec
// its header names.
struct Encoding {
    const char* what = "";
    uint32_t codec = wire::codecH264;
    AVPixelFormat format = AV_PIX_FMT_YUV420P;
    const char* preset = "ultrafast";
    bool zeroLatency = true;
    // A value other than 0 also makes makeSegmentedStream look for reordered stamps, so an
    // encoding meant to have no B-pictures has to say 0.
    int bFrames = 0; // most B-pictures in a row; -1 leaves it to the preset
    const char* profile = nullptr;
};

// As the recorder sends its scene: no B-pictures, nothing held back.
const Encoding kRecorderH264{.what = "H.264 as the recorder sends it"};
// Without zerolatency the encoder may hold pictures back, and up to two B-pictures in a row make
// packets leave in decoding order, with stamps that step backwards.
const Encoding kHighProfileH264{.what = "H.264 High profile with B-pictures",
                                .preset = "medium",
                                .zeroLatency = false,
                                .bFrames = 2,
                                .profile = "high"};
const Encoding kH265{.what = "H.265", .codec = wire::codecH265, .zeroLatency = false, .bFrames = -1};

struct Encoded {
    std::vector<std::vector<uint8_t>> blocks; // packet blocks in decoding order
    bool reordered = false;                   // some block's stamp is earlier than the one before
};

// Packet blocks of `pictures` (any size, odd ones too), picture i stamped
// firstStampMs + i / kFps seconds; a key picture every second.
Encoded encode(const std::vector<scene::I420Picture>& pictures, const Encoding& how,
               int64_t firstStampMs = kFirstStampMs) {
    Encoded encoded;
    const char* const name = how.codec == wire::codecH265 ? "libx265" : "libx264";
    // Looked up by name, since the crf and preset options set below belong to these two encoders
    // and the default encoder for a codec may be another one.
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec || pictures.empty()) {
        ADD_FAILURE() << "no " << name;
        return encoded;
    }
    const int width = pictures[0].width, height = pictures[0].height;
    const bool full = how.format == AV_PIX_FMT_YUV444P;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->width = width;
    ctx->height = height;
    // One tick is one picture, so pts is simply the picture's index and drain can turn it back
    // into a stamp.
    ctx->time_base = {1, kFps};
    ctx->pix_fmt = how.format;
    ctx->gop_size = kFps;
    ctx->max_b_frames = how.bFrames;
    ctx->thread_count = 1;
    // The private options are read when avcodec_open2 sets the encoder up, so they have to be in
    // place before it.
    av_opt_set(ctx->priv_data, "preset", how.preset, 0);
    av_opt_set(ctx->priv_data, "crf", "20", 0);
    if (how.zeroLatency) {
        av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
    }
    if (how.profile) {
        av_opt_set(ctx->priv_data, "profile", how.profile, 0);
    }
    if (how.codec == wire::codecH265) {
        // libx265 prints through its own logger, which av_log_set_level does not reach.
        av_opt_set(ctx->priv_data, "x265-params", "log-level=error", 0);
    }
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    int64_t lastStamp = INT64_MIN;
    // Takes packets until the encoder wants more input or is at its end. The stamp comes from the
    // packet's own pts and so stays with its picture through reordering: if pts 3 leaves before
    // pts 1, the stamps are +120 and then +40 ms, and reordered is set. lastStamp starts at the
    // minimum so that the first packet can't count as a step back.
    const auto drain = [&] {
        while (avcodec_receive_packet(ctx, packet) >= 0) {
            const int64_t stamp = firstStampMs + packet->pts * 1000 / kFps;
            encoded.reordered = encoded.reordered || stamp < lastStamp;
            lastStamp = stamp;
            encoded.blocks.push_back(wire::encodePacketBlock(stamp, (packet->flags & AV_PKT_FLAG_KEY) != 0,
                                                             packet->data, size_t(packet->size)));
            av_packet_unref(packet);
        }
    };
    // Both outcomes go on to the frees at the end, so a refused encoding still releases its
    // context, frame and packet.
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        ADD_FAILURE() << name << " refused " << how.what << " at " << width << "x" << height;
    } else {
        frame->format = ctx->pix_fmt;
        frame->width = width;
        frame->height = height;
        EXPECT_GE(av_frame_get_buffer(frame, 0), 0);
        for (size_t i = 0; i < pictures.size(); ++i) {
            const auto& pic = pictures[i];
            // The encoder may still hold a reference to the previous picture in these buffers.
            // This gives the frame new ones in that case; writing straight into them would change
            // a picture waiting to be encoded.
            EXPECT_GE(av_frame_make_writable(frame), 0);
            for (int row = 0; row < height; ++row) {
                for (int col = 0; col < width; ++col) {
                    frame->data[0][row * frame->linesize[0] + col] =
                        pic.y[size_t(row) * size_t(width) + size_t(col)];
                }
            }
            // 4:4:4 repeats each chroma sample over its 2 x 2 pixels.
            const int chromaWidth = full ? width : pic.chromaWidth();
            const int chromaHeight = full ? height : pic.chromaHeight();
            const int shift = full ? 1 : 0;
            for (int row = 0; row < chromaHeight; ++row) {
                for (int col = 0; col < chromaWidth; ++col) {
                    // At 4:4:4 the shift halves both coordinates: pixel column 350 of a 351-wide
                    // picture reads chroma column 175, the 176th, so the source plane has to round
                    // its half width up.
                    const size_t c = size_t(row >> shift) * size_t(pic.chromaWidth()) + size_t(col >> shift);
                    frame->data[1][row * frame->linesize[1] + col] = pic.u[c];
                    frame->data[2][row * frame->linesize[2] + col] = pic.v[c];
                }
            }
            frame->pts = int64_t(i);
            EXPECT_GE(avcodec_send_frame(ctx, frame), 0);
            drain();
        }
        // A null frame tells the encoder the input is over. It then gives out the pictures it held
        // back for B-pictures or lookahead, which would otherwise be missing from the end of the
        // stream.
        avcodec_send_frame(ctx, nullptr);
        drain();
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    return encoded;
}

// Picture `index` of a scene clip, its index written into the top left as
// eight 16 x 16 blocks, white for a one bit: a decoded picture then tells
// which source picture it is, whatever stamp it came out with.
scene::I420Picture markedPicture(int width, int height, int index) {
    scene::I420Picture picture;
    picture.allocate(width, height);
    const int sinceStart = index * 1000 / kFps;
    scene::render(picture, kCamera, {2025, 3, 5, 8, 0, sinceStart / 1000, sinceStart % 1000});
    for (int bit = 0; bit < 8; ++bit) {
        // 235 and 16 are white and black in limited-range video. Bit 0 is leftmost: index 5 makes
        // blocks 0 and 2 white. The blocks take up 128 x 16 pixels, so a picture must be at least
        // that big, and eight bits hold an index up to 255.
        const uint8_t value = (index >> bit) & 1 ? 235 : 16;
        for (int row = 0; row < 16; ++row) {
            std::fill_n(picture.y.begin() + row * width + bit * 16, 16, value);
        }
    }
    return picture;
}

// The index markedPicture wrote into a decoded luma plane.
int markOf(const uint8_t* luma, int width) {
    // Averages the middle 8 x 8 pixels of each block, 64 samples, leaving out a rim of 4 where
    // compression mixes in the neighbours. The average should come out near 16 or 235, so 128
    // parts them with plenty of room. luma must be packed, its rows width apart.
    int index = 0;
    for (int bit = 0; bit < 8; ++bit) {
        int sum = 0;
        for (int row = 4; row < 12; ++row) {
            for (int col = 4; col < 12; ++col) {
                sum += luma[row * width + bit * 16 + col];
            }
        }
        index |= (sum / 64 > 128 ? 1 : 0) << bit;
    }
    return index;
}

double lumaPsnr(const uint8_t* luma, const std::vector<uint8_t>& want) {
    double squares = 0;
    for (size_t i = 0; i < want.size(); ++i) {
        const double d = double(luma[i]) - double(want[i]);
        squares += d * d;
    }
    const double mse = squares / double(want.size());
    // Identical planes would divide by zero, so they get a fixed 99 dB. The 30 dB the tests ask
    // for allows a mean squared error of 255 * 255 / 1000, about 65, or some 8 levels a pixel.
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// ---- receiving pictures ---------------------------------------------------

struct Received {
    struct Picture {
        vendor::FrameInfo info{};
        int32_t size = 0;
        int32_t port = -1;
        std::vector<uint8_t> bytes;
    };

    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Picture> pictures; // guarded by mutex
    std::atomic<int> inside{0};    // callbacks running right now
    // Set before Play, read by the decode thread.
    std::chrono::milliseconds slowness{0};
    std::function<void(size_t)> onCount; // called with the new count, outside the mutex

    // The decode callback; user is the Received passed to SetDecCallBackEx. It stores a copy of
    // the picture, wakes waiters, and after that sleeps for slowness and calls onCount. So when
    // waitFor returns, the picture is stored, but this call may not be over.
    static void VENDOR_CALL callback(int32_t port, char* data, int32_t size, vendor::FrameInfo* info,
                                     void* user, int32_t) {
        auto* self = static_cast<Received*>(user);
        // Raised first and lowered last, so inside covers the slowness and onCount too.
        // NoCallbackAfterStopReturns relies on that.
        ++self->inside;
        Picture p;
        p.info = *info;
        p.size = size;
        p.port = port;
        p.bytes.assign(reinterpret_cast<uint8_t*>(data), reinterpret_cast<uint8_t*>(data) + size);
        size_t count = 0;
        {
            std::lock_guard lock(self->mutex);
            self->pictures.push_back(std::move(p));
            count = self->pictures.size();
        }
        self->arrived.notify_all();
        if (self->slowness.count() > 0) {
            std::this_thread::sleep_for(self->slowness);
        }
        if (self->onCount) {
            self->onCount(count);
        }
        --self->inside;
    }

    size_t count() {
        std::lock_guard lock(mutex);
        return pictures.size();
    }
    // True once at least n pictures are stored, also when they came before the call, because the
    // condition is tested before waiting. After limit it answers false, so a decoder that stalls
    // fails the test and doesn't hang it.
    bool waitFor(size_t n, std::chrono::seconds limit = 30s) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, limit, [&] { return pictures.size() >= n; });
    }
    // Waits for one picture and not for a number, for streams where extra or earlier pictures make
    // the count unreliable. The comparison uses the truncated stamp.
    bool waitForStamp(int64_t stamp, std::chrono::seconds limit = 30s) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, limit, [&] {
            return std::any_of(pictures.begin(), pictures.end(),
                               [&](const Picture& p) { return p.info.stamp == stamp32(stamp); });
        });
    }
    // Takes the mutex itself, which is not recursive: a test that locks it to look at pictures has
    // to call this first.
    std::vector<int32_t> stamps() {
        std::lock_guard lock(mutex);
        std::vector<int32_t> out;
        for (const auto& p : pictures) {
            out.push_back(p.info.stamp);
        }
        return out;
    }
};

// `bytes` in pieces of `chunk` bytes, the last one shorter.
std::vector<std::vector<uint8_t>> cut(const std::vector<uint8_t>& bytes, size_t chunk) {
    // 2500 bytes in chunks of 1000 give 1000, 1000 and 500. A chunk of SIZE_MAX gives the whole
    // input as one piece, and empty input gives none.
    std::vector<std::vector<uint8_t>> chunks;
    for (size_t at = 0; at < bytes.size(); at += chunk) {
        const size_t n = std::min(chunk, bytes.size() - at);
        chunks.emplace_back(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + n));
    }
    return chunks;
}

std::vector<int32_t> stampsOf(const Clip& clip) {
    std::vector<int32_t> out;
    for (int64_t s : clip.stamps) {
        out.push_back(stamp32(s));
    }
    return out;
}

// Names of this process's threads.
std::vector<std::string> threadNames() {
    std::vector<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    return names;
}

bool hasThread(const std::string& name) {
    const auto names = threadNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

// A handed-out port, released (which stops and closes it) when it goes. A
// test declares it after the Received its callback writes to, so the decode
// thread is gone before that is.
class PortHandle {
public:
    PortHandle() = default;
    explicit PortHandle(const PlayApi* api)
        : _api(api) {
        EXPECT_EQ(api->GetFreePort(&_port), 1);
    }
    // The source is emptied, or both handles would release the same port. Growing the vector in
    // PortPoolRunsOutAndRefillsOnRelease depends on this.
    PortHandle(PortHandle&& other) noexcept
        : _api(std::exchange(other._api, nullptr))
        , _port(std::exchange(other._port, -1)) {}
    PortHandle& operator=(PortHandle&&) = delete;
    ~PortHandle() {
        if (_api && _port >= 0) {
            _api->ReleasePort(_port);
        }
    }
    // Lets a handle be passed straight to the library's functions. After forget it reads -1, so a
    // number still needed has to be copied first.
    operator int32_t() const { return _port; }
    // For a port released some other way.
    void forget() { _port = -1; }

private:
    const PlayApi* _api = nullptr;
    int32_t _port = -1;
};

// ---- the suite, once per library name -------------------------------------

class PlaysdkLibrary : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        const PlayApi& loaded = loadApi(GetParam());
        ASSERT_TRUE(loaded.error.empty()) << loaded.error;
        ASSERT_TRUE(loaded.missing.empty()) << "missing export " << loaded.missing.front();
        api = &loaded;
    }

    PortHandle takePort() { return PortHandle(api); }

    // A port with an open stream, the callback set, playing.
    PortHandle startPort(Received& received, uint32_t mode, const uint8_t* header = nullptr,
                         uint32_t headerSize = 0, uint32_t bufferSize = 0, uint32_t threads = 1) {
        // The tests use mode 0 for real time and mode 1 for file mode, where pictures are paced by
        // their stamps. The stream has to be open before Play is accepted. The checks are EXPECT
        // because ASSERT can't be used in a function that returns a value. The const_cast just
        // fits the header to a parameter that isn't const.
        PortHandle port = takePort();
        EXPECT_EQ(api->SetStreamOpenMode(port, mode), 1);
        EXPECT_EQ(api->OpenStream(port, const_cast<uint8_t*>(header), headerSize, bufferSize), 1);
        EXPECT_EQ(api->SetDecCallBackEx(port, &Received::callback, &received), 1);
        EXPECT_EQ(api->SetDecodeThreadNum(port, threads), 1);
        EXPECT_EQ(api->Play(port, nullptr), 1);
        return port;
    }

    bool input(int32_t port, const std::vector<uint8_t>& bytes) {
        return api->InputData(port, const_cast<uint8_t*>(bytes.data()), uint32_t(bytes.size())) == 1;
    }

    const PlayApi* api = nullptr;
};

TEST_P(PlaysdkLibrary, PortPoolRunsOutAndRefillsOnRelease) {
    Received received;
    std::vector<PortHandle> ports;
    std::set<int32_t> numbers;
    for (int i = 0; i < 64; ++i) {
        ports.push_back(takePort());
        // The handles keep the ports, so none returns to the pool while the loop runs; 64
        // different numbers in the set mean none was given out twice.
        numbers.insert(ports.back());
    }
    EXPECT_EQ(numbers.size(), 64u) << "every port handed out once";
    int32_t extra = -1;
    EXPECT_EQ(api->GetFreePort(&extra), 0) << "the pool is exhausted";
    EXPECT_EQ(api->GetFreePort(nullptr), 0);

    // A port comes back with its stream closed and its settings gone.
    PortHandle& back = ports[17];
    ASSERT_EQ(api->OpenStream(back, nullptr, 0, 0), 1);
    ASSERT_EQ(api->SetDecCallBackEx(back, &Received::callback, &received), 1);
    ASSERT_TRUE(input(back, oneSecondClip().bytes()));
    ASSERT_EQ(api->ReleasePort(back), 1);
    EXPECT_EQ(api->ReleasePort(back), 0) << "already back in the pool";
    const int32_t number = back;
    back.forget();

    int32_t again = -1;
    ASSERT_EQ(api->GetFreePort(&again), 1);
    // An empty handle that owns no port. Growing the vector may move its elements, so the
    // reference back must not be used from here on.
    ports.emplace_back();
    // The other 63 ports are still held, so the one just released is the only one the pool can
    // give.
    EXPECT_EQ(again, number);
    EXPECT_EQ(api->GetSourceBufferRemain(again), 0u);
    EXPECT_EQ(api->OpenStream(again, nullptr, 0, 0), 1) << "the old stream was closed";
    ASSERT_EQ(api->Play(again, nullptr), 1);
    ASSERT_TRUE(input(again, oneSecondClip().bytes()));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(received.count(), 0u) << "the old callback was forgotten";
    EXPECT_EQ(api->ReleasePort(again), 1);
}

TEST_P(PlaysdkLibrary, EveryCallOnAPortNotHandedOutAnswersZero) {
    int32_t released = -1;
    ASSERT_EQ(api->GetFreePort(&released), 1);
    ASSERT_EQ(api->ReleasePort(released), 1);

    Received received;
    std::vector<uint8_t> bytes = oneSecondClip().header;
    const std::vector<std::pair<const char*, std::function<int64_t(int32_t)>>> calls = {
        {"ReleasePort", [&](int32_t p) { return api->ReleasePort(p); }},
        {"SetStreamOpenMode", [&](int32_t p) { return api->SetStreamOpenMode(p, 1); }},
        {"OpenStream",
         [&](int32_t p) { return api->OpenStream(p, bytes.data(), uint32_t(bytes.size()), 0); }},
        {"CloseStream", [&](int32_t p) { return api->CloseStream(p); }},
        {"Play", [&](int32_t p) { return api->Play(p, nullptr); }},
        {"Stop", [&](int32_t p) { return api->Stop(p); }},
        {"InputData", [&](int32_t p) { return api->InputData(p, bytes.data(), uint32_t(bytes.size())); }},
        {"SetDecCallBackEx",
         [&](int32_t p) { return api->SetDecCallBackEx(p, &Received::callback, &received); }},
        {"SetPlaySpeed", [&](int32_t p) { return api->SetPlaySpeed(p, 2.0f); }},
        {"GetSourceBufferRemain", [&](int32_t p) { return api->GetSourceBufferRemain(p); }},
        {"SetDecodeThreadNum", [&](int32_t p) { return api->SetDecodeThreadNum(p, 2); }},
        {"SetDelayTime", [&](int32_t p) { return api->SetDelayTime(p, 100, 400); }},
    };
    for (const int32_t port : {released, -1, 64, 65, INT32_MIN, INT32_MAX}) {
        for (const auto& [name, call] : calls) {
            EXPECT_EQ(call(port), 0) << name << " on port " << port;
        }
    }
}

TEST_P(PlaysdkLibrary, CallsOutOfOrderOrWithBadArgumentsAreRefused) {
    const PortHandle port = takePort();
    std::vector<uint8_t> bytes = oneSecondClip().header;
    EXPECT_EQ(api->Play(port, nullptr), 0) << "no stream yet";
    EXPECT_EQ(api->InputData(port, bytes.data(), uint32_t(bytes.size())), 0) << "no stream yet";
    EXPECT_EQ(api->CloseStream(port), 0) << "no stream yet";
    EXPECT_EQ(api->SetStreamOpenMode(port, 2), 0);
    ASSERT_EQ(api->OpenStream(port, nullptr, 0, 0), 1);
    EXPECT_EQ(api->OpenStream(port, nullptr, 0, 0), 0) << "already open";
    EXPECT_EQ(api->InputData(port, nullptr, 10), 0);
    // NaN compares false with everything, so a plain test for speed <= 0 would let it through; it
    // needs its own check, as does infinity.
    for (const float speed :
         {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        EXPECT_EQ(api->SetPlaySpeed(port, speed), 0) << speed;
    }
    EXPECT_EQ(api->GetSourceBufferRemain(port), 0u) << "nothing was taken";
    ASSERT_EQ(api->CloseStream(port), 1);
    EXPECT_EQ(api->Play(port, nullptr), 0) << "closed again";
}

// One way to hand over the same clip. The header block may go to OpenStream, be part of the data,
// or both, in which case the port meets it twice.
struct FeedStyle {
    const char* what;
    bool headerToOpen;
    bool headerInData;
    size_t chunk; // 0: block by block
    uint32_t threads;
};

TEST_P(PlaysdkLibrary, RealTimeDecodesEveryPictureHoweverTheBytesArrive) {
    const Clip& clip = oneSecondClip();
    const FeedStyle styles[] = {
        {"header to OpenStream, 1000-byte chunks", true, false, 1000, 1},
        {"header in the data, 1000-byte chunks", false, true, 1000, 1},
        {"header in both, block by block", true, true, 0, 1},
        {"header in the data, all in one call", false, true, SIZE_MAX, 1},
        {"four decode threads, 4093-byte chunks", false, true, 4093, 4},
    };
    for (const FeedStyle& style : styles) {
        SCOPED_TRACE(style.what);
        Received received;
        const PortHandle port =
            startPort(received, 0, style.headerToOpen ? clip.header.data() : nullptr,
                      style.headerToOpen ? uint32_t(clip.header.size()) : 0, 0, style.threads);
        std::vector<std::vector<uint8_t>> chunks;
        if (style.chunk == 0) {
            if (style.headerInData) {
                chunks.push_back(clip.header);
            }
            chunks.insert(chunks.end(), clip.packets.begin(), clip.packets.end());
        } else {
            std::vector<uint8_t> all = clip.bytes();
            if (!style.headerInData) {
                all.erase(all.begin(), all.begin() + std::ptrdiff_t(clip.header.size()));
            }
            chunks = cut(all, style.chunk);
        }
        for (const auto& chunk : chunks) {
            ASSERT_TRUE(input(port, chunk));
        }
        ASSERT_TRUE(received.waitFor(clip.stamps.size())) << "got " << received.count();
        ASSERT_EQ(api->Stop(port), 1);

        // Read before the lock below, since stamps locks the same mutex.
        EXPECT_EQ(received.stamps(), stampsOf(clip));
        std::lock_guard lock(received.mutex);
        for (size_t i = 0; i < received.pictures.size(); ++i) {
            const auto& got = received.pictures[i];
            SCOPED_TRACE("picture " + std::to_string(i));
            EXPECT_EQ(got.port, port);
            EXPECT_EQ(got.info.width, kWidth);
            EXPECT_EQ(got.info.height, kHeight);
            EXPECT_EQ(got.info.type, vendor::frameTypeYuv420);
            EXPECT_EQ(got.info.frameRate, kFps);
            ASSERT_EQ(got.size, kWidth * kHeight * 3 / 2);
            const auto& want = clip.pictures[i];
            const uint8_t* y = got.bytes.data();
            // Y, U and V follow each other without padding: at 352 x 288, U starts at byte 101376
            // and V at 126720, and the whole is 152064 bytes.
            const uint8_t* u = y + want.y.size();
            const uint8_t* v = u + want.u.size();
            EXPECT_LT(meanAbsDiff(y, want.y), 3.0);
            EXPECT_LT(meanAbsDiff(u, want.u), 3.0);
            EXPECT_LT(meanAbsDiff(v, want.v), 3.0);
        }
    }
}

TEST_P(PlaysdkLibrary, OtherDecoderFormatsAndOddSizesArePackedAsPlanar420) {
    for (const auto& [width, height] : {std::pair{352, 288}, std::pair{351, 287}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        std::vector<scene::I420Picture> pictures(3);
        for (size_t i = 0; i < pictures.size(); ++i) {
            pictures[i].allocate(width, height);
            scene::render(pictures[i], kCamera, {2025, 3, 5, 8, 0, 0, int(i * 1000 / kFps)});
        }
        // Just packet blocks are sent here, no header block: the size and format have to be worked
        // out from the H.264 data itself.
        const auto blocks = encode(pictures, {.what = "4:4:4", .format = AV_PIX_FMT_YUV444P}).blocks;
        ASSERT_FALSE(blocks.empty());

        Received received;
        const PortHandle port = startPort(received, 0);
        for (const auto& block : blocks) {
            ASSERT_TRUE(input(port, block));
        }
        ASSERT_TRUE(received.waitFor(pictures.size())) << "got " << received.count();
        ASSERT_EQ(api->Stop(port), 1);

        std::lock_guard lock(received.mutex);
        // Halves are rounded down: 351 x 287 gives chroma planes of 175 x 143 and a total of
        // 100737 + 2 * 25025 = 150787 bytes. The source planes are a column wider at that size,
        // which is why the comparison below takes both strides.
        const int chromaWidth = width / 2, chromaHeight = height / 2;
        for (size_t i = 0; i < pictures.size(); ++i) {
            SCOPED_TRACE("picture " + std::to_string(i));
            const auto& got = received.pictures[i];
            const auto& want = pictures[i];
            ASSERT_EQ(got.info.width, width);
            ASSERT_EQ(got.info.height, height);
            ASSERT_EQ(got.size, width * height + 2 * chromaWidth * chromaHeight) << "halves rounded down";
            const uint8_t* y = got.bytes.data();
            const uint8_t* u = y + width * height;
            const uint8_t* v = u + chromaWidth * chromaHeight;
            EXPECT_LT(meanAbsDiff(y, width, want.y.data(), width, width, height), 3.0);
            EXPECT_LT(
                meanAbsDiff(u, chromaWidth, want.u.data(), want.chromaWidth(), chromaWidth, chromaHeight),
                3.0);
            EXPECT_LT(
                meanAbsDiff(v, chromaWidth, want.v.data(), want.chromaWidth(), chromaWidth, chromaHeight),
                3.0);
        }
    }
}

// A stream of segments, each with its own header block: a recorder's stream
// that changes size or codec mid-stream.
struct Segment {
    int width, height;
    const Encoding* how;
    int count;
};

struct SegmentedStream {
    std::vector<std::vector<uint8_t>> blocks; // headers and packets, in order
    std::vector<scene::I420Picture> pictures; // every source picture, in presentation order
    std::vector<int64_t> stamps;              // of each picture
    std::vector<std::string> notReordered;    // segments meant to have B-pictures that got none
};

SegmentedStream makeSegmentedStream(const std::vector<Segment>& segments) {
    SegmentedStream stream;
    for (const Segment& segment : segments) {
        // Indices run on across segments, so marks and stamps continue where the last segment
        // ended: after 8 pictures the next is marked 8 and stamped 320 ms after the first. The
        // mark has 8 bits, so a stream can have at most 256 pictures.
        const int first = int(stream.pictures.size());
        std::vector<scene::I420Picture> pictures;
        for (int i = 0; i < segment.count; ++i) {
            pictures.push_back(markedPicture(segment.width, segment.height, first + i));
            stream.stamps.push_back(kFirstStampMs + int64_t(first + i) * 1000 / kFps);
        }
        // Needs at least one picture in the segment; with a count of 0 there would be no stamp at
        // this index.
        const int64_t firstStamp = stream.stamps[size_t(first)];
        Encoded encoded = encode(pictures, *segment.how, firstStamp);
        // An encoder that made no B-pictures would leave the reordering untested without anything
        // failing, so it is noted for the test to check.
        if (segment.how->bFrames != 0 && !encoded.reordered) {
            stream.notReordered.push_back(segment.how->what);
        }
        stream.blocks.push_back(wire::encodeHeaderBlock(
            {uint32_t(segment.width), uint32_t(segment.height), uint32_t(kFps), segment.how->codec}));
        std::move(encoded.blocks.begin(), encoded.blocks.end(), std::back_inserter(stream.blocks));
        std::move(pictures.begin(), pictures.end(), std::back_inserter(stream.pictures));
    }
    // A stream with B-pictures holds its last few back until something
    // follows; here that is the header the next stream would start with.
    stream.blocks.push_back(stream.blocks.front());
    return stream;
}

// Every picture once, in presentation order, at its own size, in a buffer of
// its own size, showing its own source picture.
void expectStreamDelivered(Received& received, const SegmentedStream& stream) {
    // stamps locks received.mutex, so it is called before the lock below is taken. An ASSERT here
    // leaves just this helper and not the test that called it; the size check keeps the indexing
    // in the loop within range.
    std::vector<int32_t> wantStamps;
    for (const int64_t stamp : stream.stamps) {
        wantStamps.push_back(stamp32(stamp));
    }
    EXPECT_EQ(received.stamps(), wantStamps);
    std::lock_guard lock(received.mutex);
    ASSERT_EQ(received.pictures.size(), stream.pictures.size());
    for (size_t i = 0; i < received.pictures.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        const auto& got = received.pictures[i];
        const scene::I420Picture& want = stream.pictures[i];
        ASSERT_EQ(got.info.width, want.width);
        ASSERT_EQ(got.info.height, want.height);
        ASSERT_EQ(size_t(got.size), want.y.size() + 2 * size_t(want.width / 2) * size_t(want.height / 2));
        // The stamps were compared above; the mark shows whether the right picture came with them,
        // which a decoder that hands out stamps in the wrong order would get wrong.
        EXPECT_EQ(markOf(got.bytes.data(), want.width), int(i)) << "another picture's content";
        EXPECT_GE(lumaPsnr(got.bytes.data(), want.y), 30.0);
    }
}

TEST_P(PlaysdkLibrary, EachCodecComesOutWholeAndInPresentationOrder) {
    // The first encoding delivers pictures as they come; the other two send packets in decoding
    // order, so the test passes only if the pictures are put back in presentation order.
    for (const Encoding* how : {&kRecorderH264, &kHighProfileH264, &kH265}) {
        SCOPED_TRACE(how->what);
        const SegmentedStream stream = makeSegmentedStream({{kWidth, kHeight, how, 30}});
        ASSERT_TRUE(stream.notReordered.empty()) << "the encoder made no B-pictures";
        Received received;
        const PortHandle port = startPort(received, 0);
        for (const auto& block : stream.blocks) {
            ASSERT_TRUE(input(port, block));
        }
        ASSERT_TRUE(received.waitFor(stream.pictures.size())) << "got " << received.count();
        ASSERT_EQ(api->Stop(port), 1);
        expectStreamDelivered(received, stream);
    }
}

TEST_P(PlaysdkLibrary, PicturesTakeTheNewSizeAndCodecRightAfterANewHeader) {
    // Grows, shrinks and changes codec, with and without pictures held back
    // for reordering at the switch.
    static const SegmentedStream stream = makeSegmentedStream({{352, 240, &kRecorderH264, 8},
                                                               {768, 576, &kHighProfileH264, 8},
                                                               {768, 576, &kH265, 8},
                                                               {352, 240, &kH265, 8},
                                                               {704, 576, &kRecorderH264, 4}});
    ASSERT_TRUE(stream.notReordered.empty()) << stream.notReordered.front() << " made no B-pictures";
    struct Feed {
        const char* what;
        uint32_t mode;
        size_t chunk; // 0: block by block
    };
    for (const Feed& feed :
         {Feed{"real time, 4093-byte chunks", 0, 4093}, Feed{"file mode, block by block", 1, 0}}) {
        SCOPED_TRACE(feed.what);
        Received received;
        // The first header goes to OpenStream and is sent again as the first block of the data; a
        // repeated header must not disturb the stream.
        const PortHandle port = startPort(received, feed.mode, stream.blocks.front().data(),
                                          uint32_t(stream.blocks.front().size()));
        std::vector<std::vector<uint8_t>> chunks = stream.blocks;
        if (feed.chunk != 0) {
            std::vector<uint8_t> all;
            for (const auto& block : stream.blocks) {
                all.insert(all.end(), block.begin(), block.end());
            }
            chunks = cut(all, feed.chunk);
        }
        for (const auto& chunk : chunks) {
            ASSERT_TRUE(input(port, chunk));
        }
        ASSERT_TRUE(received.waitFor(stream.pictures.size())) << "got " << received.count();
        ASSERT_EQ(api->Stop(port), 1);
        expectStreamDelivered(received, stream);
    }
}

TEST_P(PlaysdkLibrary, FileModeFullBufferRefusesInputUntilPacingDrainsIt) {
    const Clip& clip = twoSecondClip();
    // Room for the largest picture and a few small ones.
    const uint32_t capacity = uint32_t(clip.largestBlock + 4 * clip.smallestBlock);
    Received received;
    const PortHandle port = takePort();
    ASSERT_EQ(api->SetStreamOpenMode(port, 1), 1);
    ASSERT_EQ(api->OpenStream(port, const_cast<uint8_t*>(clip.header.data()), uint32_t(clip.header.size()),
                              capacity),
              1);
    ASSERT_EQ(api->SetDecCallBackEx(port, &Received::callback, &received), 1);
    // At speed 4 the 40 ms spacing shrinks to 10 ms, so the 50 pictures take about half a second
    // and not two.
    ASSERT_EQ(api->SetPlaySpeed(port, 4.0f), 1);

    // Nothing decodes yet: the buffer fills and then refuses whole blocks.
    size_t fed = 0;
    while (fed < clip.packets.size() && input(port, clip.packets[fed])) {
        ++fed;
    }
    ASSERT_LT(fed, clip.packets.size()) << "the buffer took everything";
    const uint32_t waiting = api->GetSourceBufferRemain(port);
    EXPECT_LE(waiting, capacity);
    EXPECT_GT(waiting + clip.packets[fed].size(), capacity) << "refused although it would have fitted";
    EXPECT_EQ(api->GetSourceBufferRemain(port), waiting) << "a refused block leaves nothing behind";

    // The decoder takes a packet only when its picture is due, so while the
    // caller retries, the buffer stays nearly full and few pictures wait.
    ASSERT_EQ(api->Play(port, nullptr), 1);
    const auto deadline = Clock::now() + 60s;
    size_t deliveredWhenAllTaken = 0;
    int refusedWhilePlaying = 0;
    for (; fed < clip.packets.size(); ++fed) {
        // Retries the same block until it is taken, as skipping one would lose a picture. The
        // deadline turns a decoder that makes no room into a failure.
        while (!input(port, clip.packets[fed])) {
            ++refusedWhilePlaying;
            EXPECT_LE(api->GetSourceBufferRemain(port), capacity);
            ASSERT_LT(Clock::now(), deadline) << "the decoder never made room";
            std::this_thread::sleep_for(1ms);
        }
    }
    // Read right after the last block was taken, before waiting: this is what shows how far the
    // input ran ahead of the pictures.
    deliveredWhenAllTaken = received.count();
    ASSERT_TRUE(received.waitFor(clip.packets.size())) << "got " << received.count();
    EXPECT_EQ(received.stamps(), stampsOf(clip)) << "every picture once, in order, nothing lost";
    EXPECT_GT(refusedWhilePlaying, 0);
    // At most a buffer's worth of packets (plus the one being paced) can
    // have been ahead of the pictures delivered.
    const size_t aheadAtMost = capacity / clip.smallestBlock + 2;
    // Written as a sum because the counts are unsigned: subtracting aheadAtMost from the number of
    // packets could wrap around.
    EXPECT_GE(deliveredWhenAllTaken + aheadAtMost, clip.packets.size());
}

TEST_P(PlaysdkLibrary, FileModeAtDoubleSpeedTakesClearlyLessTime) {
    const Clip& clip = twoSecondClip();
    const auto playAt = [&](float speed) {
        Received received;
        const PortHandle port = takePort();
        EXPECT_EQ(api->SetStreamOpenMode(port, 1), 1);
        EXPECT_EQ(api->OpenStream(port, nullptr, 0, 0), 1);
        EXPECT_EQ(api->SetDecCallBackEx(port, &Received::callback, &received), 1);
        EXPECT_EQ(api->SetPlaySpeed(port, speed), 1);
        EXPECT_TRUE(input(port, clip.bytes()));
        std::vector<Clock::time_point> arrivals;
        // Set before Play, as the decode thread calls it. arrivals has no lock: it belongs to that
        // thread until Stop has joined it.
        received.onCount = [&](size_t) { arrivals.push_back(Clock::now()); };
        EXPECT_EQ(api->Play(port, nullptr), 1);
        EXPECT_TRUE(received.waitFor(clip.packets.size())) << "got " << received.count();
        EXPECT_EQ(api->Stop(port), 1); // joins: arrivals is ours again
        EXPECT_EQ(received.stamps(), stampsOf(clip));
        // From the first picture to the last there are 49 gaps of 40 ms, so about 1960 ms at speed
        // 1 and 980 ms at speed 2. Fewer than two arrivals span no time, and front and back need a
        // non-empty vector.
        return arrivals.size() < 2 ? Clock::duration{} : arrivals.back() - arrivals.front();
    };
    const auto normal = playAt(1.0f);
    const auto fast = playAt(2.0f);
    using ms = std::chrono::milliseconds;
    // Asks for less than three quarters of the time, where about half is expected: 980 * 4 = 3920
    // against 1960 * 3 = 5880. The margin leaves room for a loaded machine.
    EXPECT_LT(fast * 4, normal * 3) << "speed 1 took " << std::chrono::duration_cast<ms>(normal).count()
                                    << " ms, speed 2 " << std::chrono::duration_cast<ms>(fast).count()
                                    << " ms";
}

TEST_P(PlaysdkLibrary, NoCallbackAfterStopReturns) {
    const Clip& clip = twoSecondClip();
    Received received;
    received.slowness = 20ms; // so Stop often meets a callback in progress
    const PortHandle port = startPort(received, 1);
    // Linux limits thread names to 15 characters. The prefix has 13, so a port number of up to two
    // digits still fits.
    const std::string threadName = "playsdk-port-" + std::to_string(port);
    ASSERT_TRUE(input(port, clip.bytes()));
    ASSERT_TRUE(received.waitFor(3));
    EXPECT_TRUE(hasThread(threadName));

    ASSERT_EQ(api->Stop(port), 1);
    EXPECT_EQ(received.inside.load(), 0) << "a callback still running after Stop returned";
    EXPECT_FALSE(hasThread(threadName)) << "the decode thread was not joined";
    const size_t seen = received.count();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(received.count(), seen);
    EXPECT_LT(seen, clip.packets.size()) << "paced: the stop came before the end";

    // Playing again picks the stream up where it stopped.
    ASSERT_EQ(api->Play(port, nullptr), 1);
    // The rest was still buffered, so nothing is fed again and the last stamp can only come from
    // what Stop left behind.
    ASSERT_TRUE(received.waitForStamp(clip.stamps.back()));
}

TEST_P(PlaysdkLibrary, StopAndReleaseFromInsideTheCallbackDoNotHang) {
    const Clip& clip = oneSecondClip();
    for (const bool release : {false, true}) {
        SCOPED_TRACE(release ? "ReleasePort" : "Stop");
        Received received;
        PortHandle port = startPort(received, 1);
        std::atomic<int> answer{-1};
        // Assigned after Play but before any input, so there is no picture yet for the decode
        // thread to call it with. It uses the handle by reference, so port must not be forgotten
        // until the callback has made its call.
        received.onCount = [&](size_t count) {
            if (count == 3) {
                answer = release ? api->ReleasePort(port) : api->Stop(port);
            }
        };
        ASSERT_TRUE(input(port, clip.bytes()));
        ASSERT_TRUE(received.waitFor(3));
        // waitFor can return as soon as the third picture is stored, before onCount has run. The
        // pause lets the call inside the callback finish, and gives a fourth picture time to show
        // up if the stop did not work.
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(answer.load(), 1);
        EXPECT_EQ(received.count(), 3u);

        if (release) {
            EXPECT_EQ(api->Play(port, nullptr), 0) << "the port went back to the pool";
            // Handing it out again joins the thread it was released from.
            const int32_t number = port;
            port.forget();
            int32_t again = -1;
            ASSERT_EQ(api->GetFreePort(&again), 1);
            EXPECT_EQ(again, number);
            EXPECT_EQ(api->ReleasePort(again), 1);
        } else {
            // Another thread joins what the callback stopped, and the port
            // still works.
            ASSERT_EQ(api->CloseStream(port), 1);
            // Cleared only after CloseStream has joined the old thread, which might otherwise
            // still be reading it.
            received.onCount = nullptr;
            ASSERT_EQ(api->OpenStream(port, nullptr, 0, 0), 1);
            ASSERT_EQ(api->SetStreamOpenMode(port, 0), 1);
            ASSERT_EQ(api->Play(port, nullptr), 1);
            ASSERT_TRUE(input(port, clip.bytes()));
            // The callback set in startPort outlives CloseStream, so the three pictures from
            // before count along with the full clip.
            ASSERT_TRUE(received.waitFor(3 + clip.packets.size()));
        }
    }
}

TEST_P(PlaysdkLibrary, GarbageIsSurvivedAndValidDataStillDecodes) {
    const Clip& clip = oneSecondClip();
    std::mt19937 rng(2024);
    const auto random = [&](size_t n) {
        std::vector<uint8_t> b(n);
        std::generate(b.begin(), b.end(), [&] { return uint8_t(rng()); });
        return b;
    };
    // The size is stored lowest byte first: 00 00 40 06 is 0x06400000, or 104,857,600 bytes. The
    // rest of the block header is zero, and 100 random bytes follow where the payload would be.
    std::vector<uint8_t> claim100MiB = {'K', 'V', 'S', 'P', 0x00, 0x00, 0x40, 0x06};
    claim100MiB.resize(wire::packetBlockHeaderSize, 0);
    auto junk = random(100);
    claim100MiB.insert(claim100MiB.end(), junk.begin(), junk.end());
    const auto& key = clip.packets.front();
    // The first half of the block without its block header. Wrapped in a new packet block below,
    // it gets past the parser, so it is the H.264 decoder that meets the broken picture.
    std::vector<uint8_t> truncatedKey(key.begin() + wire::packetBlockHeaderSize,
                                      key.begin() + std::ptrdiff_t(key.size() / 2));
    auto noise = random(3000);
    // Five seconds before the clip, so a picture the decoder may still make of garbage can be told
    // from the clip's own by its stamp.
    const int64_t earlier = kFirstStampMs - 5000;

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        // For input that leaves the parser waiting for the rest of a block: without closing, the
        // clip's bytes would be taken as that missing rest.
        bool closeAfter;
    };
    const Case cases[] = {
        {"random bytes", random(64 << 10), false},
        {"a packet claiming 100 MiB", claim100MiB, false},
        {"random bytes as H.264", wire::encodePacketBlock(earlier, true, noise.data(), noise.size()), false},
        {"a key frame cut in half",
         wire::encodePacketBlock(earlier, true, truncatedKey.data(), truncatedKey.size()), false},
        {"half a block, then Close", {key.begin(), key.begin() + std::ptrdiff_t(key.size() / 2)}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Received received;
        const PortHandle port = startPort(received, 0);
        ASSERT_TRUE(input(port, c.bytes));
        if (c.closeAfter) {
            ASSERT_EQ(api->CloseStream(port), 1);
            ASSERT_EQ(api->OpenStream(port, nullptr, 0, 0), 1);
            EXPECT_EQ(api->GetSourceBufferRemain(port), 0u) << "the half block went with the old stream";
            // Closing ended playback, so Play is needed again, while the callback from startPort
            // still applies.
            ASSERT_EQ(api->Play(port, nullptr), 1);
        }
        ASSERT_TRUE(input(port, clip.bytes()));
        ASSERT_TRUE(received.waitForStamp(clip.stamps.back())) << "got " << received.count();
        ASSERT_EQ(api->Stop(port), 1);

        std::lock_guard lock(received.mutex);
        std::vector<int32_t> valid;
        for (const auto& p : received.pictures) {
            if (p.info.stamp != stamp32(earlier)) {
                valid.push_back(p.info.stamp);
                EXPECT_EQ(p.info.width, kWidth);
                EXPECT_EQ(p.size, kWidth * kHeight * 3 / 2);
            }
        }
        EXPECT_EQ(valid, stampsOf(clip));
    }
}

INSTANTIATE_TEST_SUITE_P(Libraries, PlaysdkLibrary, ::testing::Values("libplay.so", "libdhplay.so"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             // Test names may hold only letters, digits and underscores, so the
                             // dot has to go. "libplay.so" has 10 characters and keeps 4 from
                             // position 3; "libdhplay.so" has 12 and keeps 6.
                             return name.substr(3, name.size() - 6); // "play", "dhplay"
                         });

} // namespace
