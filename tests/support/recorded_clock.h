#pragma once

// Reading the recorded date-time the recorder simulator burns into every
// picture of a recording.

#include "scene.h"

#include <QDateTime>
#include <QImage>

#include <limits>

// The share of pixels inside the clock that are light in one picture and dark
// in the other: the picture shown, brought back to the recorded size, and the
// scene rendered for `time`. Comparing light and dark rather than levels keeps
// the blur of scaling twice out of the figure.
inline double clockDifference(const QImage& shown, QSize recorded, const QDateTime& time) {
    const QImage picture = shown.scaled(recorded, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                               .convertToFormat(QImage::Format_RGB32);
    scene::I420Picture expected;
    expected.allocate(recorded.width(), recorded.height());
    scene::SceneParams params;
    params.cameraName = "any";
    const QDate d = time.date();
    const QTime t = time.time();
    scene::render(expected, params,
                  scene::CivilTime{d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), 0});
    const scene::Rect clock = scene::clockRect(recorded.width(), recorded.height());
    double sum = 0;
    for (int y = clock.y; y < clock.y + clock.height; ++y) {
        const auto* row = reinterpret_cast<const quint32*>(picture.constScanLine(y));
        for (int x = clock.x; x < clock.x + clock.width; ++x)
            sum += (qGray(row[x]) > 128) != (expected.y[size_t(y) * recorded.width() + x] > 128);
    }
    return sum / (double(clock.width) * clock.height);
}

// The second whose clock matches the picture best, among those within
// `seconds` (a minute unless told) of `near`; invalid when none matches clearly.
inline QDateTime readClock(const QImage& shown, QSize recorded, const QDateTime& near, int seconds = 60) {
    QDateTime best;
    double bestDifference = std::numeric_limits<double>::max();
    double runnerUp = bestDifference;
    const QDateTime from = near.addMSecs(-near.time().msec()).addSecs(-seconds);
    for (int s = 0; s <= 2 * seconds; ++s) {
        const QDateTime candidate = from.addSecs(s);
        const double d = clockDifference(shown, recorded, candidate);
        if (d < bestDifference) {
            runnerUp = bestDifference;
            bestDifference = d;
            best = candidate;
        } else if (d < runnerUp) {
            runnerUp = d;
        }
    }
    return bestDifference * 1.5 < runnerUp ? best : QDateTime();
}
