/*
 * Holds one start time, which begin sets and takeAnswer clears before it checks the answer's age.
 */
#include "pending_sso_sign_on.h"

PendingSsoSignOn::PendingSsoSignOn(MonotonicClock clock)
    : _clock(orElapsedClock(std::move(clock))) {}

void PendingSsoSignOn::begin() {
    _startedAt = _clock();
}

bool PendingSsoSignOn::takeAnswer() {
    const std::optional<qint64> started = std::exchange(_startedAt, std::nullopt);
    return started && _clock() - *started <= lifetimeMs;
}
