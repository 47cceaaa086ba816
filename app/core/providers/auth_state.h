#pragma once

#include "core/models/vod_user.h"

#include <QString>

#include <optional>

// The session as the screens see it. Immutable: every change is a new value.
struct AuthState {
    bool isAuthenticated = false;
    bool isLoading = false;
    std::optional<VODUser> user;
    std::optional<QString> error;
    QString serverUrl;

    // Before restore has done anything: signed out and loading.
    static AuthState initial(const QString& serverUrl);

    // Keeps the session fields; takes `isLoading` only when given, and always
    // takes `error` as given, so a copy without one clears it.
    AuthState copyWith(std::optional<bool> isLoading = std::nullopt,
                       std::optional<QString> error = std::nullopt) const;

    bool operator==(const AuthState&) const = default;
};
