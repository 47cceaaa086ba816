// Many streams coming and going, vendor threads delivering while the
// caller controls the stream, and a start the caller gave up waiting for.

#include "bridge_test_support.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using namespace bridgetest;
using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

class Cycles : public BridgeTest {};

TEST_F(Cycles, TwoHundredLiveAndPlaybackStreamsComeAndGoClean) {
    const std::vector<uint8_t> block(188, 0x47);
    const std::vector<uint8_t> small = picture(64, 48, 100, 128, 128);
    const std::vector<uint8_t> large = picture(1280, 720, 100, 128, 128);
    const long long logins = mock_get("open_logins"), ports = mock_get("open_ports");
    int64_t lastId = 0;
    for (int cycle = 0; cycle < 200; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        mock_clear_journal();

        const StartedStream live = startLive();
        ASSERT_GE(live.id, 1);
        if (lastId != 0) {
            ASSERT_EQ(live.id, lastId + 1);
        }
        ASSERT_EQ(mock_feed_live(live.handle, vendor::dataTypeStream, block.data(), 188), 1);
        ASSERT_EQ(mock_feed_live(live.handle, vendor::dataTypeStream, block.data(), 188), 1);
        ASSERT_EQ(mock_decode(live.port, 64, 48, small.data(), static_cast<int32_t>(small.size())), 1);
        ASSERT_EQ(takeFrame(live.id).answer, 1);
        ASSERT_EQ(bridge_get_stream_bytes(static_cast<int32_t>(live.id)), 376u);
        if (cycle % 2)
            bridge_stop_live(live.id);
        else
            bridge_stop_live_async(live.id);

        const StartedStream playback = startPlayback();
        ASSERT_EQ(playback.id, live.id + 1);
        lastId = playback.id;
        ASSERT_EQ(mock_feed_playback(playback.handle, vendor::dataTypeStream, block.data(), 188), 1);
        ASSERT_EQ(mock_decode(playback.port, 1280, 720, large.data(), static_cast<int32_t>(large.size())), 1);
        ASSERT_EQ(mock_report_position(playback.handle, 1000, static_cast<uint32_t>(cycle)), 1);
        ASSERT_EQ(bridge_get_playback_pos(static_cast<int32_t>(playback.id)), cycle);
        const Frame frame = takeFrame(playback.id);
        ASSERT_EQ(frame.answer, 1);
        ASSERT_EQ(frame.width, 960);
        ASSERT_EQ(bridge_playback_speed(static_cast<int32_t>(playback.id), 100), 1);
        bridge_stop_playback(playback.id);

        ASSERT_EQ(misuse(), "");
        ASSERT_EQ(mock_get("open_logins"), logins);
        ASSERT_EQ(mock_get("open_ports"), ports);
    }
}

// The recorder library delivers each stream's data on a thread of its own,
// and the play library decodes on yet another; the application polls
// pictures meanwhile. Nothing here may need more than the bridge's own
// synchronisation.
class Concurrency : public BridgeTest {};

TEST_F(Concurrency, LiveStreamsDeliveredOnTheirOwnThreadsWhileThePicturesArePolled) {
    const StartedStream streams[2] = {startLive(1), startLive(2)};
    for (const StartedStream& s : streams)
        openLiveDecoder(s);
    const std::vector<uint8_t> block(188, 0x47);
    const std::vector<uint8_t> yuv = picture(64, 48, 100, 128, 128);
    std::atomic<int> running{2};
    std::vector<std::thread> vendor;
    for (const StartedStream& s : streams)
        vendor.emplace_back([&, s] {
            for (int round = 0; round < 8; ++round) {
                for (int i = 0; i < 25; ++i) {
                    mock_feed_live(s.handle, vendor::dataTypeStream, block.data(), 188);
                    mock_feed_live(s.handle, 2, block.data(), 32); // other data on the same callback
                }
                mock_decode(s.port, 64, 48, yuv.data(), static_cast<int32_t>(yuv.size()));
                std::this_thread::sleep_for(35ms);
            }
            --running;
        });
    int pictures[2] = {0, 0};
    while (running > 0) {
        for (int k = 0; k < 2; ++k) {
            const Frame frame = takeFrame(streams[k].id);
            if (frame.answer == 1) {
                ++pictures[k];
                EXPECT_EQ(frame.pixels.at(1), 100);
            }
        }
        std::this_thread::sleep_for(1ms);
    }
    for (std::thread& t : vendor)
        t.join();
    for (int k = 0; k < 2; ++k) {
        if (takeFrame(streams[k].id).answer == 1)
            ++pictures[k];
        EXPECT_GE(pictures[k], 1);
        EXPECT_EQ(bridge_get_stream_bytes(static_cast<int32_t>(streams[k].id)), 8u * 25u * 188u + 100u);
    }
}

