// What the bridge's tests ask of the operating system, on Windows.

#include "bridge_test_support.h"

#include <fstream>
#include <malloc.h>
#include <sstream>

// windows.h first: tlhelp32.h uses its types.
#include <windows.h>

#include <tlhelp32.h>

namespace bridgetest {

// Answers questions about the running test process through module handles, a thread snapshot and
// the C runtime's heap, and runs another program as a child with its output captured in a
// temporary file. The library checks look for files beside the test executable. The functions
// share no state and can be called in any order.
std::string executableFolder() {
    char buffer[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    const std::string path(buffer, n);
    return path.substr(0, path.find_last_of("\\/"));
}

bool vendorExports(const std::string& function) {
    // GetModuleHandle: only the copies the bridge already loaded, never a new one.
    for (const char* name : vendorLibraryFiles) {
        // This handle carries no reference of its own, so there is nothing to free afterwards.
        const HMODULE library = GetModuleHandleA((executableFolder() + "\\" + name).c_str());
        if (library && GetProcAddress(library, function.c_str()))
            return true;
    }
    return false;
}

bool loadedFromHere(const std::string& fileName) {
    return GetModuleHandleA((executableFolder() + "\\" + fileName).c_str()) != nullptr;
}

int threadsNamed(const std::string& name) {
    using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    // Looked up at run time because older Windows versions lack this function; there, the count is
    // 0.
    const auto getDescription = reinterpret_cast<GetDescription>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    if (!getDescription)
        return 0;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    int count = 0;
    THREADENTRY32 entry = {};
    // Thread32First fails unless the structure's size is filled in beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        // A thread snapshot covers the whole system whatever process id it is given, so other
        // processes' threads are dropped here.
        if (entry.th32OwnerProcessID != GetCurrentProcessId())
            continue;
        const HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID);
        if (!thread)
            continue;
        PWSTR description = nullptr;
        if (SUCCEEDED(getDescription(thread, &description)) && description) {
            char narrow[256] = {};
            WideCharToMultiByte(CP_UTF8, 0, description, -1, narrow, sizeof narrow, nullptr, nullptr);
            count += name == narrow;
            // The system allocates the description for each call, and the caller has to free it.
            LocalFree(description);
        }
        CloseHandle(thread);
    }
    CloseHandle(snapshot);
    return count;
}

size_t allocationSize(const void* block) {
    return _msize(const_cast<void*>(block));
}

ChildRun runChild(const std::string& program, int seconds) {
    ChildRun run;
    char folder[MAX_PATH] = {}, output[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, folder);
    // Passing 0 makes the call pick a unique name and create the file, so both ways out below
    // delete it.
    GetTempFileNameA(folder, "brc", 0, output);
    // The child can write to the log only if this handle is inheritable and CreateProcessA is also
    // told to pass handles on.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    const HANDLE log = CreateFileA(output, GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdError = log;
    startup.hStdOutput = log;
    PROCESS_INFORMATION process = {};
    // The quotes keep a path with spaces together as one program name; callers pass the name
    // without its extension.
    std::string commandLine = "\"" + program + ".exe\"";
    const BOOL started = CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &process);
    CloseHandle(log);
    if (!started) {
        run.howItEnded = "not started: " + program;
        DeleteFileA(output);
        return run;
    }
    // The wait is in milliseconds: 5 seconds become 5000.
    run.ended = WaitForSingleObject(process.hProcess, DWORD(seconds) * 1000) == WAIT_OBJECT_0;
    if (!run.ended) {
        TerminateProcess(process.hProcess, 9);
        // Termination is only requested by the call above, so this waits until the process is
        // really gone. Its exit code is then 9, which looks like a normal one; run.ended tells the
        // two apart.
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // An unhandled exception ends a process with its exception code.
    run.exitedNormally = run.ended && code < 0xC0000000u;
    // An access violation, 0xC0000005, turns negative here (-1073741819), while the text below
    // shows it unsigned as 3221225477.
    run.exitCode = int(code);
    run.howItEnded = "exit code " + std::to_string(code);
    std::stringstream text;
    text << std::ifstream(output).rdbuf();
    DeleteFileA(output);
    run.log = text.str();
    return run;
}

} // namespace bridgetest
