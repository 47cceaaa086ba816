/*
 * Keeps the retry state of one connection and wakes its owner when an attempt is due. failed()
 * enters Waiting, tick() moves the countdown on until the due time, then enters Reconnecting and
 * emits retryDue. The owner answers with failed() again, or with recovered() or cancel(), which
 * return to Idle. Due times are judged by the clock; the timer only wakes, so an early or late
 * wake does no harm.
 */
#include "reconnect_schedule.h"

#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

class QtWakeTimer final : public WakeTimer {
public:
    QtWakeTimer() {
        _timer.setSingleShot(true);
        QObject::connect(&_timer, &QTimer::timeout, &_timer, [this] {
            // Emptied before the call, because the callback may start the timer again and store a
            // new function here.
            if (_fire)
                std::exchange(_fire, {})();
        });
    }
    void start(qint64 ms, std::function<void()> fire) override {
        _fire = std::move(fire);
        _timer.start(int(std::clamp<qint64>(ms, 0, 60'000)));
    }
    void stop() override {
        _timer.stop();
        _fire = {};
    }

private:
    QTimer _timer;
    std::function<void()> _fire;
};

qint64 randomTenth(qint64 waitMs) {
    // The upper bound is exclusive, hence the 1: a wait of 2000 ms gets 0 to 200 ms more.
    return QRandomGenerator::global()->bounded(waitMs / 10 + 1);
}

} // namespace

ReconnectSchedule::ReconnectSchedule(MonotonicClock clock, WakeTimerSource timers, RetryJitter jitter,
                                     QObject* parent)
    : QObject(parent)
    , _clock(orElapsedClock(std::move(clock)))
    , _timer(timers ? timers() : std::make_unique<QtWakeTimer>())
    , _jitter(jitter ? std::move(jitter) : RetryJitter(randomTenth)) {}

ReconnectSchedule::~ReconnectSchedule() = default;

qint64 ReconnectSchedule::backoffMs(int attempt) {
    if (attempt < 1)
        return 0;
    if (attempt >= 5)
        return 30'000;
    // Attempts 1 to 4 give 2000, 4000, 8000 and 16000 ms; a fifth doubling would pass the 30 s
    // cap.
    return qint64(2000) << (attempt - 1);
}

ReconnectSchedule::Retry ReconnectSchedule::failed(std::optional<qint64> lastPictureAt) {
    const qint64 now = _clock();
    // Only the first failure of an outage sets its beginning; later ones leave it alone.
    if (_phase == Phase::Idle) {
        _outageSince = lastPictureAt.value_or(now);
        _stale.stop();
    }
    // A failed retry had no picture of its own: the count goes on from the
    // one before the outage.
    if (lastPictureAt)
        _stale.restart(*lastPictureAt);
    _stale.update(now);

    Retry retry;
    retry.attempt = ++_attempt;
    const qint64 base = backoffMs(_attempt);
    // Negative jitter counts as none, so the wait never falls below the base.
    retry.waitMs = base + std::max<qint64>(0, _jitter(base));
    _dueAt = now + retry.waitMs;
    _secondsLeft = secondsUntilDue(now);
    _phase = Phase::Waiting;

    ++_retries;
    // With failures at 0, 2, 6 and 14 s, the fourth comes 8 s after the last report and is only
    // counted.
    retry.report = _retries <= reportedFreely || !_lastReportAt || now - *_lastReportAt >= reportIntervalMs;
    if (retry.report) {
        retry.unreported = std::exchange(_unreported, 0);
        _lastReportAt = now;
    } else {
        ++_unreported;
    }
    arm();
    return retry;
}

std::optional<ReconnectSchedule::Recovery> ReconnectSchedule::recovered() {
    if (_phase == Phase::Idle)
        return std::nullopt;
    // Read before cancel(), which sets the attempt count to zero.
    const Recovery recovery{_clock() - _outageSince, _attempt};
    cancel();
    return recovery;
}

// The report counters stay, so a connection that keeps failing and recovering is still held to the
// report limit.
void ReconnectSchedule::cancel() {
    _timer->stop();
    _phase = Phase::Idle;
    _attempt = 0;
    _secondsLeft = 0;
    _stale.stop();
}

int ReconnectSchedule::secondsUntilDue(qint64 now) const {
    const qint64 left = _dueAt - now;
    return left <= 0 ? 0 : int((left + 999) / 1000);
}

void ReconnectSchedule::arm() {
    if (_phase == Phase::Idle) {
        _timer->stop();
        return;
    }
    qint64 next = 1000;
    if (_phase == Phase::Waiting) {
        // At each whole second of the countdown, and at the due time itself.
        const qint64 left = _dueAt - _clock();
        // With 2150 ms left it wakes in 150 ms, just as the rounded-up countdown goes from 3 to 2.
        next = left <= 0 ? 0 : (left % 1000 == 0 ? 1000 : left % 1000);
    }
    _timer->start(next, [this] { tick(); });
}

void ReconnectSchedule::tick() {
    const qint64 now = _clock();
    bool changes = _stale.update(now);
    if (_phase == Phase::Waiting && now >= _dueAt) {
        _phase = Phase::Reconnecting;
        _secondsLeft = 0;
        // Armed first: the owner may fail again, or cancel, from the signal.
        arm();
        // changed() is not emitted on this path, even if the stale count moved.
        Q_EMIT retryDue();
        return;
    }
    if (_phase == Phase::Waiting) {
        const int left = secondsUntilDue(now);
        changes = changes || left != _secondsLeft;
        _secondsLeft = left;
    }
    arm();
    if (changes)
        Q_EMIT changed();
}
