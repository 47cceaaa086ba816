// Decoded pictures: live thinning, the reduced size of recorded pictures,
// the conversion to BGRA and the once-only hand-over of the newest picture.

#include "bridge_test_support.h"

#include <gmock/gmock.h>

#include <chrono>
#include <thread>

// What the heap holds now, where it can be asked: a sanitizer's allocator
// replaces glibc's and counts for itself.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtime's own interface; GCC installs no header for it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#define KALVOR_HEAP_BYTES() __sanitizer_get_current_allocated_bytes()
#elif defined(__GLIBC__)
#include <malloc.h>
#define KALVOR_HEAP_BYTES() (mallinfo2().uordblks + mallinfo2().hblkhd)
#endif

using namespace bridgetest;
using namespace std::chrono_literals;

namespace {

struct Pixel {
    uint8_t b, g, r, a;
};

Pixel pixelAt(const Frame& frame, size_t index) {
    const uint8_t* p = frame.pixels.data() + index * 4;
    return Pixel{p[0], p[1], p[2], p[3]};
}

int decode(const StartedStream& s, int width, int height, uint8_t y, uint8_t u = 128, uint8_t v = 128) {
    const std::vector<uint8_t> yuv = picture(width, height, y, u, v);
    return mock_decode(s.port, width, height, yuv.data(), static_cast<int32_t>(yuv.size()));
}

} // namespace

class Frames : public BridgeTest {};

TEST_F(Frames, UnknownAndStoppedStreamsAnswerMinusOne) {
    EXPECT_EQ(takeFrame(4242).answer, -1);
    for (bool playback : {false, true}) {
        SCOPED_TRACE(playback ? "playback" : "live");
        const StartedStream s = playback ? startPlayback() : startLive();
        if (!playback)
            openLiveDecoder(s);
        EXPECT_EQ(takeFrame(s.id).answer, 0) << "nothing decoded yet";
        ASSERT_EQ(decode(s, 64, 48, 128), 1);
        EXPECT_EQ(takeFrame(s.id).answer, 1);
        bridge_stop_live(s.id);
        EXPECT_EQ(takeFrame(s.id).answer, -1);
        EXPECT_EQ(decode(s, 64, 48, 128), 0) << "the decoder callback is gone with the port";
    }
}

TEST_F(Frames, LivePicturesCloserThan33msAreSkipped) {
    const StartedStream s = startLive();
    openLiveDecoder(s);
    // The second picture must come within 33 ms of the first; a run slowed
    // down past that by the machine proves nothing and is tried again.
    bool conclusive = false;
    for (int attempt = 0; attempt < 5 && !conclusive; ++attempt) {
        std::this_thread::sleep_for(40ms); // the last accepted picture is old enough
        while (takeFrame(s.id).answer == 1) {
        }
        const auto begin = std::chrono::steady_clock::now();
        ASSERT_EQ(decode(s, 64, 48, 60), 1);
        std::this_thread::sleep_for(20ms);
        ASSERT_EQ(decode(s, 64, 48, 200), 1);
        if (std::chrono::steady_clock::now() - begin >= 32ms)
            continue;
        conclusive = true;
        const Frame first = takeFrame(s.id);
        ASSERT_EQ(first.answer, 1);
        EXPECT_EQ(pixelAt(first, 0).g, 60) << "the first picture is the one kept";
        EXPECT_EQ(takeFrame(s.id).answer, 0) << "the second picture was skipped";
    }
    ASSERT_TRUE(conclusive) << "never managed two pictures within 32 ms";

    std::this_thread::sleep_for(40ms);
    ASSERT_EQ(decode(s, 64, 48, 90), 1);
    const Frame later = takeFrame(s.id);
    ASSERT_EQ(later.answer, 1);
    EXPECT_EQ(pixelAt(later, 0).g, 90);
}

TEST_F(Frames, RecordedPicturesAreReducedToFitTheView) {
    struct Case {
        int width, height, outWidth, outHeight;
    };
    const Case cases[] = {{1920, 1080, 960, 540}, {1280, 1024, 674, 540}, {704, 576, 660, 540},
                          {1000, 500, 960, 480},  {640, 360, 640, 360},   {960, 540, 960, 540}};
    const StartedStream s = startPlayback();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        ASSERT_EQ(decode(s, c.width, c.height, 128), 1);
        const Frame frame = takeFrame(s.id);
        ASSERT_EQ(frame.answer, 1) << "recorded pictures are never thinned";
        EXPECT_EQ(frame.width, c.outWidth);
        EXPECT_EQ(frame.height, c.outHeight);
        EXPECT_EQ(frame.size, c.outWidth * c.outHeight * 4);
    }
}

