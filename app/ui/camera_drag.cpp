#include "camera_drag.h"

#include <QMimeData>

#include <algorithm>

QString cameraDragMimeType() {
    return QStringLiteral("application/x-kalvor-camera");
}

QMimeData* cameraDragMimeData(qint64 id) {
    auto* data = new QMimeData;
    data->setData(cameraDragMimeType(), QByteArray::number(id));
    return data;
}

std::optional<qint64> cameraIdFromMime(const QMimeData* data) {
    if (!data || !data->hasFormat(cameraDragMimeType()))
        return std::nullopt;
    const QByteArray bytes = data->data(cameraDragMimeType());
    // toLongLong alone would take surrounding spaces and a sign.
    if (bytes.isEmpty() ||
        !std::all_of(bytes.begin(), bytes.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    bool ok = false;
    const qint64 id = bytes.toLongLong(&ok);
    return ok ? std::optional<qint64>(id) : std::nullopt;
}
