/*
 * Checks how machine and process figures are formatted, published and measured. In the publishing
 * tests a queue of prepared samples replaces the platform sampler and a lambda replaces the clock,
 * so publishTick() steps the notifier by hand. The Linux sampler test instead writes its own /proc
 * files into a temporary folder and moves a nanosecond counter between two samples. Rates and CPU
 * figures are differences between two looks, so the order matters: change the input, advance the
 * clock, then sample or publish.
 */
#include "app_stats_notifier_test_access.h"
#include "core/stats/app_stats_notifier.h"
#include "core/stats/stats_format.h"
#include "platform/stats_sampler_linux.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <deque>

using namespace SystemStats;

namespace {

// Hands out the samples the test queued; the last one repeats.
class ScriptedSampler final : public StatsSampler {
public:
    // Needs at least one entry before the notifier is built, because front() on an empty deque is
    // undefined.
    std::deque<PlatformStatsSample> samples;
    std::optional<std::int64_t> rss = 300 * 1048576LL;

    PlatformStatsSample sample() override {
        PlatformStatsSample next = samples.front();
        // Popping the last entry would leave the next front() without an element, so a queue of
        // one never shrinks.
        if (samples.size() > 1)
            samples.pop_front();
        return next;
    }
    std::optional<std::int64_t> readRssBytes() override { return rss; }
};

// Resident memory and CPU stay unset, so the notifier has to ask readRssBytes() for the former and
// has no CPU figure to publish.
PlatformStatsSample withMemory(std::int64_t used, std::int64_t total) {
    PlatformStatsSample s;
    s.systemMemoryUsedBytes = used;
    s.systemMemoryTotalBytes = total;
    return s;
}

// Each call replaces the old content, which lets one test show successive snapshots under the same
// path. When QVERIFY fails it leaves only this helper, and the caller runs on.
void writeFile(const QString& path, const QByteArray& text) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

} // namespace

