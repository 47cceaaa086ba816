// Who is at the other end of a named pipe: both ends of one this process
// holds run as the current user; what is not a connected pipe has no peer.

#include "platform/pipe_peer_win.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

struct Pipe {
    HANDLE server = INVALID_HANDLE_VALUE;
    HANDLE client = INVALID_HANDLE_VALUE;
    explicit Pipe(const std::wstring& name) {
        server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 512, 512,
                                  0, nullptr);
        client =
            CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    ~Pipe() {
        if (client != INVALID_HANDLE_VALUE)
            CloseHandle(client);
        if (server != INVALID_HANDLE_VALUE)
            CloseHandle(server);
    }
};

} // namespace

TEST(PipePeer, BothEndsOfOurOwnPipeRunAsTheCurrentUser) {
    const std::wstring sid = currentUserSid();
    EXPECT_EQ(sid.rfind(L"S-1-", 0), 0u) << "not a security identifier";
    const Pipe pipe(L"\\\\.\\pipe\\kalvor-pipe-peer-test-" + std::to_wstring(GetCurrentProcessId()));
    ASSERT_NE(pipe.server, INVALID_HANDLE_VALUE);
    ASSERT_NE(pipe.client, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(pipePeerRunsAsCurrentUser(pipe.server, false)) << "the client seen from the server";
    EXPECT_TRUE(pipePeerRunsAsCurrentUser(pipe.client, true)) << "the server seen from the client";
}

TEST(PipePeer, WhatIsNotAPipeHasNoPeer) {
    EXPECT_FALSE(pipePeerRunsAsCurrentUser(nullptr, true));
    EXPECT_FALSE(pipePeerRunsAsCurrentUser(INVALID_HANDLE_VALUE, false));
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    EXPECT_FALSE(pipePeerRunsAsCurrentUser(event, true));
    CloseHandle(event);
}
