#pragma once

#include "core/models/vod_camera.h"

#include <QList>
#include <QRect>
#include <QSize>

#include <optional>

// The live screen's arithmetic: pages of the grid, the cell rectangles and
// the solo view's neighbours. No widgets.
namespace LiveLayout {

// 1 for an empty list, else as many pages of grid × grid as the list needs.
int _pageCountFor(int cameras, int grid);
// The requested page limited to the pages there are; the request itself is
// kept, so a list that shrinks and grows again comes back to it.
int _clampedPageFor(int requestedPage, int cameras, int grid);
// The cameras of one page, in list order.
QList<VODCamera> pageCameras(const QList<VODCamera>& cameras, int page, int grid);

// Cell i (row by row) of a grid × grid layout filling `area`: 6 around, 4
// between, cells of equal size that need not be square.
QRect cellRect(QSize area, int grid, int index);

// The camera after or before the one with `currentId` in `cameras`, wrapping
// at both ends. A camera no longer in the list counts as just before the
// first, so "next" gives the first and "previous" the last.
std::optional<VODCamera> neighbour(const QList<VODCamera>& cameras, qint64 currentId, bool next);

} // namespace LiveLayout