TEST_F(Frames, LivePicturesKeepTheirSize) {
    const StartedStream s = startLive();
    openLiveDecoder(s);
    ASSERT_EQ(decode(s, 1920, 1080, 128), 1);
    const Frame frame = takeFrame(s.id);
    ASSERT_EQ(frame.answer, 1);
    EXPECT_EQ(frame.width, 1920);
    EXPECT_EQ(frame.height, 1080);
    EXPECT_EQ(frame.size, 1920 * 1080 * 4);
}

TEST_F(Frames, LivePicturesComeAtTheSizeAskedForButNeverLarger) {
    const StartedStream s = startLive();
    openLiveDecoder(s);
    struct Case {
        int32_t width, height;
        int32_t answer;
        int32_t shownWidth, shownHeight;
    };
    const Case cases[] = {
        {470, 260, 1, 470, 260}, {1, 1, 1, 1, 1},         {704, 576, 1, 704, 576}, // its own size
        {705, 260, 1, 704, 576}, {470, 577, 1, 704, 576},                          // larger: full size
        {0, 0, 1, 704, 576},     {235, 130, 1, 235, 130},                          // back and forth
        {0, 130, 0, 235, 130},   {-1, -1, 0, 235, 130},                            // refused: unchanged
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_EQ(bridge_set_live_output_size(static_cast<int32_t>(s.id), c.width, c.height), c.answer);
        std::this_thread::sleep_for(40ms); // past the live pictures' 33 ms spacing
        ASSERT_EQ(decode(s, 704, 576, 128), 1);
        const Frame frame = takeFrame(s.id);
        ASSERT_EQ(frame.answer, 1);
        EXPECT_EQ(frame.width, c.shownWidth);
        EXPECT_EQ(frame.height, c.shownHeight);
        EXPECT_EQ(frame.size, c.shownWidth * c.shownHeight * 4);
    }
    EXPECT_EQ(bridge_set_live_output_size(4242, 100, 100), 0) << "unknown stream";
    const StartedStream recorded = startPlayback();
    EXPECT_EQ(bridge_set_live_output_size(static_cast<int32_t>(recorded.id), 100, 100), 0)
        << "recorded streams keep their own rule";
}

TEST_F(Frames, PicturesAreConvertedToBgraWithOpaqueAlpha) {
    for (bool playback : {false, true}) {
        SCOPED_TRACE(playback ? "playback, reduced" : "live");
        const StartedStream s = playback ? startPlayback() : startLive();
        if (!playback)
            openLiveDecoder(s);
        const int width = playback ? 1280 : 64, height = playback ? 720 : 48;

        ASSERT_EQ(decode(s, width, height, 128, 128, 128), 1);
        const Frame grey = takeFrame(s.id);
        ASSERT_EQ(grey.answer, 1);
        bool allGrey = true;
        for (size_t i = 0; i < grey.pixels.size() / 4; ++i) {
            const Pixel p = pixelAt(grey, i);
            allGrey = allGrey && p.b == 128 && p.g == 128 && p.r == 128 && p.a == 255;
        }
        EXPECT_TRUE(allGrey);

        // U carries blue and V red: a swapped plane shows the wrong colour.
        if (!playback)
            std::this_thread::sleep_for(40ms);
        ASSERT_EQ(decode(s, width, height, 128, 128, 220), 1);
        const Frame red = takeFrame(s.id);
        ASSERT_EQ(red.answer, 1);
        EXPECT_GT(pixelAt(red, 0).r, pixelAt(red, 0).b + 100);
        EXPECT_EQ(pixelAt(red, 0).a, 255);
        bridge_stop_live(s.id);
    }
}

TEST_F(Frames, OnlyTheNewestPictureIsHandedOverAndOnlyOnce) {
    const StartedStream s = startPlayback();
    for (uint8_t y : {40, 80, 120})
        ASSERT_EQ(decode(s, 64, 48, y), 1);
    const Frame frame = takeFrame(s.id);
    ASSERT_EQ(frame.answer, 1);
    EXPECT_EQ(pixelAt(frame, 0).g, 120);
    EXPECT_EQ(takeFrame(s.id).answer, 0);
    EXPECT_EQ(takeFrame(s.id).answer, 0);
}

