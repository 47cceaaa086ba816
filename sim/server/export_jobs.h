#pragma once

#include "scene.h"
#include "seed.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace vodsim {

struct ExportRequest {
    int64_t userId = 0;
    Camera camera;
    scene::CivilTime start;
    int64_t durationMs = 0;
};

struct ExportStatus {
    std::string status; // "queued", "processing", "done", "error"
    int progress = 0;
    std::string message;
    std::string filename;
};

// Renders exports one after another on a worker thread into <dataDir>/exports.
class ExportJobs {
public:
    explicit ExportJobs(std::string dataDir);
    ~ExportJobs();

    // Returns the new export's id and its file name.
    std::pair<std::string, std::string> start(ExportRequest request);
    // None when the id is unknown or belongs to another user.
    std::optional<ExportStatus> status(const std::string& id, int64_t userId);
    // The finished file's path and name; none unless the export is done and the user's.
    std::optional<std::pair<std::string, std::string>> file(const std::string& id, int64_t userId);

    // Exports started after this end in "error" (to test the client's failure path).
    void setFailNew(bool fail) { _failNew = fail; }
    void reset();

    // Picture rate of an export: short ranges play smoothly, long ones stay small.
    static int framesPerSecond(int64_t durationMs);
    static std::string fileNameFor(const Camera& camera, const scene::CivilTime& start, int64_t durationMs);

private:
    struct Job {
        std::string id;
        ExportRequest request;
        std::string filename;
        std::string path;
        ExportStatus state;
        bool fail = false;
    };

    void run();
    bool render(const std::string& id, const Job& job);
    void setProgress(const std::string& id, int progress);

    std::string _dir;
    std::atomic<bool> _failNew{false};
    std::mutex _mutex;
    std::condition_variable _wake;
    std::map<std::string, Job> _jobs; // guarded by _mutex
    std::deque<std::string> _queue;   // guarded by _mutex
    bool _stopping = false;           // guarded by _mutex
    std::thread _worker;              // "vodsim-export"
};

} // namespace vodsim
