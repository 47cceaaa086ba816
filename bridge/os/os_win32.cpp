#include "os.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>

namespace os {

void* loadLibrary(const char* fileName) {
    // The search folder was set to the executable's folder by the caller.
    return reinterpret_cast<void*>(LoadLibraryA(fileName));
}

void* findSymbol(void* library, const char* name) {
    return library ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name)) : nullptr;
}

std::string executableFolder() {
    char buffer[260] = {};
    const DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
    std::string path(buffer, n);
    const auto slash = path.rfind('\\');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

void setLibrarySearchFolder(const std::string& folder) {
    SetDllDirectoryA(folder.c_str());
}

class Thread {
public:
    HANDLE handle = nullptr;
};

namespace {
struct Start {
    ThreadEntry entry;
};

DWORD WINAPI threadMain(LPVOID parameter) {
    const ThreadEntry entry = static_cast<Start*>(parameter)->entry;
    delete static_cast<Start*>(parameter);
    return entry();
}
} // namespace

Thread* createThread(ThreadEntry entry, const char* name, ThreadId* id) {
    DWORD tid = 0;
    auto* start = new Start{entry};
    HANDLE handle = CreateThread(nullptr, 0, threadMain, start, 0, &tid);
    if (!handle) {
        delete start;
        return nullptr;
    }
    // Thread names exist from Windows 10 on: look the function up instead of
    // requiring it.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    if (auto setDescription = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")))) {
        wchar_t wide[64] = {};
        MultiByteToWideChar(CP_UTF8, 0, name, -1, wide, 63);
        setDescription(handle, wide);
    }
    if (id)
        *id = tid;
    auto* t = new Thread;
    t->handle = handle;
    return t;
}

bool waitThread(Thread* thread, uint32_t ms) {
    return !thread || WaitForSingleObject(thread->handle, ms) == WAIT_OBJECT_0;
}

uint32_t threadExitCode(Thread* thread) {
    DWORD code = 0;
    if (thread && GetExitCodeThread(thread->handle, &code))
        return code;
    return 0;
}

void closeThread(Thread* thread) {
    if (!thread)
        return;
    CloseHandle(thread->handle);
    delete thread;
}

static_assert(sizeof(MSG) <= sizeof(Message::native));

namespace {
// Threads whose queue was closed. Windows keeps accepting posts until the
// thread has ended; a post that lands after the last look into the queue
// would never be answered, so it is refused here instead. Never destroyed: a
// host may exit without ending the bridge while its worker still runs.
struct ClosedQueues {
    std::mutex mutex;
    std::set<DWORD> threads; // guarded by mutex
};

ClosedQueues& closedQueues() {
    static ClosedQueues* instance = new ClosedQueues;
    return *instance;
}
} // namespace

void createMessageQueue() {
    {
        ClosedQueues& closed = closedQueues();
        std::lock_guard lock(closed.mutex);
        // Thread identifiers are reused once a thread has ended.
        closed.threads.erase(GetCurrentThreadId());
    }
    MSG msg;
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
}

bool postThreadMessage(ThreadId thread, uint32_t id, uintptr_t wParam, uintptr_t lParam) {
    ClosedQueues& closed = closedQueues();
    std::lock_guard lock(closed.mutex);
    if (closed.threads.count(thread))
        return false;
    return PostThreadMessageW(thread, id, static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam)) != 0;
}

bool peekMessage(Message& message) {
    MSG msg;
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        return false;
    message.id = msg.message;
    message.wParam = msg.wParam;
    message.lParam = static_cast<uintptr_t>(msg.lParam);
    std::memcpy(message.native, &msg, sizeof msg);
    return true;
}

void waitMessage(uint32_t ms) {
    // MWMO_INPUTAVAILABLE: input already in the queue (even seen by an earlier
    // peek) ends the wait at once, so nothing waits behind the sleep.
    MsgWaitForMultipleObjectsEx(0, nullptr, ms, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
}

std::vector<Message> closeMessageQueue() {
    {
        ClosedQueues& closed = closedQueues();
        std::lock_guard lock(closed.mutex);
        closed.threads.insert(GetCurrentThreadId());
    }
    // Posts are refused from here on, and PostThreadMessageW has queued a
    // message by the time it returns: what is left is all there is.
    std::vector<Message> left;
    for (Message m; peekMessage(m);)
        left.push_back(m);
    return left;
}

void dispatchForeign(const Message& message) {
    MSG msg;
    std::memcpy(&msg, message.native, sizeof msg);
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
}

class Event {
public:
    HANDLE handle = nullptr;
    std::atomic<int> refs{1};
};

Event* createEvent() {
    auto* e = new Event;
    e->handle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return e;
}

void setEvent(Event* event) {
    SetEvent(event->handle);
}

bool waitEvent(Event* event, uint32_t ms) {
    return WaitForSingleObject(event->handle, ms) == WAIT_OBJECT_0;
}

void retainEvent(Event* event) {
    ++event->refs;
}

void releaseEvent(Event* event) {
    if (event && --event->refs == 0) {
        CloseHandle(event->handle);
        delete event;
    }
}

uint32_t tickMs() {
    return GetTickCount();
}

void sleepMs(uint32_t ms) {
    Sleep(ms);
}

void debugOutput(const char* text) {
    OutputDebugStringA(text);
    OutputDebugStringA("\n");
}

ThreadId currentThreadId() {
    return GetCurrentThreadId();
}

} // namespace os
