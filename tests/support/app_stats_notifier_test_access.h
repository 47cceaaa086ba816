#pragma once

#include "core/stats/app_stats_notifier.h"

// A publication at the moment the suite chooses rather than on the timer.
class AppStatsNotifierTestAccess {
public:
    static void publishTick(AppStatsNotifier& notifier) { notifier._publishTick(); }
};