TEST_F(Concurrency, PlaybackControlledWhileTheVendorThreadsDeliver) {
    const StartedStream s = startPlayback();
    const auto id = static_cast<int32_t>(s.id);
    const std::vector<uint8_t> block(188, 0x47);
    const std::vector<uint8_t> yuv = picture(64, 48, 100, 128, 128);
    std::atomic<bool> done{false};
    std::thread network([&] {
        for (uint32_t i = 1; i <= 300; ++i) {
            mock_feed_playback(s.handle, vendor::dataTypeStream, block.data(), 188);
            mock_report_position(s.handle, 300, i);
        }
    });
    std::thread decoder([&] {
        for (int i = 0; i < 60; ++i) {
            mock_decode(s.port, 64, 48, yuv.data(), static_cast<int32_t>(yuv.size()));
            std::this_thread::sleep_for(2ms);
        }
        done = true;
    });
    int pictures = 0;
    for (int32_t speed = 50; !done; speed = speed == 400 ? 50 : speed * 2) {
        EXPECT_EQ(bridge_playback_speed(id, speed), 1);
        EXPECT_EQ(bridge_playback_pause(id, speed == 100), 1);
        EXPECT_GE(bridge_get_playback_pos(id), 0);
        const Frame frame = takeFrame(s.id);
        if (frame.answer == 1) {
            ++pictures;
            EXPECT_EQ(frame.width, 64);
            EXPECT_EQ(frame.pixels.at(1), 100);
        }
    }
    network.join();
    decoder.join();
    EXPECT_EQ(bridge_get_playback_pos(id), 300);
    EXPECT_EQ(bridge_get_stream_bytes(id), 300u * 188u);
    EXPECT_GE(pictures + takeFrame(s.id).answer, 1);
}

// The application's frame timer may ask for a stream's picture after it
// asked for the stream's stop without waiting. The stop frees the picture
// buffers on SdkThread, so a picture handed over then is memory about to be
// freed under the caller; polling in a loop meets that now and then, holding
// SdkThread in the recorder for a moment meets it every time.
TEST_F(Concurrency, NoPictureIsHandedOverOnceAnAsynchronousStopIsAsked) {
    const StartedStream s = startLive();
    openLiveDecoder(s);
    const std::vector<uint8_t> yuv = picture(320, 240, 100, 128, 128);
    ASSERT_EQ(mock_decode(s.port, 320, 240, yuv.data(), static_cast<int32_t>(yuv.size())), 1);
    const int64_t ptz = bridge_ptz_login("10.0.0.9", 37777, "admin", "pw");
    mock_set("ptz_delay_ms", 300);
    std::thread busy([&] { bridge_ptz(ptz, 1, vendor::ptzUp, 4, 0, 0); });
    EXPECT_TRUE(eventually([] { return !callsTo("CLIENT_DHPTZControlEx").empty(); }));

    bridge_stop_live_async(s.id); // queued behind the PTZ command
    uint8_t* pixels = nullptr;
    int32_t width = 0, height = 0, size = 0;
    EXPECT_EQ(bridge_get_frame(static_cast<int32_t>(s.id), &width, &height, &pixels, &size), -1);

    busy.join();
    EXPECT_TRUE(eventually([&] { return callsTo("CLIENT_Logout").size() == 1; }));
    bridge_ptz_logout(ptz);
}

// A start that takes the recorder longer than the caller waits answers 0;
// the stream opened afterwards must not stay open with nobody knowing its id.
class Abandoned : public BridgeTest {};

