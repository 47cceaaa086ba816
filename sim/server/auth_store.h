#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace vodsim {

using Clock = std::chrono::steady_clock;

struct TokenPair {
    std::string access;
    std::string refresh;
};

// Sessions, sign-in throttling and single-sign-on codes. Every member is
// guarded by _mutex; the HTTP server calls in from its worker threads.
class AuthStore {
public:
    AuthStore();

    TokenPair issue(int64_t userId);
    // The user behind a live access token.
    std::optional<int64_t> userForAccess(const std::string& access);
    // Rotates the pair: the old refresh token and its access token stop working.
    std::optional<TokenPair> refresh(const std::string& refreshToken);
    void revokeAccess(const std::string& access);
    void expireAllAccess();

    void setAccessTtl(std::chrono::seconds ttl);
    void setThrottle(int maxFailures, std::chrono::seconds window);

    // True while `username` has used up its failed attempts.
    bool throttled(const std::string& username);
    void recordFailure(const std::string& username);
    void clearFailures(const std::string& username);

    std::string issueSsoCode(int64_t userId, const std::string& deviceId);
    // Single use, bound to the device that started the sign-on, short-lived.
    std::optional<int64_t> redeemSsoCode(const std::string& code, const std::string& deviceId);
    void setSsoCodeTtl(std::chrono::seconds ttl);

    // Forgets every session, failure and code; settings stay.
    void reset();

private:
    struct Access {
        int64_t userId;
        Clock::time_point expires;
    };
    struct Refresh {
        int64_t userId;
        std::string access;
    };
    struct SsoCode {
        int64_t userId;
        std::string deviceId;
        Clock::time_point expires;
    };

    std::mutex _mutex;
    std::map<std::string, Access> _access;                          // guarded by _mutex
    std::map<std::string, Refresh> _refresh;                        // guarded by _mutex
    std::map<std::string, std::deque<Clock::time_point>> _failures; // guarded by _mutex
    std::map<std::string, SsoCode> _ssoCodes;                       // guarded by _mutex
    std::chrono::seconds _accessTtl{15 * 60};                       // guarded by _mutex
    std::chrono::seconds _throttleWindow{5 * 60};                   // guarded by _mutex
    int _maxFailures = 5;                                           // guarded by _mutex
    std::chrono::seconds _ssoCodeTtl{120};                          // guarded by _mutex

    TokenPair issueLocked(int64_t userId);
    void pruneFailuresLocked(std::deque<Clock::time_point>& failures);
};

// A random opaque token (URL-safe text).
std::string randomToken(size_t bytes = 32);

} // namespace vodsim
