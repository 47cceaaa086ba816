/*
 * Pure functions that split the camera list into pages, place grid cells and find the next camera
 * for the solo view. They expect a grid of at least 1, since they divide by it.
 */
#include "live_layout.h"

#include <algorithm>

namespace LiveLayout {

int _pageCountFor(int cameras, int grid) {
    if (cameras < 1)
        return 1;
    // Rounds up: with a 3 × 3 grid, 9 cameras give 1 page and 10 give 2.
    return (cameras - 1) / (grid * grid) + 1;
}

int _clampedPageFor(int requestedPage, int cameras, int grid) {
    // The page count is at least 1, so the upper bound cannot fall below the lower one.
    return std::clamp(requestedPage, 0, _pageCountFor(cameras, grid) - 1);
}

QList<VODCamera> pageCameras(const QList<VODCamera>& cameras, int page, int grid) {
    const qsizetype perPage = qsizetype(grid) * grid;
    return cameras.mid(perPage * page, perPage);
}

QRect cellRect(QSize area, int grid, int index) {
    constexpr int outer = 6, gap = 4;
    // An area 1000 wide with grid 4 leaves 976, so cells are 244 wide and column 1 starts at 254.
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
    // Adding n keeps the dividend from going negative: from 0 of 5, previous is 4.
    return cameras[next ? (k + 1) % n : (k + n - 1) % n];
}

} // namespace LiveLayout