TEST_F(Abandoned, StartAnsweredAfterTheCallerGaveUpIsUndone) {
    const long long logins = mock_get("open_logins"), realPlays = mock_get("open_realplays");
    const long long ports = mock_get("open_ports");
    mock_set("login_delay_ms", 31000);
    std::vector<std::string> log;
    int64_t answer = -1;
    log = stderrOf([&] {
        answer = bridge_start_live("10.0.0.1", 37777, "admin", "pw", 1, 0);
        EXPECT_TRUE(eventually(
            [&] { return !callsTo("CLIENT_Logout").empty() && mock_get("open_logins") == logins; }));
    });
    EXPECT_EQ(answer, 0);
    const std::string login = std::to_string(mock_get("last_login"));
    const std::string realPlay = std::to_string(mock_get("last_realplay"));
    const std::vector<std::string> calls = journal();
    EXPECT_THAT(calls, Contains("CLIENT_StopRealPlayEx h=" + realPlay));
    EXPECT_THAT(calls, Contains("CLIENT_Logout h=" + login));
    EXPECT_THAT(log, Contains(::testing::StartsWith("[BRIDGE]   abandoned start: stopping id=")));
    EXPECT_EQ(mock_get("open_realplays"), realPlays);
    EXPECT_EQ(mock_get("open_ports"), ports);

    mock_reset();
    EXPECT_GE(startLive().id, 1) << "SdkThread serves requests again";
}

// Unreachable recorders make starts that outlast their callers' patience.
// A start still waiting in the queue when its caller gives up is not run:
// running it would log in and out again for nobody, and hold up every
// request behind it.
TEST_F(Abandoned, StartWhoseCallerGaveUpBeforeItRanIsSkipped) {
    const long long logins = mock_get("open_logins");
    mock_set("login_delay_ms", 32000);
    int64_t answers[3] = {-1, -1, -1};
    std::thread first([&] { answers[0] = bridge_start_live("10.0.0.1", 37777, "admin", "pw", 1, 0); });
    ASSERT_TRUE(eventually([] { return callsTo("CLIENT_LoginEx2").size() == 1; }));
    std::thread queued([&] { answers[1] = bridge_start_live("10.0.0.2", 37777, "admin", "pw", 1, 0); });
    std::thread queuedPlayback([&] {
        answers[2] = bridge_start_playback("10.0.0.3", 37777, "admin", "pw", 1, 2024, 1, 1, 0, 0, 0, 2024, 1,
                                           1, 1, 0, 0);
    });
    first.join();
    queued.join();
    queuedPlayback.join();
    EXPECT_THAT(answers, ::testing::Each(0)) << "every caller gave up";

    mock_set("login_delay_ms", 0);
    EXPECT_GE(startLive().id, 1) << "served after the queued starts";
    EXPECT_THAT(callsTo("CLIENT_LoginEx2"),
                ElementsAre(StartsWith("CLIENT_LoginEx2 10.0.0.1:"), StartsWith("CLIENT_LoginEx2 10.0.0.1:")))
        << "the abandoned starts behind the first were run";
    EXPECT_EQ(mock_get("open_logins"), logins + 1) << "only the last start is open";
}

// Several threads poll one recorded stream while its pictures change size
// all the time, so that every picture needs a new buffer. Whatever a poller
// gets must be one picture: its buffer holds the size it is told, and the
// size is that of the width and height it is told, with that picture's
// pixels. The decoder never gets so far ahead of a poller that the buffer it
// was handed could have been freed (two size changes of its slot).
TEST_F(Concurrency, PolledPictureIsAlwaysOneWholePictureWhileSizesChange) {
    const StartedStream s = startPlayback();
    struct Size {
        int width, height;
        uint8_t y;
    };
    // Four sizes against a ring of six: each slot changes size at every turn.
    // Small pictures keep the copy short next to the moment of the hand-over.
    const Size sizes[] = {{8, 4, 40}, {24, 16, 90}, {16, 8, 140}, {40, 24, 190}};
    std::vector<std::vector<uint8_t>> yuv;
    for (const Size& size : sizes)
        yuv.push_back(picture(size.width, size.height, size.y, 128, 128));

    constexpr int ring = 6;
    constexpr int pictures = 10000;
    constexpr int pollerCount = 3;
    constexpr uint64_t idle = ~uint64_t{0};
    std::atomic<uint64_t> decoded{0};
    std::atomic<uint64_t> busySince[pollerCount];
    for (auto& b : busySince)
        b = idle;
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0}, delivered{0};
    std::mutex firstWrongMutex;
    std::string firstWrong; // firstWrongMutex

    auto poll = [&](int p) {
        std::vector<uint8_t> copy;
        while (!done) {
            busySince[p] = decoded.load();
            uint8_t* pixels = nullptr;
            int32_t width = 0, height = 0, size = 0;
            if (bridge_get_frame(static_cast<int32_t>(s.id), &width, &height, &pixels, &size) == 1) {
                ++delivered;
                const Size* known = nullptr;
                for (const Size& candidate : sizes)
                    if (candidate.width == width && candidate.height == height)
                        known = &candidate;
                bool whole = known && pixels && size == width * height * 4 &&
                             allocationSize(pixels) >= static_cast<size_t>(size);
                if (whole) {
                    copy.assign(pixels, pixels + size);
                    whole = copy[1] == known->y && copy[copy.size() - 3] == known->y;
                }
                if (!whole && wrong++ == 0) {
                    std::lock_guard lock(firstWrongMutex);
                    firstWrong = std::to_string(width) + "x" + std::to_string(height) + " size " +
                                 std::to_string(size);
                }
            }
            busySince[p] = idle;
        }
    };
    auto farthestAhead = [&](uint64_t next) {
        uint64_t ahead = 0;
        for (const auto& b : busySince)
            if (const uint64_t since = b.load(); since != idle && next > since)
                ahead = std::max(ahead, next - since);
        return ahead;
    };

    std::vector<std::thread> pollers;
    for (int p = 0; p < pollerCount; ++p)
        pollers.emplace_back(poll, p);
    for (int j = 0; j < pictures; ++j) {
        while (farthestAhead(static_cast<uint64_t>(j)) > 2 * ring - 2)
            std::this_thread::yield();
        const Size& size = sizes[j % 4];
        const std::vector<uint8_t>& data = yuv[static_cast<size_t>(j % 4)];
        if (mock_decode(s.port, size.width, size.height, data.data(), static_cast<int32_t>(data.size())) !=
            1) {
            ADD_FAILURE() << "picture " << j << " not decoded";
            break;
        }
        decoded = static_cast<uint64_t>(j + 1);
    }
    done = true;
    for (std::thread& t : pollers)
        t.join();
    EXPECT_EQ(wrong, 0) << "first mixed picture: " << firstWrong;
    EXPECT_GT(delivered, 0);
}

