/*
 * Builds five captioned chips in a row inside a scroll area and afterwards only rewrites their
 * value labels. The constructor makes the row first, since each chip appends itself to it, and the
 * order of those calls is the order on screen. Every update goes through setStats, which formats
 * all five figures from one AppStats.
 */
#include "system_stats_strip.h"

#include "core/stats/stats_format.h"
#include "line_icons.h"
#include "ui/theme/app_theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>

SystemStatsStrip::SystemStatsStrip(QWidget* parent)
    : QScrollArea(parent) {
    setObjectName(QStringLiteral("SystemStatsStrip"));
    setFrameShape(QFrame::NoFrame);
    // Lets the content widget grow with the viewport; once the row's minimum width no longer fits,
    // the horizontal bar appears.
    setWidgetResizable(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    horizontalScrollBar()->setFixedHeight(4);
    // 26 + 6 = 32 pixels: the 4 of the scroll bar fit under the chips, with 2 to spare.
    setFixedHeight(chipHeight + 6);
    // The child selectors reach the viewport and the content widget but stop there, so the chips
    // keep their own background.
    setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));

    auto* content = new QWidget;
    _row = new QHBoxLayout(content);
    _row->setContentsMargins(0, 0, 0, 0);
    _row->setSpacing(chipSpacing);
    _bandwidth =
        _statChip(int(LineIcons::Symbol::Network), QStringLiteral("Băng thông"), QStringLiteral("bandwidth"));
    _systemCpu = _statChip(int(LineIcons::Symbol::Speedometer), QStringLiteral("CPU máy"),
                           QStringLiteral("systemCpu"));
    _appCpu =
        _statChip(int(LineIcons::Symbol::Processor), QStringLiteral("CPU app"), QStringLiteral("appCpu"));
    _systemMemory =
        _statChip(int(LineIcons::Symbol::Storage), QStringLiteral("RAM máy"), QStringLiteral("systemMemory"));
    _appMemory =
        _statChip(int(LineIcons::Symbol::Memory), QStringLiteral("RAM app"), QStringLiteral("appMemory"));
    // Stays last and absorbs spare width, so the chips keep their size at the left.
    _row->addStretch(1);
    setWidget(content);
    // Needs all five labels to exist; it fills them with default figures so that none is blank
    // before the first update.
    setStats(AppStats{});
}

// Returns just the value label, the one part that changes later. The symbol travels as an int
// because the header does not include the icon enum.
QLabel* SystemStatsStrip::_statChip(int symbol, const QString& label, const QString& name) {
    auto* chip = new QFrame;
    chip->setObjectName(QStringLiteral("statChip"));
    chip->setFixedHeight(chipHeight);
    // QLabel derives from QFrame, so without the #statChip name the border would also be drawn
    // around the labels inside.
    chip->setStyleSheet(
        QStringLiteral("QFrame#statChip { background: %1; border: 1px solid %2; border-radius: 8px; }")
            .arg(AppTheme::surface.name(), AppTheme::border.name()));
    auto* layout = new QHBoxLayout(chip);
    layout->setContentsMargins(8, 0, 10, 0);
    layout->setSpacing(5);
    auto* icon = new QLabel(chip);
    icon->setPixmap(LineIcons::icon(LineIcons::Symbol(symbol), AppTheme::secondary, 14).pixmap(14, 14));
    auto* caption = new QLabel(label, chip);
    caption->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(AppTheme::textSecondary.name()));
    auto* value = new QLabel(chip);
    value->setObjectName(name);
    value->setStyleSheet(
        QStringLiteral("color: %1; font-size: 12px; font-weight: 700;").arg(AppTheme::textPrimary.name()));
    layout->addWidget(icon);
    layout->addWidget(caption);
    layout->addWidget(value);
    // The chip was made without a parent; adding it to the row hands it to the content widget.
    _row->addWidget(chip);
    return value;
}

void SystemStatsStrip::setStats(const AppStats& stats) {
    using namespace SystemStats;
    _bandwidth->setText(_formatBandwidth(stats.networkBytesPerSecond) + QStringLiteral("/s"));
    _systemCpu->setText(_formatPercent(stats.systemCpuPercent));
    _appCpu->setText(_formatPercent(stats.appCpuPercent));
    _systemMemory->setText(_formatMemoryPair(stats.systemMemoryUsedBytes, stats.systemMemoryTotalBytes));
    _appMemory->setText(_formatBytes(stats.appRssBytes));
}
