#pragma once

#include <QJsonObject>
#include <QJsonValue>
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

    // None when `json` is not an object, a required key is missing, or any key
    // holds a value of the wrong JSON type. Absent or null optional keys take
    // their defaults (full name = user name, role "nv", role display
    // "Nhân viên", not an administrator, no store).
    static std::optional<VODUser> fromJson(const QJsonValue& json);
    // The same seven keys.
    QJsonObject toJson() const;
    // Id 0, every text empty, not an administrator, no store.
    static VODUser empty() { return {}; }

    bool operator==(const VODUser&) const = default;
};
