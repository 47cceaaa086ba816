// libFuzzer target for the bridge's decode callback: what the play library
// hands it (the frame information block and the picture with its size) and
// what callers then get through the frame exports.
//
// Input: whether the stream is a live or a recorded one, then up to a few
// dozen steps: a picture (its width, height, type and size, and whether it
// comes within the live throttle), a requested live output size, a hold or a
// release of the newest picture. Every picture buffer and frame information
// block is one heap block of exactly its size. The callback must refuse what
// does not add up, publish what does at the size the stream wants, with the
// pixels the conversion rules give, and never touch a picture a caller holds.

#include "bridge_state.h"
#include "convert/color_convert.h"
#include "convert/color_convert_internal.h"
#include "fuzz_check.h"
#include "os/os.h"
#include "stream_table.h"
#include "vendor_sdk.h"
#include "vidrelay.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

using fuzz::require;

namespace {

using bridge::Sampling;

struct Held {
    uint8_t* pixels;
    std::vector<uint8_t> copy;
};

// Whether a caller got what the conversion rules give for a width x height
// picture: each output pixel is the plain loop's conversion of the source
// pixel the stream's sampling rule picks. Large pictures are checked on
// every seventh row and the last, so that big sizes stay affordable; the
// conversion target checks every pixel of smaller ones.
bool holdsConvertedPixels(const uint8_t* pixels, const uint8_t* yuv, size_t size, int width, int height,
                          int outWidth, int outHeight, Sampling sampling) {
    const auto sample = [sampling](int i, int side, int n) {
        if (sampling == Sampling::Corner)
            return static_cast<int>(static_cast<int64_t>(i) * side / n);
        return std::min(static_cast<int>((static_cast<int64_t>(i) * side + side / 2) / n), side - 1);
    };
    const bridge::detail::PlaneLayout layout = bridge::detail::planeLayout(yuv, size, width, height);
    const bool every = static_cast<int64_t>(outWidth) * outHeight <= 100000;
    std::vector<uint8_t> row(static_cast<size_t>(width) * 4);
    for (int y = 0; y < outHeight; ++y) {
        if (!every && y % 7 != 0 && y != outHeight - 1)
            continue;
        bridge::detail::convertRowScalar(layout, sample(y, height, outHeight), 0, width, row.data());
        for (int x = 0; x < outWidth; ++x) {
            const uint8_t* want = &row[static_cast<size_t>(sample(x, width, outWidth)) * 4];
            if (std::memcmp(pixels + (static_cast<size_t>(y) * outWidth + x) * 4, want, 4) != 0)
                return false;
        }
    }
    return true;
}

class Stream {
public:
    explicit Stream(bool playback) {
        auto record = std::make_unique<bridge::StreamRecord>();
        record->playback = playback;
        _record = record.get();
        _id = bridge::state().streams.enter(std::move(record));
    }

    ~Stream() {
        for (const Held& held : _held)
            bridge_release_frame(held.pixels);
        bridge::state().streams.take(_id);
    }

