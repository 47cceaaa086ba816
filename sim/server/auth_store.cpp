/*
 * Keeps sessions, failed sign-ins and single-sign-on codes in memory, in maps keyed by token, user
 * name or code. Each refresh entry remembers the access token issued with it, which lets refresh
 * and revokeAccess retire both halves of a pair. Methods ending in Locked expect the caller to
 * hold _mutex and must not take it again, since it is not recursive. Expiry uses a steady clock,
 * so changes to the system time do not affect it.
 */
#include "auth_store.h"

#include <sodium.h>

namespace vodsim {

std::string randomToken(size_t bytes) {
    std::string raw(bytes, '\0');
    randombytes_buf(raw.data(), raw.size());
    // The encoded length includes a terminating NUL, which the resize below cuts off: 32 bytes
    // need 44 characters of buffer and give a 43-character token.
    std::string out(sodium_base64_ENCODED_LEN(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                      sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    out.resize(out.find('\0'));
    return out;
}

AuthStore::AuthStore() = default;

TokenPair AuthStore::issueLocked(int64_t userId) {
    TokenPair pair{randomToken(), randomToken()};
    _access[pair.access] = Access{userId, Clock::now() + _accessTtl};
    _refresh[pair.refresh] = Refresh{userId, pair.access};
    return pair;
}

TokenPair AuthStore::issue(int64_t userId) {
    std::lock_guard lock(_mutex);
    return issueLocked(userId);
}

std::optional<int64_t> AuthStore::userForAccess(const std::string& access) {
    std::lock_guard lock(_mutex);
    auto it = _access.find(access);
    if (it == _access.end())
        return std::nullopt;
    // Expired entries are removed when they are next looked up; a token is already dead at its
    // exact expiry instant.
    if (Clock::now() >= it->second.expires) {
        _access.erase(it);
        return std::nullopt;
    }
    return it->second.userId;
}

std::optional<TokenPair> AuthStore::refresh(const std::string& refreshToken) {
    std::lock_guard lock(_mutex);
    auto it = _refresh.find(refreshToken);
    if (it == _refresh.end())
        return std::nullopt;
    // Copied because the erase below destroys the entry. The access token may already have expired
    // and gone; erasing a missing key does nothing, so the refresh still succeeds.
    const Refresh old = it->second;
    _refresh.erase(it);
    _access.erase(old.access);
    return issueLocked(old.userId);
}

void AuthStore::revokeAccess(const std::string& access) {
    std::lock_guard lock(_mutex);
    _access.erase(access);
    // The map is keyed by refresh token, so finding the partner of an access token takes a full
    // scan.
    for (auto it = _refresh.begin(); it != _refresh.end();) {
        if (it->second.access == access)
            it = _refresh.erase(it);
        else
            ++it;
    }
}

// Refresh tokens survive, so clients can still obtain a new pair.
void AuthStore::expireAllAccess() {
    std::lock_guard lock(_mutex);
    _access.clear();
}

// Applies to tokens issued from now on; existing ones keep the expiry stored with them.
void AuthStore::setAccessTtl(std::chrono::seconds ttl) {
    std::lock_guard lock(_mutex);
    _accessTtl = ttl;
}

void AuthStore::setThrottle(int maxFailures, std::chrono::seconds window) {
    std::lock_guard lock(_mutex);
    _maxFailures = maxFailures;
    _throttleWindow = window;
}

void AuthStore::pruneFailuresLocked(std::deque<Clock::time_point>& failures) {
    // Failures are appended in time order, so the expired ones are all at the front. With a
    // 300-second window, a failure at second 0 stops counting at second 300.
    const auto cutoff = Clock::now() - _throttleWindow;
    while (!failures.empty() && failures.front() <= cutoff)
        failures.pop_front();
}

bool AuthStore::throttled(const std::string& username) {
    std::lock_guard lock(_mutex);
    auto& failures = _failures[username];
    pruneFailuresLocked(failures);
    // With a limit of 5, the fifth failure inside the window blocks the name, and it is free again
    // once the oldest of them ages out.
    return static_cast<int>(failures.size()) >= _maxFailures;
}

void AuthStore::recordFailure(const std::string& username) {
    std::lock_guard lock(_mutex);
    auto& failures = _failures[username];
    pruneFailuresLocked(failures);
    failures.push_back(Clock::now());
}

void AuthStore::clearFailures(const std::string& username) {
    std::lock_guard lock(_mutex);
    _failures.erase(username);
}

std::string AuthStore::issueSsoCode(int64_t userId, const std::string& deviceId) {
    std::lock_guard lock(_mutex);
    std::string code = randomToken(24);
    _ssoCodes[code] = SsoCode{userId, deviceId, Clock::now() + _ssoCodeTtl};
    return code;
}

std::optional<int64_t> AuthStore::redeemSsoCode(const std::string& code, const std::string& deviceId) {
    std::lock_guard lock(_mutex);
    auto it = _ssoCodes.find(code);
    if (it == _ssoCodes.end())
        return std::nullopt;
    const SsoCode entry = it->second;
    // A code is spent by any attempt, so a stolen code cannot be tried twice.
    _ssoCodes.erase(it);
    // The entry is already gone here, so a wrong device or a late attempt also uses up the code.
    if (Clock::now() >= entry.expires || entry.deviceId != deviceId)
        return std::nullopt;
    return entry.userId;
}

void AuthStore::setSsoCodeTtl(std::chrono::seconds ttl) {
    std::lock_guard lock(_mutex);
    _ssoCodeTtl = ttl;
}

void AuthStore::reset() {
    std::lock_guard lock(_mutex);
    _access.clear();
    _refresh.clear();
    _failures.clear();
    _ssoCodes.clear();
}

} // namespace vodsim
