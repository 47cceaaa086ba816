#pragma once

#include <QString>

#include <optional>

class QMimeData;

// A camera dragged from a list onto a grid cell travels as its id.
QString cameraDragMimeType();
QMimeData* cameraDragMime(qint64 cameraId);
std::optional<qint64> cameraIdFromMime(const QMimeData* mime);
