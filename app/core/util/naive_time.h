#pragma once

#include <QDateTime>
#include <QString>

// Playback times are naive local calendar values: what the recorder's clock
// says, with no zone. They are kept as QDateTime with Qt::UTC so that adding
// time never meets a daylight-saving jump, and written without a zone.
namespace NaiveTime {

inline QDateTime at(QDate date, QTime time) {
    return QDateTime(date, time, Qt::UTC);
}

// Now on this machine's clock, as a naive value.
inline QDateTime now() {
    const QDateTime local = QDateTime::currentDateTime();
    return at(local.date(), local.time());
}

// Local ISO-8601 with milliseconds and no zone designator, for example
// 2025-03-05T14:30:00.000.
inline QString isoText(const QDateTime& value) {
    return value.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

// Whole seconds since 1970-01-01 00:00 of the value, remainder dropped.
inline qint64 epochSeconds(const QDateTime& value) {
    const qint64 ms = value.toMSecsSinceEpoch();
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

} // namespace NaiveTime
