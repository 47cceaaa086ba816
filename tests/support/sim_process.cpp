/*
 * Runs one child program with its standard output on a pipe, and uses the first line as the sign
 * that it is ready. `start()` forks and then reads that pipe until a newline, end of output or the
 * deadline. `stop()` ends the child, collects its status and resets the pid and descriptor. A
 * child that missed the deadline keeps running until `stop()` or the destructor.
 */
#include "sim_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

SimProcess::~SimProcess() {
    stop();
}

// Call `stop()` before starting again, because `_pid` and `_stdout` are overwritten.
bool SimProcess::start(const std::string& program, const std::vector<std::string>& args, int timeoutMs) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        _error = std::strerror(errno);
        return false;
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the arguments by this null entry.
    argv.push_back(nullptr);

    _pid = fork();
    if (_pid == 0) {
        // A test that crashes must not leave its simulator behind holding the
        // test runner's output pipe open.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        dup2(pipeFds[1], STDOUT_FILENO);
        if (!_stderrPath.empty()) {
            // The descriptor itself closes on exec, while the copy dup2 makes stays open for the
            // program. If the file cannot be opened, standard error remains the test's.
            const int err = open(_stderrPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            if (err >= 0)
                dup2(err, STDERR_FILENO);
        }
        close(pipeFds[0]);
        close(pipeFds[1]);
        execv(program.c_str(), argv.data());
        // Reached only when execv fails. `_exit` skips the exit handlers and buffered output
        // copied from the test; the parent then sees the pipe end without a line.
        _exit(127);
    }
    // While the parent held this end, a child's exit would never show as end of output, and the
    // loop below would run to its deadline.
    close(pipeFds[1]);
    _stdout = pipeFds[0];
    if (_pid < 0) {
        _error = std::strerror(errno);
        return false;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string line;
    char c;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{_stdout, POLLIN, 0};
        // Short waits let the deadline be checked about every 100 ms; a timeout or an interrupted
        // poll just goes round again.
        if (poll(&p, 1, 100) <= 0)
            continue;
        // One byte at a time, so output after the first newline stays in the pipe.
        const ssize_t n = read(_stdout, &c, 1);
        if (n <= 0) {
            _error = program + " exited before printing its address";
            return false;
        }
        if (c == '\n') {
            _firstLine = line;
            return true;
        }
        line += c;
    }
    _error = program + " printed no first line in time";
    return false;
}

int SimProcess::stop(int timeoutMs) {
    if (_pid <= 0)
        return -1;
    kill(_pid, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int result = -1;
    while (std::chrono::steady_clock::now() < deadline) {
        const pid_t done = waitpid(_pid, &status, WNOHANG);
        if (done == _pid) {
            // Only a normal exit has a status; a child ended by a signal, SIGTERM included, gives
            // -1.
            result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The second waitpid tells two cases of -1 apart: 0 means the child still runs and needs
    // SIGKILL, while a child already collected gives an error, so its old pid is not signalled.
    if (result == -1 && waitpid(_pid, &status, WNOHANG) == 0) {
        kill(_pid, SIGKILL);
        waitpid(_pid, &status, 0);
    }
    if (_stdout >= 0)
        close(_stdout);
    _stdout = -1;
    _pid = -1;
    return result;
}

std::string makeTempDir(const std::string& prefix) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    // mkdtemp replaces the X's in place and so needs a writable, NUL-terminated copy. With TMPDIR
    // unset or empty, prefix "a" gives "/tmp/a-" plus six characters; failure gives an empty
    // string.
    buffer.push_back('\0');
    return mkdtemp(buffer.data()) ? std::string(buffer.data()) : std::string();
}