// The play library's picture shorter than its dimensions need cannot be
// converted; handing its buffer over would show memory never written.
TEST_F(Frames, PictureShorterThanItsDimensionsIsNotHandedOver) {
    const StartedStream s = startPlayback();
    const std::vector<uint8_t> yuv = picture(64, 48, 128, 128, 128);
    ASSERT_EQ(mock_decode(s.port, 64, 48, yuv.data(), pictureSize(64, 48) - 1), 1);
    EXPECT_EQ(takeFrame(s.id).answer, 0);
}

// The caller borrows the newest picture's buffer and copies it at once; the
// ring gives it that time. A borrowed live picture survives the picture after
// it, a borrowed recorded one the next five.
TEST_F(Frames, BorrowedPictureStaysIntactWhileTheRingFillsTheOtherSlots) {
    struct Case {
        bool playback;
        int picturesAfter;
    };
    for (const Case& c : {Case{false, 1}, Case{true, 5}}) {
        SCOPED_TRACE(c.playback ? "playback" : "live");
        const StartedStream s = c.playback ? startPlayback() : startLive();
        if (!c.playback)
            openLiveDecoder(s);
        std::this_thread::sleep_for(40ms); // live: the first picture is not thinned away
        ASSERT_EQ(decode(s, 64, 48, 30), 1);
        uint8_t* pixels = nullptr;
        int32_t width = 0, height = 0, size = 0;
        ASSERT_EQ(bridge_get_frame(static_cast<int32_t>(s.id), &width, &height, &pixels, &size), 1);
        const std::vector<uint8_t> borrowed(pixels, pixels + size);
        for (int i = 1; i <= c.picturesAfter; ++i) {
            if (!c.playback)
                std::this_thread::sleep_for(40ms);
            ASSERT_EQ(decode(s, 64, 48, static_cast<uint8_t>(30 + 40 * i)), 1);
            ASSERT_EQ(takeFrame(s.id).answer, 1) << "picture " << i << " was converted";
        }
        EXPECT_TRUE(std::equal(borrowed.begin(), borrowed.end(), pixels)) << "borrowed picture overwritten";
        bridge_stop_live(s.id);
    }
}

// After a size change the slot gets a new buffer; the old one may still be
// in a caller's hands and must stay readable until the slot's next change.
TEST_F(Frames, BorrowedBufferStaysReadableWhenItsSlotChangesSize) {
    struct Case {
        bool playback;
        int ring;
    };
    for (const Case& c : {Case{false, 2}, Case{true, 6}}) {
        SCOPED_TRACE(c.playback ? "playback" : "live");
        const StartedStream s = c.playback ? startPlayback() : startLive();
        if (!c.playback)
            openLiveDecoder(s);
        std::this_thread::sleep_for(40ms);
        ASSERT_EQ(decode(s, 320, 240, 30), 1);
        uint8_t* pixels = nullptr;
        int32_t width = 0, height = 0, size = 0;
        ASSERT_EQ(bridge_get_frame(static_cast<int32_t>(s.id), &width, &height, &pixels, &size), 1);
        const std::vector<uint8_t> borrowed(pixels, pixels + size);
        // Around the ring once in a smaller size, so that the borrowed
        // picture's slot is the last to get a new buffer; then the first size
        // again in the next slot, whose new buffer would be the freed one.
        for (int i = 1; i <= c.ring + 1; ++i) {
            if (!c.playback)
                std::this_thread::sleep_for(40ms);
            ASSERT_EQ(i <= c.ring ? decode(s, 32, 24, 200) : decode(s, 320, 240, 220), 1);
        }
        const Frame newest = takeFrame(s.id);
        ASSERT_EQ(newest.answer, 1);
        EXPECT_EQ(newest.width, 320);
        EXPECT_TRUE(std::equal(borrowed.begin(), borrowed.end(), pixels))
            << "the borrowed buffer was freed or reused";
        bridge_stop_live(s.id);
    }
}

