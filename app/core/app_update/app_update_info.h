#pragma once

#include "kalvor_version.h"

#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <optional>

// One answer of the server about newer desktop versions. The server decides
// what is available or required; the application compares nothing itself.
struct AppUpdateInfo {
    // The version of this build, as sent to the server.
    static constexpr const char* buildVersion = KALVOR_VERSION_FULL;

    QString currentVersion;
    QString latestVersion;
    bool updateAvailable = false;
    bool updateRequired = false;
    // Only https links count; anything else is no link.
    std::optional<QUrl> downloadUrl;
    QString message;

    // Values of any JSON type are read in their text form; "minimum_version"
    // is accepted and not used.
    static AppUpdateInfo fromJson(const QJsonObject& data);
};

// An installer is run after download: it must come over a connection that
// proves where it came from. Anything but an https link with a host is no link.
bool isHttpsLink(const QUrl& link);