    void picture(FuzzedDataProvider& input) {
        const int width = input.ConsumeIntegralInRange(-2, 1280);
        const int height = input.ConsumeIntegralInRange(-2, 720);
        const int32_t type = input.ConsumeBool() ? vendor::frameTypeYuv420 : input.ConsumeIntegral<int32_t>();
        const int slack = input.ConsumeIntegralInRange(-3, 3);
        const bool withinThrottle = input.ConsumeBool();
        const uint8_t seed = input.ConsumeIntegral<uint8_t>();
        const bool hold = input.ConsumeBool();

        const size_t needed = bridge::i420BufferSize(width, height);
        const auto size = static_cast<int32_t>(std::max<int64_t>(0, static_cast<int64_t>(needed) + slack));
        auto picture = std::make_unique<char[]>(static_cast<size_t>(size) + (size == 0 ? 1 : 0));
        for (int32_t i = 0; i < size; ++i)
            picture[static_cast<size_t>(i)] = static_cast<char>(seed + i * 7 + (i >> 9));
        auto info = std::make_unique<vendor::FrameInfo>();
        *info = vendor::FrameInfo{width, height, 40, type, 25};

        const bool sane = type == vendor::frameTypeYuv420 && width > 0 && height > 0 && size > 0 &&
                          static_cast<size_t>(size) >= needed;
        const bool throttled = !_record->playback && withinThrottle;
        // The harness plays the clock: the throttle sees its last picture
        // either just now or long ago.
        _record->lastPictureTick = os::tickMs() - (withinThrottle ? 0 : 1000);

        const uint64_t before = _record->picturesCompleted.load();
        bridge::decodeCallback(0, picture.get(), size, info.get(), _record, 0);
        const bool published = _record->picturesCompleted.load() != before;
        require(!published || sane, "a picture that does not add up is never published");
        require(!published || !throttled, "a live picture inside the throttle is skipped");
        // Callers holding every slot is the only other reason to skip one.
        if (sane && !throttled && _held.size() < static_cast<size_t>(bridge::slotCount))
            require(published, "a sound picture is published");
        if (!published) {
            check(false);
            return;
        }

        int outWidth = width, outHeight = height;
        Sampling sampling = Sampling::Corner;
        if (_record->playback) {
            const bridge::Size reduced = bridge::reducedSize(width, height);
            outWidth = reduced.width;
            outHeight = reduced.height;
        } else if (_wantedWidth > 0 && _wantedWidth <= width && _wantedHeight <= height) {
            outWidth = _wantedWidth;
            outHeight = _wantedHeight;
            sampling = Sampling::Centre;
        }
        int32_t gotWidth = 0, gotHeight = 0, gotSize = 0;
        uint8_t* pixels = nullptr;
        const int32_t got = hold ? bridge_hold_frame(_id, &gotWidth, &gotHeight, &pixels, &gotSize)
                                 : bridge_get_frame(_id, &gotWidth, &gotHeight, &pixels, &gotSize);
        require(got == 1, "a published picture is delivered");
        require(gotWidth == outWidth && gotHeight == outHeight,
                "a picture comes at the size the stream wants");
        require(gotSize == outWidth * outHeight * 4, "a picture's size is width x height x 4");
        require(holdsConvertedPixels(pixels, reinterpret_cast<const uint8_t*>(picture.get()),
                                     static_cast<size_t>(size), width, height, outWidth, outHeight, sampling),
                "a picture holds the converted pixels");
        if (hold)
            _held.push_back({pixels, std::vector<uint8_t>(pixels, pixels + gotSize)});
        check(true);
    }

    void outputSize(FuzzedDataProvider& input) {
        const int32_t width = input.ConsumeIntegralInRange(-2, 1280);
        const int32_t height = input.ConsumeIntegralInRange(-2, 720);
        const bool allowed = !_record->playback && width >= 0 && height >= 0 && (width == 0) == (height == 0);
        require(bridge_set_live_output_size(_id, width, height) == (allowed ? 1 : 0),
                "a live output size is taken exactly when it is one");
        if (allowed) {
            _wantedWidth = width;
            _wantedHeight = height;
        }
    }

    void release(FuzzedDataProvider& input) {
        if (_held.empty()) {
            uint8_t stranger[4] = {};
            require(bridge_release_frame(stranger) == 0, "pixels never held are not released");
            return;
        }
        const size_t which = input.ConsumeIntegralInRange<size_t>(0, _held.size() - 1);
        check(false);
        require(bridge_release_frame(_held[which].pixels) == 1, "a held picture is released");
        _held.erase(_held.begin() + static_cast<std::ptrdiff_t>(which));
    }

private:
    // A held picture keeps its pixels; with nothing new, no frame is delivered.
    void check(bool delivered) {
        for (const Held& held : _held)
            require(std::memcmp(held.pixels, held.copy.data(), held.copy.size()) == 0,
                    "a held picture is never written");
        if (!delivered)
            return;
        int32_t width = 0, height = 0, size = 0;
        uint8_t* pixels = nullptr;
        require(bridge_get_frame(_id, &width, &height, &pixels, &size) == 0, "a picture is delivered once");
    }

    bridge::StreamRecord* _record = nullptr;
    int32_t _id = 0;
    int32_t _wantedWidth = 0, _wantedHeight = 0;
    std::vector<Held> _held;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    Stream stream(input.ConsumeBool());
    for (int step = 0; step < 24 && input.remaining_bytes() > 0; ++step) {
        switch (input.ConsumeIntegralInRange(0, 3)) {
        case 0:
        case 1:
            stream.picture(input);
            break;
        case 2:
            stream.outputSize(input);
            break;
        default:
            stream.release(input);
            break;
        }
    }
    return 0;
}
