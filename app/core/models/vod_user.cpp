/*
 * Converts the signed-in user from and to JSON with the same keys, so a record written by toJson()
 * reads back equal through fromJson().
 */
#include "vod_user.h"

#include "json_fields.h"

std::optional<VODUser> VODUser::fromJson(const QJsonValue& json) {
    if (!json.isObject())
        return std::nullopt;
    JsonFields::Reader reader(json.toObject());

    VODUser user;
    // Set before reading, because the reader leaves a member untouched when its key is absent or
    // null.
    user.role = QStringLiteral("nv");
    user.roleDisplay = QStringLiteral("Nhân viên");
    reader.requiredField(u"id", user.id);
    reader.requiredField(u"username", user.username);
    // Accounts created without a display name show their login instead.
    user.fullName = user.username;
    reader.field(u"full_name", user.fullName);
    reader.field(u"role", user.role);
    reader.field(u"role_display", user.roleDisplay);
    reader.field(u"is_admin", user.isAdmin);
    reader.field(u"store", user.store);

    if (!reader.ok())
        return std::nullopt;
    return user;
}

QJsonObject VODUser::toJson() const {
    QJsonObject object;
    object.insert(u"id", id);
    object.insert(u"username", username);
    object.insert(u"full_name", fullName);
    object.insert(u"role", role);
    object.insert(u"role_display", roleDisplay);
    object.insert(u"is_admin", isAdmin);
    // Null is read back as no store, whereas an empty text would come back as a store with an
    // empty name.
    object.insert(u"store", store ? QJsonValue(*store) : QJsonValue(QJsonValue::Null));
    return object;
}
