#pragma once

#include "app_stats.h"
#include "core/util/monotonic_clock.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

// Publishes the status strip's figures once at creation and then every
// second: the video bytes received in the last period, and a platform sample.
// Everything runs on the user-interface thread.
class AppStatsNotifier final : public QObject {
    Q_OBJECT
public:
    using Clock = MonotonicClock;

    explicit AppStatsNotifier(std::unique_ptr<StatsSampler> sampler, Clock clock = {},
                              QObject* parent = nullptr);

    const AppStats& state() const { return _state; }
    // Video bytes received since the caller's previous report; 0 and below
    // are ignored.
    void recordNetworkBytes(qint64 bytes);

    static constexpr int periodMs = 1000;

Q_SIGNALS:
    void changed(const AppStats& stats);

private:
    friend class AppStatsNotifierTestAccess;

    // One publication; the timer runs it every second.
    void _publishTick();

    std::unique_ptr<StatsSampler> _sampler;
    Clock _clock;
    AppStats _state;
    qint64 _periodBytes = 0;
    qint64 _periodStartMs = 0;
    QTimer _timer;
};
