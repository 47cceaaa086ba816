#pragma once

// The thin operating-system layer under the bridge: library loading from the
// executable's folder, a worker thread with a message queue it waits on, manual-reset
// events, a millisecond tick and debugger output. Win32 and POSIX each have one
// implementation with the same semantics.

#include <cstdint>
#include <string>
#include <vector>

namespace os {

// Loads `fileName` from the folder of the running executable; null when it fails.
void* loadLibrary(const char* fileName);
void* findSymbol(void* library, const char* name);
// The folder of the running executable, without a trailing separator.
std::string executableFolder();
// Makes `folder` the place where libraries loaded by other libraries are found
// too (Windows' DLL search folder; POSIX loads by full path and needs nothing).
void setLibrarySearchFolder(const std::string& folder);

using ThreadId = uint32_t;
using ThreadEntry = uint32_t (*)();

class Thread;
// Starts a thread running `entry`; null when it cannot be created.
Thread* createThread(ThreadEntry entry, const char* name, ThreadId* id);
// Waits at most `ms` for the thread to end; true when it has ended.
bool waitThread(Thread* thread, uint32_t ms);
constexpr uint32_t stillActive = 259;
// The thread's exit code, or stillActive while it runs.
uint32_t threadExitCode(Thread* thread);
// Releases the handle; a running thread goes on by itself.
void closeThread(Thread* thread);

struct Message {
    uint32_t id = 0;
    uintptr_t wParam = 0;
    uintptr_t lParam = 0;
    // The platform's message as it came out of the queue (on Windows a MSG with
    // its window, time and cursor position), so that dispatchForeign can hand
    // a vendor library's window message on untouched.
    alignas(void*) unsigned char native[64] = {};
};
constexpr uint32_t quitMessage = 18; // also ends the worker loop

// Gives the calling thread its message queue (before that, posts to it fail).
void createMessageQueue();
// False when the target thread has no queue (not started, or ended).
bool postThreadMessage(ThreadId thread, uint32_t id, uintptr_t wParam, uintptr_t lParam);
// Takes the next message of the calling thread's queue; false when it is empty.
bool peekMessage(Message& message);
// Sleeps until the calling thread's queue holds a message (returning at once
// when it does already), or at most `ms`. On Windows any input counts,
// window messages of the thread's windows included.
void waitMessage(uint32_t ms);
// Messages that are not the bridge's own (window messages on Windows).
void dispatchForeign(const Message& message);
// Closes the calling thread's queue and hands back what it still holds. Every
// post that succeeded is either taken by peekMessage before or handed back
// here; posts after it fail.
std::vector<Message> closeMessageQueue();

class Event;
// Manual-reset, initially not signalled. Counted: whoever releases last frees it.
Event* createEvent();
void setEvent(Event* event);
// True when signalled within `ms`.
bool waitEvent(Event* event, uint32_t ms);
void retainEvent(Event* event);
void releaseEvent(Event* event);

uint32_t tickMs();
void sleepMs(uint32_t ms);
void debugOutput(const char* text);
ThreadId currentThreadId();

} // namespace os
