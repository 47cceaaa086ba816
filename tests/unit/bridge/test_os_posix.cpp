// What the bridge's tests ask of the operating system, on Linux.

#include "bridge_test_support.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fstream>
#include <limits.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace bridgetest {

// Answers questions about the running test process from /proc, the dynamic loader and the heap,
// and runs another program as a child while capturing its stderr. The library checks look for
// files beside the test executable, whose folder is worked out afresh on each call. The functions
// share no state and can be called in any order.
std::string executableFolder() {
    char buffer[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    std::string path(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    return path.substr(0, path.rfind('/'));
}

bool vendorExports(const std::string& function) {
    // RTLD_NOLOAD: only the copies the bridge already loaded, never a new one.
    for (const char* name : vendorLibraryFiles) {
        const std::string path = executableFolder() + "/" + name;
        // A hit adds a reference to the library, which the dlclose below gives back, so the check
        // leaves the library loaded as it was.
        void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (!library)
            continue;
        const bool found = dlsym(library, function.c_str()) != nullptr;
        dlclose(library);
        if (found)
            return true;
    }
    return false;
}

bool loadedFromHere(const std::string& fileName) {
    std::ifstream maps("/proc/self/maps");
    const std::string path = executableFolder() + "/" + fileName;
    // A mapped file's path ends its line, so the end is compared; the size test comes first
    // because the subtraction would wrap on shorter lines.
    for (std::string line; std::getline(maps, line);)
        if (line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0)
            return true;
    return false;
}

int threadsNamed(const std::string& name) {
    int count = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return 0;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        // A thread may exit after it was listed; its file then yields no line and it isn't
        // counted. Linux keeps at most 15 characters of a thread name, so a longer name never
        // matches.
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string line;
        if (std::getline(comm, line) && line == name)
            ++count;
    }
    closedir(tasks);
    return count;
}

size_t allocationSize(const void* block) {
    return malloc_usable_size(const_cast<void*>(block));
}

ChildRun runChild(const std::string& program, int seconds) {
    ChildRun run;
    char output[] = "/tmp/bridge_child.XXXXXX";
    const int fd = mkstemp(output);
    if (fd < 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, STDERR_FILENO);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fd);
    if (spawned != 0) {
        run.howItEnded = "not started: " + program;
        unlink(output);
        return run;
    }
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child runs and its pid once it has been reaped, so
    // a child that ended in time must not be waited for again.
    run.ended = eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, seconds);
    if (!run.ended) {
        kill(pid, SIGKILL);
        // Reaps the killed child and fills in status, giving exit code -1 and "ended by signal 9".
        waitpid(pid, &status, 0);
    }
    run.exitedNormally = WIFEXITED(status);
    run.exitCode = run.exitedNormally ? WEXITSTATUS(status) : -1;
    run.howItEnded = WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status)) : "exited";
    std::stringstream text;
    text << std::ifstream(output).rdbuf();
    unlink(output);
    run.log = text.str();
    return run;
}

} // namespace bridgetest
