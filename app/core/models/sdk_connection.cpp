/*
 * Builds a connection record from JSON through one JsonFields::Reader, which collects any failure
 * until the single ok() check at the end. Absent optional keys keep the struct's defaults, such as
 * port 37777.
 */
#include "sdk_connection.h"

#include "json_fields.h"

std::optional<SdkConnection> SdkConnection::fromJson(const QJsonValue& json) {
    if (!json.isObject())
        return std::nullopt;
    JsonFields::Reader reader(json.toObject());

    SdkConnection connection;
    reader.requiredField(u"camera_id", connection.cameraId);
    reader.requiredField(u"nvr_id", connection.nvrId);
    reader.field(u"host", connection.host);
    reader.field(u"tcp_port", connection.tcpPort);
    reader.field(u"username", connection.username);
    reader.field(u"password", connection.password);
    reader.field(u"channel_index", connection.channelIndex);

    // Read for their shape only: the bridge takes the zero-based channel
    // above, and the stream type follows the view's mode.
    QString cameraName, nvrName;
    int channel = 1, mainStreamType = 0, subStreamType = 1;
    reader.field(u"camera_name", cameraName);
    reader.field(u"nvr_name", nvrName);
    reader.field(u"channel", channel);
    reader.field(u"main_stream_type", mainStreamType);
    reader.field(u"sub_stream_type", subStreamType);

    // Covers the discarded keys too: "channel": "3" is text where a number is expected, so the
    // whole record is refused.
    if (!reader.ok())
        return std::nullopt;
    return connection;
}
