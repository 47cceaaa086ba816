// A vendor library may create a hidden window on the thread that initialises
// it (SdkThread) and rely on messages posted to it: the bridge's worker must
// hand them on while it waits for and carries out requests.

#include "bridge_test_support.h"

#include <windows.h>

using namespace bridgetest;

namespace {

constexpr UINT hiddenWindowMessage = WM_APP + 1;

class ForeignMessages : public BridgeTest {};

} // namespace

TEST_F(ForeignMessages, HiddenWindowOnSdkThreadReceivesWhatIsPostedToIt) {
    const auto window = reinterpret_cast<HWND>(mock_get("hidden_window"));
    ASSERT_NE(window, nullptr) << "CLIENT_Init made no window";

    // While the worker is idle, and asleep: each wakes it at once, not when
    // its sleep would have ended anyway.
    for (int i = 0; i < 5; ++i) {
        Sleep(150);
        const DWORD posted = GetTickCount();
        ASSERT_TRUE(PostMessageW(window, hiddenWindowMessage, WPARAM(i), 0));
        EXPECT_TRUE(eventually([i] { return mock_get("hidden_window_messages") == i + 1; }));
        EXPECT_LT(GetTickCount() - posted, 300u) << "message " << i;
    }

    // While it carries out requests and pictures are polled.
    const StartedStream s = startLive();
    openLiveDecoder(s);
    const std::vector<uint8_t> yuv = picture(64, 48, 100, 128, 128);
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(PostMessageW(window, hiddenWindowMessage, WPARAM(i), 0));
        ASSERT_EQ(mock_decode(s.port, 64, 48, yuv.data(), static_cast<int32_t>(yuv.size())), 1);
        takeFrame(s.id);
        EXPECT_EQ(bridge_playback_speed(4242, 200), 0); // a request that goes through SdkThread
    }
    EXPECT_TRUE(eventually([] { return mock_get("hidden_window_messages") == 10; }));
    EXPECT_EQ(mock_get("hidden_window_wrong_thread"), 0) << "a message was handled away from SdkThread";
}
