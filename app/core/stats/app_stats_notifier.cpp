#include "app_stats_notifier.h"

#include <algorithm>
#include <cmath>

AppStatsNotifier::AppStatsNotifier(std::unique_ptr<StatsSampler> sampler, Clock clock, QObject* parent)
    : QObject(parent)
    , _sampler(std::move(sampler))
    , _clock(orElapsedClock(std::move(clock))) {
    _periodStartMs = _clock();
    _state.appRssBytes = _sampler->readRssBytes();
    _publishTick();
    _timer.setInterval(periodMs);
    connect(&_timer, &QTimer::timeout, this, &AppStatsNotifier::_publishTick);
    _timer.start();
}

void AppStatsNotifier::recordNetworkBytes(qint64 bytes) {
    if (bytes > 0)
        _periodBytes += bytes;
}

void AppStatsNotifier::_publishTick() {
    const qint64 bytes = std::exchange(_periodBytes, 0);
    const qint64 now = _clock();
    // A period is divided by the time it really lasted: a blocking call on
    // this thread can stretch it to many seconds. One shorter than a second
    // (the tick at creation) counts as a second.
    const qint64 elapsed = std::max<qint64>(now - std::exchange(_periodStartMs, now), periodMs);
    const qint64 bandwidth = std::llround(double(bytes) * 1000.0 / double(elapsed));

    PlatformStatsSample sample = _sampler->sample();
    if (!sample.appRssBytes)
        sample.appRssBytes = _sampler->readRssBytes();
    _state = _state.updated(bandwidth, sample);
    Q_EMIT changed(_state);
}
