#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// The status strip's texts; the live and playback screens use the same rules.
namespace SystemStats {

// "0 B", "1023 B", "1.0 KB", "100 KB", "1.5 MB", "2.0 GB" (without "/s").
QString _formatBandwidth(std::int64_t bytesPerSecond);
// "--%" when unknown, else 0 to 100 with one decimal below 10.
QString _formatPercent(std::optional<double> percent);
// "--" when unknown, "512M" below 2^30, "1.5G" from there.
QString _formatBytes(std::optional<std::int64_t> bytes);
// "used/total", or "--" when either is unknown or the total is below 1.
QString _formatMemoryPair(std::optional<std::int64_t> used, std::optional<std::int64_t> total);

} // namespace SystemStats
