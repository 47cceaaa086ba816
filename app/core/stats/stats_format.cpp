/*
 * Turns raw figures into short texts for display. Unknown values become dashes, and larger ones
 * are scaled by powers of 1024 with fewer decimals as the number grows, which keeps the texts
 * short.
 */
#include "stats_format.h"

#include <algorithm>
#include <cmath>

namespace SystemStats {

namespace {

// One decimal below 100, none from there: 1536 bytes arrive as 1.5 and give "1.5 KB", 102400
// arrive as 100 and give "100 KB".
QString withUnit(double x, const char* unit) {
    return QString::number(x, 'f', x < 100 ? 1 : 0) + QLatin1Char(' ') + QLatin1String(unit);
}

} // namespace

QString _formatBandwidth(std::int64_t b) {
    if (b < 1)
        return QStringLiteral("0 B");
    if (b < 1024)
        return QString::number(b) + QStringLiteral(" B");
    double x = double(b) / 1024;
    if (x < 1024)
        return withUnit(x, "KB");
    x /= 1024;
    if (x < 1024)
        return withUnit(x, "MB");
    return withUnit(x / 1024, "GB");
}

QString _formatPercent(std::optional<double> percent) {
    // NaN needs its own test, because clamp would let it through.
    if (!percent || std::isnan(*percent))
        return QStringLiteral("--%");
    const double p = std::clamp(*percent, 0.0, 100.0);
    return QString::number(p, 'f', p < 10 ? 1 : 0) + QLatin1Char('%');
}

QString _formatBytes(std::optional<std::int64_t> bytes) {
    if (!bytes || *bytes <= 0)
        return QStringLiteral("--");
    constexpr double gib = 1073741824.0;
    // Below 2^30 the text is in whole units of 2^20, so 536870912 gives "512M".
    if (double(*bytes) < gib)
        return QString::number(double(*bytes) / 1048576.0, 'f', 0) + QLatin1Char('M');
    return QString::number(double(*bytes) / gib, 'f', 1) + QLatin1Char('G');
}

QString _formatMemoryPair(std::optional<std::int64_t> used, std::optional<std::int64_t> total) {
    if (!used || !total || *total < 1)
        return QStringLiteral("--");
    return _formatBytes(used) + QLatin1Char('/') + _formatBytes(total);
}

} // namespace SystemStats