// Pictures retired by a size change are let go of when their slot is written
// again, not only at its next size change: a grid cell that shrinks keeps no
// full-size pictures.
TEST_F(Frames, RetiredPicturesAreLetGoOfWhenTheirSlotIsWrittenAgain) {
#ifndef KALVOR_HEAP_BYTES
    GTEST_SKIP() << "counts the heap with glibc's or a sanitizer's allocator";
#else
    const auto heapBytes = [] { return size_t(KALVOR_HEAP_BYTES()); };
    const StartedStream s = startLive();
    openLiveDecoder(s);
    const auto picture = [&](int width, int height) {
        std::this_thread::sleep_for(40ms);
        ASSERT_EQ(decode(s, width, height, 90), 1);
        ASSERT_EQ(takeFrame(s.id).answer, 1);
    };
    picture(1920, 1080);
    picture(1920, 1080);
    const size_t full = heapBytes();
    for (int i = 0; i < 4; ++i)
        picture(64, 48);
    const size_t bigPicture = size_t(1920) * 1080 * 4;
    EXPECT_LT(heapBytes() + 2 * bigPicture - bigPicture / 2, full) << "the full-size pictures are kept";
    bridge_stop_live(s.id);
#endif
}

namespace {

// A picture taken with bridge_hold_frame, and a copy of what it held then.
struct Held {
    int32_t answer = 0;
    int32_t width = 0, height = 0, size = 0;
    uint8_t* pixels = nullptr;
    std::vector<uint8_t> bytes;

    bool unchanged() const { return std::equal(bytes.begin(), bytes.end(), pixels); }
};

Held holdFrame(const StartedStream& s) {
    Held held;
    held.answer =
        bridge_hold_frame(static_cast<int32_t>(s.id), &held.width, &held.height, &held.pixels, &held.size);
    if (held.answer == 1)
        held.bytes.assign(held.pixels, held.pixels + held.size);
    return held;
}

// Decodes one picture a stream takes: live pictures come 40 ms apart, past
// their 33 ms spacing.
void decodeNext(const StartedStream& s, bool playback, int width, int height, uint8_t y) {
    if (!playback)
        std::this_thread::sleep_for(40ms);
    ASSERT_EQ(decode(s, width, height, y), 1);
}

} // namespace

TEST_F(Frames, HoldingAnUnknownStreamOrReleasingWhatIsNotHeldAnswersNothing) {
    uint8_t* pixels = nullptr;
    EXPECT_EQ(bridge_hold_frame(4242, nullptr, nullptr, &pixels, nullptr), -1);
    EXPECT_EQ(bridge_release_frame(nullptr), 0);
    uint8_t own[4] = {};
    EXPECT_EQ(bridge_release_frame(own), 0);
    const StartedStream s = startPlayback();
    EXPECT_EQ(holdFrame(s).answer, 0) << "nothing decoded yet";
    ASSERT_EQ(decode(s, 64, 48, 50), 1);
    const Held held = holdFrame(s);
    ASSERT_EQ(held.answer, 1);
    EXPECT_EQ(holdFrame(s).answer, 0) << "a picture is handed over once, held or lent";
    EXPECT_EQ(takeFrame(s.id).answer, 0);
    EXPECT_EQ(bridge_release_frame(held.pixels), 1);
    EXPECT_EQ(bridge_release_frame(held.pixels), 0) << "released twice";
}

// A held picture stays as it was while the stream goes on around it, in the
// same size and in others, and after the stream's stop; the other slots
// carry the new pictures meanwhile.
TEST_F(Frames, HeldPictureIsNeitherWrittenNorFreedUntilReleased) {
    struct Case {
        bool playback;
        int ring;
    };
    for (const Case& c : {Case{false, 2}, Case{true, 6}}) {
        SCOPED_TRACE(c.playback ? "playback" : "live");
        const StartedStream s = c.playback ? startPlayback() : startLive();
        if (!c.playback)
            openLiveDecoder(s);
        decodeNext(s, c.playback, 320, 240, 30);
        const Held held = holdFrame(s);
        ASSERT_EQ(held.answer, 1);
        for (int i = 1; i <= 2 * c.ring + 1; ++i) {
            const bool small = i > c.ring;
            decodeNext(s, c.playback, small ? 32 : 320, small ? 24 : 240, static_cast<uint8_t>(30 + 10 * i));
            const Frame next = takeFrame(s.id);
            ASSERT_EQ(next.answer, 1) << "picture " << i << " went to another slot";
            EXPECT_EQ(pixelAt(next, 0).g, 30 + 10 * i);
        }
        EXPECT_TRUE(held.unchanged()) << "held picture written over";
        bridge_stop_live(s.id);
        EXPECT_TRUE(held.unchanged()) << "held picture freed with its stream";
        EXPECT_EQ(bridge_release_frame(held.pixels), 1);
    }
}

