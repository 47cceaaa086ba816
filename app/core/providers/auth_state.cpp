/*
 * Makes AuthState values: a starting one that is still loading, and changed copies that leave the
 * original untouched.
 */
#include "auth_state.h"

AuthState AuthState::initial(const QString& serverUrl) {
    AuthState s;
    s.isLoading = true;
    s.serverUrl = serverUrl;
    return s;
}

AuthState AuthState::copyWith(std::optional<bool> newIsLoading, std::optional<QString> newError) const {
    AuthState s = *this;
    if (newIsLoading)
        s.isLoading = *newIsLoading;
    s.error = std::move(newError);
    return s;
}
