#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vodsim {

// A misbehaviour to play for matching API requests.
struct FaultRule {
    std::string path;   // exact path, or a prefix ending in '*'
    std::string method; // empty: any
    std::chrono::milliseconds delay{0};
    std::optional<int> status;         // answer with this status instead of the real handler
    std::optional<std::string> body;   // raw body for `status` (JSON by default)
    bool drop = false;                 // cut the connection instead of answering
    std::optional<size_t> cutAfter;    // answer for real, but cut the body after this many bytes
    bool endless = false;              // answer 200 with a body without a length that never ends
    std::optional<uint64_t> bodyBytes; // answer 200 with this many filler bytes, announced by their length
    std::optional<std::chrono::milliseconds> trickle; // send whatever body one byte at a time, this far apart
    std::optional<int> remaining;                     // uses left; none: always

    static FaultRule fromJson(const nlohmann::json& j); // throws std::invalid_argument
    bool matches(const std::string& method, const std::string& path) const;
};

struct LoggedRequest {
    std::string method;
    std::string path;
    nlohmann::ordered_json query;
    nlohmann::ordered_json headers;
    std::string body;
};

// What tests look at and steer: the request log, the event log and the fault
// rules. All members guarded by _mutex.
class SimControl {
public:
    void logRequest(LoggedRequest request);
    nlohmann::json requests() const;

    void logEvent(nlohmann::ordered_json event);
    nlohmann::ordered_json events() const;

    void addFault(FaultRule rule);
    // The first rule that matches, with one use taken from it.
    std::optional<FaultRule> takeFault(const std::string& method, const std::string& path);
    void clearFaults();
    // A fault's delay: ends early when the rules are cleared or reset, or the
    // server stops, so that a test may hold a request for longer than any
    // client waits without holding up the next test or the simulator's end.
    void pause(std::chrono::milliseconds delay);
    void endPauses();

    void reset();

private:
    mutable std::mutex _mutex;
    std::vector<LoggedRequest> _requests;        // guarded by _mutex
    std::vector<nlohmann::ordered_json> _events; // guarded by _mutex
    std::vector<FaultRule> _faults;              // guarded by _mutex
    uint64_t _pauseRound = 0;                    // guarded by _mutex; endPauses() moves it on
    std::condition_variable _pauseEnded;
};

} // namespace vodsim
