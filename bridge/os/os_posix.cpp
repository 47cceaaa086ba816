#include "os.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <dlfcn.h>
#include <limits.h>
#include <map>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace os {

void* loadLibrary(const char* fileName) {
    const std::string path = executableFolder() + "/" + fileName;
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* findSymbol(void* library, const char* name) {
    return library ? dlsym(library, name) : nullptr;
}

std::string executableFolder() {
    char buffer[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return ".";
    std::string path(buffer, static_cast<size_t>(n));
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

void setLibrarySearchFolder(const std::string&) {}

// ---- threads ----

class Thread {
public:
    std::thread thread; // the handle's owner: joined by waitThread, or detached by closeThread
    std::atomic<uint32_t> exitCode{stillActive};
    std::mutex mutex;
    std::condition_variable ended; // guarded by mutex
    std::atomic<int> refs{2};      // the handle and the running thread
};

namespace {
std::atomic<ThreadId> nextThreadId{1};
thread_local ThreadId threadId = 0;

void releaseThread(Thread* t) {
    if (--t->refs == 0)
        delete t;
}
} // namespace

ThreadId currentThreadId() {
    if (threadId == 0)
        threadId = nextThreadId++;
    return threadId;
}

Thread* createThread(ThreadEntry entry, const char* name, ThreadId* id) {
    auto* t = new Thread;
    std::atomic<ThreadId> started{0};
    try {
        t->thread = std::thread([t, entry, name = std::string(name), &started] {
            pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
            started = currentThreadId();
            started.notify_all();
            const uint32_t code = entry();
            {
                std::lock_guard lock(t->mutex);
                t->exitCode = code;
            }
            t->ended.notify_all();
            releaseThread(t);
        });
    } catch (...) {
        delete t;
        return nullptr;
    }
    started.wait(0);
    if (id)
        *id = started;
    return t;
}

bool waitThread(Thread* thread, uint32_t ms) {
    if (!thread)
        return true;
    {
        std::unique_lock lock(thread->mutex);
        if (!thread->ended.wait_for(lock, std::chrono::milliseconds(ms),
                                    [thread] { return thread->exitCode != stillActive; }))
            return false;
    }
    // The entry has returned; the join waits for the rest of the thread's end
    // (its thread-local storage freed), so that nothing of it still runs when
    // the caller goes on, possibly out of the process.
    if (thread->thread.joinable())
        thread->thread.join();
    return true;
}

uint32_t threadExitCode(Thread* thread) {
    return thread ? thread->exitCode.load() : 0;
}

void closeThread(Thread* thread) {
    if (!thread)
        return;
    if (thread->thread.joinable())
        thread->thread.detach();
    releaseThread(thread);
}

// ---- message queues ----

namespace {
struct Queue {
    std::mutex mutex;
    std::condition_variable posted; // mutex: wakes the owner in waitMessage
    std::deque<Message> messages;   // guarded by mutex
    bool closed = false;            // guarded by mutex
};

// Every thread's queue. Never destroyed: a host may exit without ending the
// bridge, and its worker goes on polling while the static objects are torn down.
struct Queues {
    std::mutex mutex;
    std::map<ThreadId, std::shared_ptr<Queue>> byThread; // guarded by mutex
};

Queues& queues() {
    static Queues* instance = new Queues;
    return *instance;
}

std::shared_ptr<Queue> queueOf(ThreadId id) {
    Queues& q = queues();
    std::lock_guard lock(q.mutex);
    auto it = q.byThread.find(id);
    return it == q.byThread.end() ? nullptr : it->second;
}
} // namespace

void createMessageQueue() {
    Queues& q = queues();
    std::lock_guard lock(q.mutex);
    q.byThread.try_emplace(currentThreadId(), std::make_shared<Queue>());
}

std::vector<Message> closeMessageQueue() {
    std::shared_ptr<Queue> queue;
    {
        Queues& q = queues();
        std::lock_guard lock(q.mutex);
        auto it = q.byThread.find(currentThreadId());
        if (it == q.byThread.end())
            return {};
        queue = std::move(it->second);
        q.byThread.erase(it);
    }
    // A poster that found the queue before it left the table pushes under
    // this lock, so it either lands in what is handed back or sees closed.
    std::lock_guard lock(queue->mutex);
    queue->closed = true;
    std::vector<Message> left(queue->messages.begin(), queue->messages.end());
    queue->messages.clear();
    return left;
}

bool postThreadMessage(ThreadId thread, uint32_t id, uintptr_t wParam, uintptr_t lParam) {
    auto queue = queueOf(thread);
    if (!queue)
        return false;
    std::lock_guard lock(queue->mutex);
    if (queue->closed)
        return false;
    Message message;
    message.id = id;
    message.wParam = wParam;
    message.lParam = lParam;
    queue->messages.push_back(message);
    queue->posted.notify_one();
    return true;
}

bool peekMessage(Message& message) {
    auto queue = queueOf(currentThreadId());
    if (!queue)
        return false;
    std::lock_guard lock(queue->mutex);
    if (queue->messages.empty())
        return false;
    message = queue->messages.front();
    queue->messages.pop_front();
    return true;
}

void waitMessage(uint32_t ms) {
    auto queue = queueOf(currentThreadId());
    if (!queue)
        return;
    std::unique_lock lock(queue->mutex);
    queue->posted.wait_for(lock, std::chrono::milliseconds(ms),
                           [&] { return !queue->messages.empty() || queue->closed; });
}

void dispatchForeign(const Message&) {}

// ---- events ----

class Event {
public:
    std::mutex mutex;
    std::condition_variable signalled; // guarded by mutex
    bool set = false;                  // guarded by mutex
    std::atomic<int> refs{1};
};

Event* createEvent() {
    return new Event;
}

void setEvent(Event* event) {
    {
        std::lock_guard lock(event->mutex);
        event->set = true;
    }
    event->signalled.notify_all();
}

bool waitEvent(Event* event, uint32_t ms) {
    std::unique_lock lock(event->mutex);
    return event->signalled.wait_for(lock, std::chrono::milliseconds(ms), [event] { return event->set; });
}

void retainEvent(Event* event) {
    ++event->refs;
}

void releaseEvent(Event* event) {
    if (event && --event->refs == 0)
        delete event;
}

// ---- time and output ----

uint32_t tickMs() {
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void sleepMs(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void debugOutput(const char*) {
    // No debugger channel on POSIX: standard error carries the log.
}

} // namespace os
