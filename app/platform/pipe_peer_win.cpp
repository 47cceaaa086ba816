#include "pipe_peer_win.h"

#include <windows.h>

#include <sddl.h>

#include <memory>
#include <vector>

namespace {

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The TOKEN_USER of a process's token; empty when it cannot be read.
std::vector<unsigned char> tokenUser(HANDLE process) {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &raw))
        return {};
    const Handle token(raw);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    if (size == 0 || !GetTokenInformation(token.get(), TokenUser, user.data(), size, &size))
        return {};
    return user;
}

PSID sidOf(std::vector<unsigned char>& user) {
    return reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
}

} // namespace

std::wstring currentUserSid() {
    std::vector<unsigned char> user = tokenUser(GetCurrentProcess());
    if (user.empty())
        return {};
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sidOf(user), &text))
        return {};
    std::wstring sid(text);
    LocalFree(text);
    return sid;
}

bool pipePeerRunsAsCurrentUser(void* pipe, bool peerIsServer) {
    ULONG pid = 0;
    const BOOL known =
        peerIsServer ? GetNamedPipeServerProcessId(pipe, &pid) : GetNamedPipeClientProcessId(pipe, &pid);
    if (!known || pid == 0)
        return false;
    const Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process)
        return false;
    std::vector<unsigned char> peer = tokenUser(process.get());
    std::vector<unsigned char> own = tokenUser(GetCurrentProcess());
    return !peer.empty() && !own.empty() && EqualSid(sidOf(peer), sidOf(own));
}
