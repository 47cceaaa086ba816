#pragma once

// Starts a simulator binary as a child process and reads the first line it
// prints (its address or port). The process gets SIGTERM when the object goes.

#include <string>
#include <vector>

class SimProcess {
public:
    SimProcess() = default;
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;
    ~SimProcess();

    // Where the program's standard error goes from the next start() on
    // (appended); by default it shares the test's.
    void setStderrFile(const std::string& path) { _stderrPath = path; }

    // Returns false (with `error()` set) when the program does not start or
    // prints nothing within `timeoutMs`.
    bool start(const std::string& program, const std::vector<std::string>& args, int timeoutMs = 15000);
    // The first line the program printed.
    const std::string& firstLine() const { return _firstLine; }
    const std::string& error() const { return _error; }
    int pid() const { return _pid; }

    // Sends SIGTERM and waits; returns the exit status (-1 when it had to be killed).
    int stop(int timeoutMs = 10000);

private:
    int _pid = -1;
    int _stdout = -1;
    std::string _firstLine;
    std::string _error;
    std::string _stderrPath;
};

// A fresh empty folder under the system's temporary folder.
std::string makeTempDir(const std::string& prefix);
