#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

// Where a camera's video comes from: its recorder's address, credentials and
// zero-based channel. The credentials arrive from the server and are held in
// memory only; nothing of the record is stored.
struct SdkConnection {
    qint64 cameraId = 0;
    qint64 nvrId = 0;
    QString host;
    int tcpPort = 37777;
    QString username;
    QString password;
    int channelIndex = 0;

    // None when `json` is not an object, "camera_id" or "nvr_id" is missing,
    // or any known key holds a value of another JSON type.
    static std::optional<SdkConnection> fromJson(const QJsonValue& json);

    bool isUsable() const { return !host.isEmpty() && !username.isEmpty() && !password.isEmpty(); }
};
