#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

// A camera granted to the signed-in user.
struct VODCamera {
    qint64 id = 0;
    QString name;
    int channel = 1;
    int subtype = 1;
    QString location;
    QString resolution;
    QString mainResolution;
    QString subResolution;
    int fps = 25;
    QString codec;
    std::optional<qint64> nvrId;
    QString nvrName;
    QString storeName;
    QString storeCode;
    std::optional<qint64> storeId;

    // None when `json` is not an object, "id" is missing or not an integer, or
    // any other key holds a value of another JSON type (null takes the default).
    static std::optional<VODCamera> fromJson(const QJsonValue& json);
    // The list in order; none when `data` is not an array or any item is bad.
    static std::optional<QList<VODCamera>> listFromJson(const QJsonValue& data);

    // Two records are the same camera when their ids are equal.
    bool sameCamera(const VODCamera& other) const { return id == other.id; }
    bool operator==(const VODCamera&) const = default;
};

// The camera of `id` in `cameras`, or null.
const VODCamera* findCamera(const QList<VODCamera>& cameras, qint64 id);
