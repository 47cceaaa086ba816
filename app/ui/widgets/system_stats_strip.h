#pragma once

#include "core/stats/app_stats.h"

#include <QScrollArea>

class QLabel;
class QHBoxLayout;

// The top bars' five figures as chips in one row, 6 px apart, scrolling
// sideways when the row does not fit.
class SystemStatsStrip final : public QScrollArea {
    Q_OBJECT
public:
    explicit SystemStatsStrip(QWidget* parent = nullptr);

    // Redraws every chip from one publication.
    void setStats(const AppStats& stats);

    static constexpr int chipSpacing = 6;
    static constexpr int chipHeight = 26;

private:
    QLabel* _statChip(int symbol, const QString& label, const QString& name);

    QHBoxLayout* _row;
    QLabel* _bandwidth;
    QLabel* _systemCpu;
    QLabel* _appCpu;
    QLabel* _systemMemory;
    QLabel* _appMemory;
};
