#include "camera_drag.h"

#include <QMimeData>

QString cameraDragMimeType() {
    return QStringLiteral("application/x-kalvor-camera");
}

QMimeData* cameraDragMime(qint64 cameraId) {
    auto* mime = new QMimeData;
    mime->setData(cameraDragMimeType(), QByteArray::number(cameraId));
    return mime;
}

std::optional<qint64> cameraIdFromMime(const QMimeData* mime) {
    if (!mime || !mime->hasFormat(cameraDragMimeType()))
        return std::nullopt;
    bool ok = false;
    const qint64 id = mime->data(cameraDragMimeType()).toLongLong(&ok);
    return ok ? std::optional<qint64>(id) : std::nullopt;
}