// With the ring's slots held, the newest picture nobody took yet is written
// over; with none of them left, pictures go to spare slots, and only with all
// six held are they skipped until one is given back.
TEST_F(Frames, PicturesAreSkippedOnlyWhileEverySlotIsHeld) {
    for (bool playback : {false, true}) {
        SCOPED_TRACE(playback ? "playback" : "live");
        const StartedStream s = playback ? startPlayback() : startLive();
        if (!playback)
            openLiveDecoder(s);
        const int ring = playback ? 6 : 2;
        std::vector<Held> held;
        for (int i = 0; i < ring - 1; ++i) {
            decodeNext(s, playback, 64, 48, static_cast<uint8_t>(20 + i));
            held.push_back(holdFrame(s));
            ASSERT_EQ(held.back().answer, 1);
        }
        decodeNext(s, playback, 64, 48, 100); // into the ring's last slot, not taken
        decodeNext(s, playback, 64, 48, 110); // over it
        held.push_back(holdFrame(s));
        ASSERT_EQ(held.back().answer, 1);
        EXPECT_EQ(held.back().bytes[1], 110) << "the newest picture is the one kept";
        while (held.size() < 6) {
            decodeNext(s, playback, 64, 48, static_cast<uint8_t>(120 + held.size()));
            held.push_back(holdFrame(s));
            ASSERT_EQ(held.back().answer, 1) << "no spare slot for picture " << held.size();
        }

        decodeNext(s, playback, 64, 48, 200);
        EXPECT_EQ(holdFrame(s).answer, 0) << "a picture went into a held slot";
        for (const Held& h : held)
            EXPECT_TRUE(h.unchanged());

        EXPECT_EQ(bridge_release_frame(held.front().pixels), 1);
        decodeNext(s, playback, 64, 48, 210);
        const Frame freed = takeFrame(s.id);
        ASSERT_EQ(freed.answer, 1) << "the slot given back takes pictures again";
        EXPECT_EQ(pixelAt(freed, 0).g, 210);
        for (size_t i = 1; i < held.size(); ++i)
            EXPECT_EQ(bridge_release_frame(held[i].pixels), 1);
        bridge_stop_live(s.id);
    }
}

// Nothing held stays: the last release of a picture whose stream has
// stopped frees it, and a spare slot's picture goes a few pictures after its
// release.
TEST_F(Frames, PicturesGoOnceNobodyHoldsThem) {
#ifndef KALVOR_HEAP_BYTES
    GTEST_SKIP() << "counts the heap with glibc's or a sanitizer's allocator";
#else
    const auto heapBytes = [] { return size_t(KALVOR_HEAP_BYTES()); };
    const StartedStream recorded = startPlayback();
    ASSERT_EQ(decode(recorded, 960, 540, 90), 1);
    const Held last = holdFrame(recorded);
    ASSERT_EQ(last.answer, 1);
    bridge_stop_live(recorded.id);
    const size_t before = heapBytes();
    ASSERT_EQ(bridge_release_frame(last.pixels), 1);
    EXPECT_LE(heapBytes() + size_t(last.size), before) << "the held picture is kept";

    const StartedStream s = startLive();
    openLiveDecoder(s);
    std::vector<Held> held;
    for (int i = 0; i < 3; ++i) { // the ring's two slots and a spare one
        decodeNext(s, false, 1920, 1080, 90);
        held.push_back(holdFrame(s));
        ASSERT_EQ(held.back().answer, 1);
    }
    const size_t three = heapBytes();
    for (const Held& h : held)
        ASSERT_EQ(bridge_release_frame(h.pixels), 1);
    for (int i = 0; i < 3; ++i) {
        decodeNext(s, false, 1920, 1080, 90);
        ASSERT_EQ(takeFrame(s.id).answer, 1);
    }
    const size_t bigPicture = size_t(1920) * 1080 * 4;
    EXPECT_LT(heapBytes() + bigPicture / 2, three) << "the spare slot keeps its picture";
    bridge_stop_live(s.id);
#endif
}
