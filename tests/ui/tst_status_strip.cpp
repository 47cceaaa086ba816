/*
 * Checks the SystemStatsStrip widget by looking up its child labels and frames by object name. One
 * test publishes an AppStats and reads the formatted texts; the others show the strip at fixed
 * widths to check chip order, spacing and sideways scrolling.
 */
#include "ui/widgets/system_stats_strip.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <QTest>

class TestStatusStrip : public QObject {
    Q_OBJECT

    static QString value(SystemStatsStrip& s, const char* name) {
        return s.findChild<QLabel*>(QLatin1String(name))->text();
    }

private Q_SLOTS:
    void chipsShowEachPublication() {
        SystemStatsStrip strip;
        // Before the first publication the bandwidth reads as zero, while the other two show
        // dashes for an unknown value.
        QCOMPARE(value(strip, "bandwidth"), QStringLiteral("0 B/s"));
        QCOMPARE(value(strip, "systemCpu"), QStringLiteral("--%"));
        QCOMPARE(value(strip, "appMemory"), QStringLiteral("--"));

        AppStats stats;
        // 1572864 is 1.5 × 1048576, so units step by 1024. Likewise 1 << 29 bytes is 512M and 3 <<
        // 29 is 1.5G.
        stats.networkBytesPerSecond = 1572864;
        stats.systemCpuPercent = 42.4;
        stats.appCpuPercent = 3.24;
        stats.systemMemoryUsedBytes = 1ll << 29;
        stats.systemMemoryTotalBytes = 16ll << 30;
        stats.appRssBytes = 3ll << 29;
        strip.setStats(stats);
        QCOMPARE(value(strip, "bandwidth"), QStringLiteral("1.5 MB/s"));
        QCOMPARE(value(strip, "systemCpu"), QStringLiteral("42%"));
        QCOMPARE(value(strip, "appCpu"), QStringLiteral("3.2%"));
        QCOMPARE(value(strip, "systemMemory"), QStringLiteral("512M/16.0G"));
        QCOMPARE(value(strip, "appMemory"), QStringLiteral("1.5G"));
    }

    void labelsInOrderSixApart() {
        SystemStatsStrip strip;
        strip.resize(1200, 40);
        strip.show();
        QVERIFY(QTest::qWaitForWindowExposed(&strip));
        QList<QFrame*> chips = strip.findChildren<QFrame*>(QStringLiteral("statChip"));
        QCOMPARE(chips.size(), 5);
        // findChildren gives no promise of screen order, so the chips are sorted by their left
        // edge before neighbours are compared.
        std::sort(chips.begin(), chips.end(), [](QFrame* a, QFrame* b) { return a->x() < b->x(); });
        QStringList captions;
        for (int i = 0; i < chips.size(); ++i) {
            // The second label in a chip is its caption.
            captions << chips[i]->findChildren<QLabel*>().at(1)->text();
            if (i > 0)
                QCOMPARE(chips[i]->x() - (chips[i - 1]->x() + chips[i - 1]->width()), 6);
        }
        QCOMPARE(captions, (QStringList{QStringLiteral("Băng thông"), QStringLiteral("CPU máy"),
                                        QStringLiteral("CPU app"), QStringLiteral("RAM máy"),
                                        QStringLiteral("RAM app")}));
        QCOMPARE(chips.first()->x(), 0); // aligned left
    }

    void scrollsSidewaysWhenNarrow() {
        SystemStatsStrip strip;
        strip.resize(180, 40);
        strip.show();
        QVERIFY(QTest::qWaitForWindowExposed(&strip));
        // The scroll range is set by the layout, which may settle after the window is exposed, so
        // both checks retry.
        QTRY_VERIFY(strip.horizontalScrollBar()->maximum() > 0);
        strip.resize(1400, 40);
        QTRY_COMPARE(strip.horizontalScrollBar()->maximum(), 0);
    }
};

QTEST_MAIN(TestStatusStrip)
#include "tst_status_strip.moc"
