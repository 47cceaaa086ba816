/*
 * Turns JSON descriptions into fault rules and keeps them, together with the request and event
 * logs, behind one mutex that server threads and tests share. A rule enters through fromJson and
 * addFault; takeFault then matches it against a request and hands back a copy, which the caller
 * plays without holding the lock. Delays wait in pause on a round counter, which endPauses moves
 * on to release them. Readers of the logs get copies, and the logs grow until reset.
 */
#include "sim_control.h"

#include <stdexcept>

namespace vodsim {

using nlohmann::json;

// Keys that are absent leave the rule's defaults, and unknown keys are ignored. Each type is
// checked before get, whose own type error is not an invalid_argument. The contains test comes
// first because operator[] on a const object requires the key to exist.
FaultRule FaultRule::fromJson(const json& j) {
    if (!j.is_object() || !j.contains("path") || !j["path"].is_string())
        throw std::invalid_argument("a fault needs \"path\"");
    FaultRule rule;
    rule.path = j["path"].get<std::string>();
    if (j.contains("method")) {
        if (!j["method"].is_string())
            throw std::invalid_argument("\"method\" must be a text");
        rule.method = j["method"].get<std::string>();
    }
    if (j.contains("delay_ms")) {
        if (!j["delay_ms"].is_number_integer() || j["delay_ms"].get<int64_t>() < 0)
            throw std::invalid_argument("\"delay_ms\" must be a non-negative integer");
        rule.delay = std::chrono::milliseconds(j["delay_ms"].get<int64_t>());
    }
    if (j.contains("status")) {
        if (!j["status"].is_number_integer() || j["status"].get<int>() < 100 || j["status"].get<int>() > 599)
            throw std::invalid_argument("\"status\" must be an HTTP status");
        rule.status = j["status"].get<int>();
    }
    // A JSON string is sent without its quotes; any other value is sent as its JSON text.
    if (j.contains("body"))
        rule.body = j["body"].is_string() ? j["body"].get<std::string>() : j["body"].dump();
    if (j.contains("drop")) {
        if (!j["drop"].is_boolean())
            throw std::invalid_argument("\"drop\" must be a boolean");
        rule.drop = j["drop"].get<bool>();
    }
    if (j.contains("cut_after_bytes")) {
        if (!j["cut_after_bytes"].is_number_integer() || j["cut_after_bytes"].get<int64_t>() < 0)
            throw std::invalid_argument("\"cut_after_bytes\" must be a non-negative integer");
        rule.cutAfter = j["cut_after_bytes"].get<size_t>();
    }
    if (j.contains("endless")) {
        if (!j["endless"].is_boolean())
            throw std::invalid_argument("\"endless\" must be a boolean");
        rule.endless = j["endless"].get<bool>();
    }
    if (j.contains("body_bytes")) {
        // The parser stores non-negative integers as unsigned, so 0 passes while -1 and 1.5 are
        // refused.
        if (!j["body_bytes"].is_number_unsigned())
            throw std::invalid_argument("\"body_bytes\" must be a non-negative integer");
        rule.bodyBytes = j["body_bytes"].get<uint64_t>();
    }
    // bodyBytes is tested for presence, not value, so "body_bytes": 0 conflicts with endless too.
    if (rule.endless && rule.bodyBytes)
        throw std::invalid_argument("\"endless\" and \"body_bytes\" exclude each other");
    if (j.contains("trickle_ms")) {
        if (!j["trickle_ms"].is_number_integer() || j["trickle_ms"].get<int64_t>() < 1)
            throw std::invalid_argument("\"trickle_ms\" must be a positive integer");
        rule.trickle = std::chrono::milliseconds(j["trickle_ms"].get<int64_t>());
    }
    if (j.contains("count")) {
        if (!j["count"].is_number_integer() || j["count"].get<int>() < 1)
            throw std::invalid_argument("\"count\" must be a positive integer");
        rule.remaining = j["count"].get<int>();
    }
    return rule;
}

// The method comparison is case-sensitive. For a path ending in '*' only the part before it
// counts: "/api/cam*" compares 8 characters, a shorter request path fails, and "*" alone matches
// every path.
bool FaultRule::matches(const std::string& m, const std::string& p) const {
    if (!method.empty() && method != m)
        return false;
    if (!path.empty() && path.back() == '*')
        return p.compare(0, path.size() - 1, path, 0, path.size() - 1) == 0;
    return p == path;
}

void SimControl::logRequest(LoggedRequest request) {
    std::lock_guard lock(_mutex);
    _requests.push_back(std::move(request));
}

json SimControl::requests() const {
    std::lock_guard lock(_mutex);
    json out = json::array();
    for (const LoggedRequest& r : _requests) {
        out.push_back({{"method", r.method},
                       {"path", r.path},
                       {"query", r.query},
                       {"headers", r.headers},
                       {"body", r.body}});
    }
    return out;
}

void SimControl::logEvent(nlohmann::ordered_json event) {
    std::lock_guard lock(_mutex);
    _events.push_back(std::move(event));
}

// ordered_json keeps each event's keys in the order they were logged, unlike the plain json of
// requests(), which sorts them.
nlohmann::ordered_json SimControl::events() const {
    std::lock_guard lock(_mutex);
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& e : _events)
        out.push_back(e);
    return out;
}

void SimControl::addFault(FaultRule rule) {
    std::lock_guard lock(_mutex);
    _faults.push_back(std::move(rule));
}

// Rules are tried in the order they were added. Matching and counting down happen under one lock,
// so two requests cannot both take a last use.
std::optional<FaultRule> SimControl::takeFault(const std::string& method, const std::string& path) {
    std::lock_guard lock(_mutex);
    for (auto it = _faults.begin(); it != _faults.end(); ++it) {
        if (!it->matches(method, path))
            continue;
        // Copied before the erase, which invalidates the iterator. With a count of 2 the first
        // call leaves 1 and the second reaches 0 and removes the rule; without a count it stays.
        FaultRule taken = *it;
        if (it->remaining && --*it->remaining <= 0)
            _faults.erase(it);
        return taken;
    }
    return std::nullopt;
}

void SimControl::clearFaults() {
    {
        // The inner block releases the mutex before endPauses locks it again; holding it across
        // that call would deadlock.
        std::lock_guard lock(_mutex);
        _faults.clear();
    }
    endPauses();
}

void SimControl::pause(std::chrono::milliseconds delay) {
    std::unique_lock lock(_mutex);
    // Remembers the round at entry, so only an endPauses made after this point ends the wait. The
    // predicate also sends spurious wake-ups back to waiting, and wait_for releases the mutex
    // meanwhile, so other calls go on.
    const uint64_t round = _pauseRound;
    _pauseEnded.wait_for(lock, delay, [&] { return _pauseRound != round; });
}

void SimControl::endPauses() {
    {
        std::lock_guard lock(_mutex);
        // Changed under the lock so that a waiter cannot test the old round and then miss the
        // notification.
        ++_pauseRound;
    }
    _pauseEnded.notify_all();
}

// The round counter is not set back to zero: a waiter that remembered 0 would see no change and
// sleep on.
void SimControl::reset() {
    {
        std::lock_guard lock(_mutex);
        _requests.clear();
        _events.clear();
        _faults.clear();
    }
    endPauses();
}

} // namespace vodsim
