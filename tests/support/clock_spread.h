#pragma once

// How far apart the pictures of cells played together are, from the recorded
// date-time burned into them. The clock shows whole seconds, but the mean of
// the whole-second difference between two cells over moments spread evenly
// across their seconds is the true offset between them; against a clock
// known to the millisecond, the half second the reading drops is added back.

#include "recorded_clock.h"

#include <QDateTime>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <vector>

// The pictures of every cell taken at one moment, and the shared clock then.
struct CellPictures {
    QDateTime clock;
    std::vector<QImage> pictures;
};

struct ClockSpread {
    double betweenCells = 0; // seconds, the largest mean offset of two cells
    double fromClock = 0;    // seconds, the largest mean offset of a cell from the clock
    double widestMoment = 0; // seconds, the largest whole-second spread at one moment
    int unread = 0;          // pictures whose clock could not be read, left out
};

inline ClockSpread clockSpread(const std::vector<CellPictures>& moments, QSize recorded) {
    ClockSpread out;
    if (moments.empty())
        return out;
    const size_t cells = moments.front().pictures.size();
    // Seconds from the clock of each reading, per cell, NaN where unread.
    std::vector<std::vector<double>> offsets(cells);
    for (const CellPictures& m : moments) {
        double low = 1e9, high = -1e9;
        for (size_t c = 0; c < cells; ++c) {
            const QDateTime shown = readClock(m.pictures[c], recorded, m.clock, 8);
            if (!shown.isValid()) {
                ++out.unread;
                offsets[c].push_back(std::nan(""));
                continue;
            }
            const double offset = double(m.clock.msecsTo(shown)) / 1000.0 + 0.5;
            offsets[c].push_back(offset);
            low = std::min(low, offset);
            high = std::max(high, offset);
        }
        if (high >= low)
            out.widestMoment = std::max(out.widestMoment, high - low);
    }
    auto meanOf = [](const std::vector<double>& values) {
        double sum = 0;
        int count = 0;
        for (double v : values)
            if (!std::isnan(v)) {
                sum += v;
                ++count;
            }
        return count ? sum / count : std::nan("");
    };
    std::vector<double> means;
    for (const std::vector<double>& cell : offsets) {
        const double mean = meanOf(cell);
        if (!std::isnan(mean)) {
            means.push_back(mean);
            out.fromClock = std::max(out.fromClock, std::abs(mean));
        }
    }
    if (!means.empty())
        out.betweenCells =
            *std::max_element(means.begin(), means.end()) - *std::min_element(means.begin(), means.end());
    return out;
}
