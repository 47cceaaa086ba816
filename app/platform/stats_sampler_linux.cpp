/*
 * Turns the text files under a proc root into one sample of machine and process figures. sample()
 * reads memory itself and calls three readers for the rest; a reader that can't parse its file
 * gives no value and the others still run. The CPU counters are cumulative, so both CPU readers
 * store each reading and hand StatsMath the difference from the one before. The first successful
 * CPU reading therefore gives no percentage, and later ones cover the time between two calls.
 */
#include "stats_sampler_linux.h"

#include <QFile>
#include <QList>

#include <chrono>
#include <unistd.h>

namespace {

QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // /proc files report a size of 0: read until the end.
    return file.readAll();
}

// Whole-number fields of one line, as signed 64-bit numbers.
QList<qint64> numbers(const QByteArray& line, qsizetype skip) {
    QList<qint64> out;
    // Runs of blanks are collapsed first: in "cpu  10 20" a plain split would give an empty field
    // after the label, and the loop below would end there.
    const QList<QByteArray> fields = line.simplified().split(' ');
    for (qsizetype i = skip; i < fields.size(); ++i) {
        bool ok = false;
        const qint64 value = fields[i].toLongLong(&ok);
        // Stopping rather than skipping keeps the indices in step with the columns. It also drops
        // units: "16384 kB" gives just 16384.
        if (!ok)
            break;
        out << value;
    }
    return out;
}

std::optional<qint64> meminfoKilobytes(const QByteArray& meminfo, const QByteArray& key) {
    for (const QByteArray& line : meminfo.split('\n')) {
        // The colon belongs to the match, so a key such as "Active" doesn't hit the line
        // "Active(anon):".
        if (!line.startsWith(QByteArray(key + ':')))
            continue;
        const QList<qint64> value = numbers(line.mid(key.size() + 1), 0);
        if (!value.isEmpty())
            return value.first();
    }
    return std::nullopt;
}

} // namespace

LinuxStatsSampler::LinuxStatsSampler()
    : LinuxStatsSampler(Environment{}) {}

LinuxStatsSampler::LinuxStatsSampler(Environment environment)
    : _env(std::move(environment)) {
    // Each setting is filled in only when unset, so a caller can replace one, such as the clock,
    // and keep the system's values for the others.
    if (!_env.monotonicNs)
        _env.monotonicNs = [] {
            return qint64(std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count());
        };
    if (_env.clockTicksPerSecond <= 0)
        _env.clockTicksPerSecond = sysconf(_SC_CLK_TCK);
    if (_env.pageSize <= 0)
        _env.pageSize = sysconf(_SC_PAGESIZE);
    if (_env.processors <= 0)
        _env.processors = int(sysconf(_SC_NPROCESSORS_ONLN));
}

PlatformStatsSample LinuxStatsSampler::sample() {
    PlatformStatsSample s;
    // Read once for both keys, so total and available come from the same text.
    const QByteArray meminfo = readFile(_env.procRoot + QStringLiteral("/meminfo"));
    const auto total = meminfoKilobytes(meminfo, "MemTotal");
    const auto available = meminfoKilobytes(meminfo, "MemAvailable");
    if (total && available) {
        // The file counts in units of 1024 bytes: 16384 becomes 16777216 bytes.
        if (const auto memory = StatsMath::systemMemory(*total * 1024, *available * 1024)) {
            s.systemMemoryTotalBytes = memory->total;
            s.systemMemoryUsedBytes = memory->used;
        }
    }
    s.systemCpuPercent = readSystemCpuPercent();
    s.appCpuPercent = readAppCpuPercent();
    s.appRssBytes = readRssBytes();
    return s;
}

std::optional<double> LinuxStatsSampler::readSystemCpuPercent() {
    const QByteArray stat = readFile(_env.procRoot + QStringLiteral("/stat"));
    const QByteArray line = stat.left(stat.indexOf('\n'));
    // The blank after "cpu" accepts the line that sums the processors and refuses those of a
    // single one, such as "cpu0".
    if (!line.startsWith("cpu "))
        return std::nullopt;
    // user nice system idle iowait irq softirq steal; guest time is already
    // inside user and nice.
    const QList<qint64> t = numbers(line, 1);
    if (t.size() < 8)
        return std::nullopt;
    const qint64 total = t[0] + t[1] + t[2] + t[3] + t[4] + t[5] + t[6] + t[7];
    // Idle and iowait both count as not busy: of 1000 ticks with 700 idle and 50 iowait, 250 are
    // busy.
    const qint64 busy = total - t[3] - t[4];
    // Both values are stored before the check, so a first call leaves a baseline for the next. A
    // failed read has returned by now and keeps the old baseline; the next difference then spans
    // the longer gap.
    const std::optional<qint64> previousBusy = std::exchange(_previousBusy, busy);
    const std::optional<qint64> previousTotal = std::exchange(_previousTotal, total);
    if (!previousBusy || !previousTotal)
        return std::nullopt;
    return StatsMath::systemCpuPercent(busy - *previousBusy, total - *previousTotal);
}

std::optional<double> LinuxStatsSampler::readAppCpuPercent() {
    const QByteArray stat = readFile(_env.procRoot + QStringLiteral("/self/stat"));
    // The command name may hold blanks and brackets: fields count from the last ')'.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    // After ')': state (field 3) ... utime (14), stime (15).
    const QList<QByteArray> fields = stat.mid(close + 2).simplified().split(' ');
    if (fields.size() < 13)
        return std::nullopt;
    bool okUser = false, okSystem = false;
    const qint64 ticks = fields[11].toLongLong(&okUser) + fields[12].toLongLong(&okSystem);
    if (!okUser || !okSystem)
        return std::nullopt;
    // At 100 ticks per second a tick lasts 10,000,000 ns, so 250 ticks are 2.5 seconds of CPU
    // time.
    const qint64 cpuNs = ticks * (1'000'000'000 / _env.clockTicksPerSecond);
    // Taken right after the CPU figure so that both differences cover nearly the same interval.
    const qint64 nowNs = _env.monotonicNs();
    const std::optional<qint64> previousCpu = std::exchange(_previousAppCpuNs, cpuNs);
    const std::optional<qint64> previousWall = std::exchange(_previousWallNs, nowNs);
    if (!previousCpu || !previousWall)
        return std::nullopt;
    return StatsMath::appCpuPercent(cpuNs - *previousCpu, nowNs - *previousWall, _env.processors);
}

std::optional<std::int64_t> LinuxStatsSampler::readRssBytes() {
    const QList<qint64> pages = numbers(readFile(_env.procRoot + QStringLiteral("/self/statm")), 0);
    // The second field is the resident set in pages: 2560 pages of 4096 bytes make 10485760 bytes.
    // Zero counts as no reading.
    if (pages.size() < 2 || pages[1] <= 0)
        return std::nullopt;
    return pages[1] * _env.pageSize;
}

std::unique_ptr<StatsSampler> createPlatformStatsSampler() {
    return std::make_unique<LinuxStatsSampler>();
}
