/*
 * Works out which cameras and rectangles the live grid shows, from its arguments alone and without
 * keeping state. A page or an arrangement becomes cells through arrangedCells(), and cellRect()
 * places them by the same row-by-row index. Callers pass a grid of at least 1, since it is used as
 * a divisor.
 */
#include "live_layout.h"

#include <algorithm>

namespace LiveLayout {

int _pageCountFor(int cameras, int grid) {
    if (cameras < 1)
        return 1;
    // Rounds up: at grid 4, 16 cameras give 15 / 16 + 1 = 1 page and 17 give 2.
    return (cameras - 1) / (grid * grid) + 1;
}

int _clampedPageFor(int requestedPage, int cameras, int grid) {
    // The page count is at least 1, so the upper bound does not fall below 0, as std::clamp
    // requires.
    return std::clamp(requestedPage, 0, _pageCountFor(cameras, grid) - 1);
}

QList<VODCamera> pageCameras(const QList<VODCamera>& cameras, int page, int grid) {
    const qsizetype perPage = qsizetype(grid) * grid;
    // mid() returns a shorter list on the last page and an empty one past the end.
    return cameras.mid(perPage * page, perPage);
}

bool isGridSize(int grid) {
    return std::find(std::begin(gridSizes), std::end(gridSizes), grid) != std::end(gridSizes);
}

Arrangement pageArrangement(const QList<VODCamera>& cameras, int page, int grid) {
    Arrangement out(qsizetype(grid) * grid);
    const QList<VODCamera> shown = pageCameras(cameras, page, grid);
    for (qsizetype i = 0; i < shown.size(); ++i)
        out[i] = shown[i].id;
    return out;
}

QList<GridCell> arrangedCells(const QList<VODCamera>& cameras, const Arrangement& arrangement) {
    QList<GridCell> out(arrangement.size());
    for (qsizetype i = 0; i < arrangement.size(); ++i) {
        if (!arrangement[i])
            continue;
        if (const VODCamera* found = findCamera(cameras, *arrangement[i]))
            out[i].camera = *found;
        else
            out[i].deniedId = arrangement[i];
    }
    return out;
}

Arrangement withCameraAt(Arrangement arrangement, int index, qint64 cameraId) {
    if (index < 0 || index >= arrangement.size())
        return arrangement;
    const qsizetype before = arrangement.indexOf(std::optional<qint64>(cameraId));
    // A swap: with A, B in cells 0 and 1, putting A into 1 gives B, A. A camera that had no cell
    // simply replaces what was there.
    if (before >= 0)
        arrangement[before] = arrangement[index];
    arrangement[index] = cameraId;
    return arrangement;
}

QRect cellRect(QSize area, int grid, int index) {
    constexpr int outer = 6, gap = 4;
    // Integer division leaves the spare pixels at the right and bottom. At width 1000 and grid 4 a
    // cell is (1000 - 12 - 12) / 4 = 244 wide, and column 1 starts at 6 + 248 = 254.
    const int width = std::max(area.width() - 2 * outer - gap * (grid - 1), 1) / grid;
    const int height = std::max(area.height() - 2 * outer - gap * (grid - 1), 1) / grid;
    const int row = index / grid, column = index % grid;
    return QRect(outer + column * (width + gap), outer + row * (height + gap), width, height);
}

std::optional<VODCamera> neighbour(const QList<VODCamera>& cameras, qint64 currentId, bool next) {
    const qsizetype n = cameras.size();
    if (n == 0)
        return std::nullopt;
    qsizetype k = -1;
    for (qsizetype i = 0; i < n; ++i)
        if (cameras[i].id == currentId)
            k = i;
    if (k < 0)
        return next ? cameras.first() : cameras.last();
    // Adding n before subtracting keeps the remainder from going negative: from 0 of 5, back gives
    // 4. A single camera is its own neighbour.
    return cameras[next ? (k + 1) % n : (k + n - 1) % n];
}

} // namespace LiveLayout
