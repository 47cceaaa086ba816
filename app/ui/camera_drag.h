#pragma once

#include <QString>

#include <optional>

class QMimeData;

// A camera dragged from the camera list to where it is shown: the data is the
// camera's id as decimal ASCII under cameraDragMimeType().
QString cameraDragMimeType();

// New drag data naming camera `id`; the caller (a QDrag) takes it.
QMimeData* cameraDragMimeData(qint64 id);

// The camera `data` names; none without the type or when its bytes are not
// a decimal id (a sign, spaces or other bytes included), as data from another
// application may be.
std::optional<qint64> cameraIdFromMime(const QMimeData* data);
