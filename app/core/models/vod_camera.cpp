#include "vod_camera.h"

#include "json_fields.h"

#include <QJsonArray>
#include <QJsonObject>

std::optional<VODCamera> VODCamera::fromJson(const QJsonValue& json) {
    if (!json.isObject())
        return std::nullopt;
    JsonFields::Reader reader(json.toObject());

    VODCamera camera;
    // Must be a whole number: 7 is taken, while 7.5 and "7" spoil the record.
    reader.requiredField(u"id", camera.id);
    reader.field(u"name", camera.name);
    reader.field(u"channel", camera.channel);
    reader.field(u"subtype", camera.subtype);
    reader.field(u"location", camera.location);
    reader.field(u"resolution", camera.resolution);
    reader.field(u"main_resolution", camera.mainResolution);
    reader.field(u"sub_resolution", camera.subResolution);
    reader.field(u"fps", camera.fps);
    reader.field(u"codec", camera.codec);
    // The member is optional, so null or an absent key stays "none" and is not confused with an id
    // of 0.
    reader.field(u"nvr_id", camera.nvrId);
    reader.field(u"nvr_name", camera.nvrName);
    reader.field(u"store_name", camera.storeName);
    reader.field(u"store_code", camera.storeCode);
    reader.field(u"store_id", camera.storeId);

    if (!reader.ok())
        return std::nullopt;
    return camera;
}

std::optional<QList<VODCamera>> VODCamera::listFromJson(const QJsonValue& data) {
    // An empty array is a valid answer and gives an empty list, which callers can tell from none.
    if (!data.isArray())
        return std::nullopt;
    const QJsonArray items = data.toArray();
    QList<VODCamera> cameras;
    cameras.reserve(items.size());
    // All or nothing: a partly understood list would hide cameras the user
    // was granted without any sign that something went wrong.
    for (const QJsonValue& item : items) {
        std::optional<VODCamera> camera = fromJson(item);
        if (!camera)
            return std::nullopt;
        cameras.append(std::move(*camera));
    }
    return cameras;
}

const VODCamera* findCamera(const QList<VODCamera>& cameras, qint64 id) {
    for (const VODCamera& camera : cameras)
        if (camera.id == id)
            return &camera;
    return nullptr;
}
