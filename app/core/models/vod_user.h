#pragma once

#include <QString>

#include <optional>

// The signed-in user as the server describes it.
struct VODUser {
    qint64 id = 0;
    QString username;
    QString fullName;
    QString role;
    QString roleDisplay;
    bool isAdmin = false;
    std::optional<QString> store;

    bool operator==(const VODUser&) const = default;
};