// Pollers that keep what they take: while sizes change all the time and the
// decoder runs free, a held picture is one whole picture when taken and still
// the same when given back, whatever was decoded meanwhile.
TEST_F(Concurrency, HeldPicturesStayWholeUntilGivenBackWhileSizesChange) {
    const StartedStream s = startPlayback();
    struct Size {
        int width, height;
    };
    // Each picture a grey of its own, so that one written over a held one
    // shows. Two turns of the ring in one size, then the next size: slots are
    // written again in place as well as given new buffers.
    const Size sizes[] = {{8, 4}, {24, 16}, {16, 8}, {40, 24}};
    const auto grey = [](int j) { return static_cast<uint8_t>(20 + j % 200); };

    constexpr int pollerCount = 3;
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0}, held{0};
    auto poll = [&] {
        std::vector<uint8_t> taken;
        while (!done) {
            uint8_t* pixels = nullptr;
            int32_t width = 0, height = 0, size = 0;
            if (bridge_hold_frame(static_cast<int32_t>(s.id), &width, &height, &pixels, &size) != 1)
                continue;
            ++held;
            const bool whole =
                std::any_of(std::begin(sizes), std::end(sizes),
                            [&](const Size& c) { return c.width == width && c.height == height; }) &&
                size == width * height * 4 && pixels[1] == pixels[size - 3];
            taken.assign(pixels, pixels + size);
            std::this_thread::sleep_for(200us); // the decoder moves on meanwhile
            if (!whole || !std::equal(taken.begin(), taken.end(), pixels))
                ++wrong;
            if (bridge_release_frame(pixels) != 1)
                ++wrong;
        }
    };
    std::vector<std::thread> pollers;
    for (int p = 0; p < pollerCount; ++p)
        pollers.emplace_back(poll);
    for (int j = 0; j < 10000; ++j) {
        const Size& size = sizes[j / 12 % 4];
        const std::vector<uint8_t> data = picture(size.width, size.height, grey(j), 128, 128);
        if (mock_decode(s.port, size.width, size.height, data.data(), static_cast<int32_t>(data.size())) !=
            1) {
            ADD_FAILURE() << "picture " << j << " not decoded";
            break;
        }
    }
    done = true;
    for (std::thread& t : pollers)
        t.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(held, 0);
}

// SdkThread sleeps while it has nothing to do; a request posted then wakes it
// at once instead of waiting for the sleep's limit to run out.
TEST_F(Concurrency, RequestsToAnIdleWorkerAreServedAtOnce) {
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(150ms); // long enough for the worker to be asleep
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_EQ(bridge_playback_speed(4242, 200), 0); // answered by SdkThread: no such stream
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 300ms) << "request " << i;
    }
}
