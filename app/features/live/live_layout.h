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

// The grid sizes the screen offers, smallest first.
inline constexpr int gridSizes[] = {2, 3, 4, 5, 6};
bool isGridSize(int grid);

// What one cell of the grid shows: a camera, nothing, or a camera of an
// arrangement that the list no longer holds (the server stopped granting it).
struct GridCell {
    std::optional<VODCamera> camera;
    std::optional<qint64> deniedId;
};

// An arrangement names a camera, or none, for each of grid × grid cells.
using Arrangement = QList<std::optional<qint64>>;

// One page of the list as an arrangement: its cameras, then empty cells.
Arrangement pageArrangement(const QList<VODCamera>& cameras, int page, int grid);
// The cells an arrangement shows with the cameras listed now.
QList<GridCell> arrangedCells(const QList<VODCamera>& cameras, const Arrangement& arrangement);
// `cameraId` put into cell `index`. Where the camera already had a cell, that
// cell takes what `index` showed, so no camera is shown twice.
Arrangement withCameraAt(Arrangement arrangement, int index, qint64 cameraId);

// Cell i (row by row) of a grid × grid layout filling `area`: 6 around, 4
// between, cells of equal size that need not be square.
QRect cellRect(QSize area, int grid, int index);

// The camera after or before the one with `currentId` in `cameras`, wrapping
// at both ends. A camera no longer in the list counts as just before the
// first, so "next" gives the first and "previous" the last.
std::optional<VODCamera> neighbour(const QList<VODCamera>& cameras, qint64 currentId, bool next);

} // namespace LiveLayout