class TestStats : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The unit is chosen from the raw count before rounding: 1048575 is still below 1048576, so it
    // is divided by 1024 and the resulting 1023.999 prints as 1024 KB, not 1.0 MB. Small figures
    // such as 1.5 keep one decimal, 100 and 200 have none, and negative counts show as zero.
    void bandwidth_data() {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        const QList<std::pair<qint64, const char*>> rows{{-5, "0 B"},
                                                         {0, "0 B"},
                                                         {1023, "1023 B"},
                                                         {1024, "1.0 KB"},
                                                         {100 * 1024, "100 KB"},
                                                         {1048575, "1024 KB"},
                                                         {1048576, "1.0 MB"},
                                                         {1572864, "1.5 MB"},
                                                         {1073741824, "1.0 GB"},
                                                         {200LL << 30, "200 GB"}};
        for (const auto& [bytes, text] : rows)
            QTest::newRow(text) << bytes << QString::fromUtf8(text);
    }
    void bandwidth() {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(_formatBandwidth(bytes), text);
    }

    // The choice of decimals also comes before rounding: 9.96 is below 10, keeps one decimal and
    // prints as 10.0%, while 10 itself prints without any. Results are held between 0 and 100.
    void percent_data() {
        QTest::addColumn<double>("value");
        // When this is false percent() passes nullopt and the value column is ignored.
        QTest::addColumn<bool>("known");
        QTest::addColumn<QString>("text");
        QTest::newRow("unknown") << 0.0 << false << QStringLiteral("--%");
        QTest::newRow("not a number") << std::nan("") << true << QStringLiteral("--%");
        QTest::newRow("9.96") << 9.96 << true << QStringLiteral("10.0%");
        QTest::newRow("10") << 10.0 << true << QStringLiteral("10%");
        QTest::newRow("42.5") << 42.5 << true << QStringLiteral("43%");
        QTest::newRow("150") << 150.0 << true << QStringLiteral("100%");
        QTest::newRow("negative") << -3.0 << true << QStringLiteral("0.0%");
    }
    void percent() {
        QFETCH(double, value);
        QFETCH(bool, known);
        QFETCH(QString, text);
        QCOMPARE(_formatPercent(known ? std::optional<double>(value) : std::nullopt), text);
    }

    // A known zero looks the same as an unknown figure. One byte below 2^30 is still counted in M
    // and rounds up to 1024M.
    void bytes_data() {
        QTest::addColumn<qint64>("value");
        QTest::addColumn<bool>("known");
        QTest::addColumn<QString>("text");
        QTest::newRow("unknown") << 0ll << false << QStringLiteral("--");
        QTest::newRow("zero") << 0ll << true << QStringLiteral("--");
        QTest::newRow("2^29") << (1ll << 29) << true << QStringLiteral("512M");
        QTest::newRow("just below 2^30") << (1ll << 30) - 1 << true << QStringLiteral("1024M");
        QTest::newRow("1.5 x 2^30") << (3ll << 29) << true << QStringLiteral("1.5G");
    }
    void bytes() {
        QFETCH(qint64, value);
        QFETCH(bool, known);
        QFETCH(QString, text);
        QCOMPARE(_formatBytes(known ? std::optional<std::int64_t>(value) : std::nullopt), text);
    }

    // One unusable half blanks the whole pair. Each side picks its own unit, so 2^29 of 16 x 2^30
    // bytes reads 512M/16.0G.
    void memoryPair_data() {
        QTest::addColumn<qint64>("used");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("text");
        QTest::newRow("both") << (1ll << 29) << (16ll << 30) << QStringLiteral("512M/16.0G");
        QTest::newRow("total 0") << (1ll << 29) << 0ll << QStringLiteral("--");
        QTest::newRow("total unknown") << (1ll << 29) << -1ll << QStringLiteral("--");
        QTest::newRow("used unknown") << -1ll << (16ll << 30) << QStringLiteral("--");
    }
    void memoryPair() {
        QFETCH(qint64, used);
        QFETCH(qint64, total);
        QFETCH(QString, text);
        // Only negative numbers mean unknown here. Zero goes through as a known value, so the
        // "total 0" row reaches the formatter's own check.
        auto known = [](qint64 v) { return v < 0 ? std::nullopt : std::optional<std::int64_t>(v); };
        QCOMPARE(_formatMemoryPair(known(used), known(total)), text);
    }

    // The constructor takes the first sample itself, so state() has figures before any tick. A
    // missing CPU reading stays absent and is not shown as 0 percent.
    void firstPublicationHasMemoryButNoCpu() {
        auto sampler = std::make_unique<ScriptedSampler>();
        sampler->samples.push_back(withMemory(4ll << 30, 16ll << 30));
        AppStatsNotifier notifier(std::move(sampler), [] { return qint64(0); });
        const AppStats& s = notifier.state();
        QVERIFY(!s.systemCpuPercent);
        QVERIFY(!s.appCpuPercent);
        QCOMPARE(s.systemMemoryTotalBytes, std::optional<std::int64_t>(16ll << 30));
        QCOMPARE(s.appRssBytes, std::optional<std::int64_t>(300 * 1048576LL));
        QCOMPARE(s.networkBytesPerSecond, 0);
    }

    // The constructor uses the first sample, the first tick the second and the next tick the blank
    // one. The blank one must not erase 37.5 percent and 5 x 2^30 bytes.
    void missingReadingKeepsTheLastValue() {
        auto sampler = std::make_unique<ScriptedSampler>();
        PlatformStatsSample second = withMemory(5ll << 30, 16ll << 30);
        second.systemCpuPercent = 37.5;
        sampler->samples = {withMemory(4ll << 30, 16ll << 30), second, PlatformStatsSample{}};
        // The notifier takes ownership on the next line. This pointer stays good while the
        // notifier lives and lets the test change the sampler later.
        ScriptedSampler* raw = sampler.get();
        AppStatsNotifier notifier(std::move(sampler), [] { return qint64(0); });
        AppStatsNotifierTestAccess::publishTick(notifier);
        raw->rss.reset(); // the second look for resident memory fails too
        AppStatsNotifierTestAccess::publishTick(notifier);
        QCOMPARE(notifier.state().systemCpuPercent, std::optional<double>(37.5));
        QCOMPARE(notifier.state().systemMemoryUsedBytes, std::optional<std::int64_t>(5ll << 30));
        QCOMPARE(notifier.state().appRssBytes, std::optional<std::int64_t>(300 * 1048576LL));
    }

    // A period is divided by how long it really lasted.
    void bandwidthOfEachPeriod() {
        auto sampler = std::make_unique<ScriptedSampler>();
        sampler->samples.push_back(PlatformStatsSample{});
        qint64 now = 0;
        // The clock counts milliseconds and reads now by reference, so adding to now moves time
        // for the notifier.
        AppStatsNotifier notifier(std::move(sampler), [&now] { return now; });
        // Attached after construction, so the count at the end covers the three ticks and not the
        // constructor's own look.
        QSignalSpy published(&notifier, &AppStatsNotifier::changed);

        notifier.recordNetworkBytes(4000);
        notifier.recordNetworkBytes(1000);
        // Zero and negative counts are ignored: 4000 + 1000 bytes in 1000 ms give 5000 per second,
        // where adding -700 would give 4300.
        notifier.recordNetworkBytes(0);
        notifier.recordNetworkBytes(-700);
        now += 1000;
        AppStatsNotifierTestAccess::publishTick(notifier);
        QCOMPARE(notifier.state().networkBytesPerSecond, 5000);

        // Publishing empties the byte counter, so a silent second reports 0 and does not repeat
        // 5000.
        now += 1000;
        AppStatsNotifierTestAccess::publishTick(notifier);
        QCOMPARE(notifier.state().networkBytesPerSecond, 0);

        notifier.recordNetworkBytes(9000); // a blocking call held the thread for 3 s
        now += 3000;
        AppStatsNotifierTestAccess::publishTick(notifier);
        QCOMPARE(notifier.state().networkBytesPerSecond, 3000);
        QCOMPARE(published.size(), 3);
    }

    // Negative differences are treated differently: the machine figure becomes 0, the process
    // figure is absent. An elapsed total of 0 gives no figure in either case, and a processor
    // count of 0 still gives one, held at 100.
    void cpuArithmetic() {
        QCOMPARE(StatsMath::systemCpuPercent(100, 400), std::optional<double>(25));
        QVERIFY(!StatsMath::systemCpuPercent(5, 0));
        QCOMPARE(StatsMath::systemCpuPercent(-5, 400), std::optional<double>(0));
        QCOMPARE(StatsMath::appCpuPercent(50, 100, 2), std::optional<double>(25));
        QVERIFY(!StatsMath::appCpuPercent(-1, 100, 2));
        QVERIFY(!StatsMath::appCpuPercent(5, 0, 2));
        QCOMPARE(StatsMath::appCpuPercent(500, 100, 0), std::optional<double>(100));
    }

    // Two snapshots of /proc one second apart give known figures.
    void linuxSamplerFromProcFiles() {
        QTemporaryDir proc;
        QDir().mkpath(proc.path() + QStringLiteral("/self"));
        qint64 nowNs = 0;
        LinuxStatsSampler::Environment env;
        env.procRoot = proc.path();
        // Clock, tick rate, page size and processor count are all supplied here, so the expected
        // figures do not depend on the machine that runs the test.
        env.monotonicNs = [&nowNs] { return nowNs; };
        env.clockTicksPerSecond = 100;
        env.pageSize = 4096;
        env.processors = 2;
        LinuxStatsSampler sampler(env);

        auto snapshot = [&](const char* cpuLine, const char* selfStat) {
            writeFile(proc.path() + QStringLiteral("/stat"),
                      QByteArray(cpuLine) + "\ncpu0 1 2 3 4 5 6 7 8 0 0\n");
            // The process name may hold spaces and parentheses itself, as in "(kalvor (main) x)",
            // so the fields can be counted only from the last closing parenthesis.
            writeFile(proc.path() + QStringLiteral("/self/stat"), selfStat);
            writeFile(
                proc.path() + QStringLiteral("/meminfo"),
                "MemTotal:       16000000 kB\nMemFree:         1000000 kB\nMemAvailable:   12000000 kB\n");
            writeFile(proc.path() + QStringLiteral("/self/statm"), "50000 25600 3000 100 0 20000 0\n");
        };
        // user nice system idle iowait irq softirq steal guest guest_nice
        snapshot("cpu  1000 0 500 8000 400 50 50 0 300 0",
                 "4242 (kalvor (main) x) S 1 2 3 0 -1 4194304 100 0 0 0 300 100 0 0 20 0 8 0 1000 1 1");
        // There is no earlier look to subtract, so CPU is absent while memory is already known.
        const PlatformStatsSample first = sampler.sample();
        QVERIFY(!first.systemCpuPercent);
        QVERIFY(!first.appCpuPercent);
        QCOMPARE(first.systemMemoryTotalBytes, std::optional<std::int64_t>(16000000ll * 1024));
        // Used is MemTotal minus MemAvailable. Going by MemFree would give 15000000 kB.
        QCOMPARE(first.systemMemoryUsedBytes, std::optional<std::int64_t>(4000000ll * 1024));
        // The second statm field counts resident pages, here 25600 of 4096 bytes each.
        QCOMPARE(first.appRssBytes, std::optional<std::int64_t>(25600ll * 4096));

        // 400 ticks passed: busy 80 (user 60, system 20), idle 280, iowait 40.
        // The process used 50 ticks (0.5 s) in 1 s on 2 processors.
        nowNs += 1'000'000'000;
        snapshot("cpu  1060 0 520 8280 440 50 50 0 300 0",
                 "4242 (kalvor (main) x) S 1 2 3 0 -1 4194304 100 0 0 0 330 120 0 0 20 0 8 0 1000 1 1");
        const PlatformStatsSample second = sampler.sample();
        // 80 of 400 ticks. Waiting for I/O belongs to the total but not to the busy part; counting
        // it as busy would give 30.
        QCOMPARE(second.systemCpuPercent, std::optional<double>(20));
        QCOMPARE(second.appCpuPercent, std::optional<double>(25));

        // Counters that went backwards (a fixture, or a wrapped counter) are
        // not 100 %: the machine figure is 0 and the process figure none.
        nowNs += 1'000'000'000;
        snapshot("cpu  1000 0 500 8500 440 50 50 0 300 0",
                 "4242 (kalvor (main) x) S 1 2 3 0 -1 4194304 100 0 0 0 10 10 0 0 20 0 8 0 1000 1 1");
        // Against the second look busy time is -80 of 140 ticks, and the process went from 450
        // ticks to 20.
        const PlatformStatsSample third = sampler.sample();
        QCOMPARE(third.systemCpuPercent, std::optional<double>(0));
        QVERIFY(!third.appCpuPercent);

        QFile::remove(proc.path() + QStringLiteral("/meminfo"));
        // The sampler reports the loss at once; keeping the last value is left to the notifier.
        QVERIFY(!sampler.sample().systemMemoryTotalBytes);
    }
};

QTEST_GUILESS_MAIN(TestStats)
#include "tst_stats.moc"
