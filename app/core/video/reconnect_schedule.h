#pragma once

#include "core/util/monotonic_clock.h"
#include "stale_picture_count.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

// One pending wake-up at a time; tests hand in timers they fire by hand.
class WakeTimer {
public:
    virtual ~WakeTimer() = default;
    // Calls `fire` once, `ms` from now, in place of what was pending.
    virtual void start(qint64 ms, std::function<void()> fire) = 0;
    virtual void stop() = 0;
};
using WakeTimerSource = std::function<std::unique_ptr<WakeTimer>()>;
// What is added to a wait of `waitMs`, so that cells that failed together do
// not all try again at the same moment.
using RetryJitter = std::function<qint64(qint64 waitMs)>;

// When a live stream or a PTZ login that failed is tried again, and what
// its owner says meanwhile. The waits grow 2, 4, 8, 16, 30, 30 … s, each
// with up to a tenth more at random; a countdown changes at every whole
// second, and the time since the last picture still counts. A recovery
// starts the waits over. Which retries are worth an event is decided here
// too: the first three of the owner's life, then at most one a minute.
class ReconnectSchedule final : public QObject {
    Q_OBJECT
public:
    enum class Phase {
        Idle,         // working, or never failed
        Waiting,      // for the next attempt
        Reconnecting, // an attempt runs
    };
    // What a failure decided.
    struct Retry {
        int attempt = 0;     // 1 for the first retry after things worked
        qint64 waitMs = 0;   // jitter included
        bool report = false; // worth an event
        int unreported = 0;  // retries left without an event since the last one that had one
    };
    struct Recovery {
        qint64 outageMs = 0; // from the last picture (without one, the first failure) to now
        int attempts = 0;
    };

    static constexpr int reportedFreely = 3;
    static constexpr qint64 reportIntervalMs = 60'000;

    // Empty `timers` and `jitter` take Qt timers and a random tenth at most.
    explicit ReconnectSchedule(MonotonicClock clock, WakeTimerSource timers = {}, RetryJitter jitter = {},
                               QObject* parent = nullptr);
    ~ReconnectSchedule() override;

    // The attempt failed, or what worked stopped working: wait, then
    // `retryDue`. `lastPictureAt` (on the clock) is when the picture still
    // on screen arrived; the stale count runs from it.
    Retry failed(std::optional<qint64> lastPictureAt = std::nullopt);
    // Working again: the outage this ends, if there was one.
    std::optional<Recovery> recovered();
    // Nothing more is tried (paused, signed out, the owner going); the
    // next failure waits 2 s again.
    void cancel();

    Phase phase() const { return _phase; }
    bool isActive() const { return _phase != Phase::Idle; }
    int attempt() const { return _attempt; }
    // While waiting: whole seconds left, rounded up.
    int secondsLeft() const { return _secondsLeft; }
    // Seconds since the last picture once they reach five; 0 without one.
    int staleSeconds() const { return _stale.seconds(); }

    // The wait before retry `attempt` (from 1), jitter left out.
    static qint64 backoffMs(int attempt);

Q_SIGNALS:
    // The wait is over: the phase is Reconnecting, the owner tries again.
    void retryDue();
    // The seconds left or the stale count changed.
    void changed();

private:
    void arm();
    void tick();
    int secondsUntilDue(qint64 now) const;

    MonotonicClock _clock;
    std::unique_ptr<WakeTimer> _timer;
    RetryJitter _jitter;
    Phase _phase = Phase::Idle;
    int _attempt = 0;
    qint64 _dueAt = 0;
    int _secondsLeft = 0;
    qint64 _outageSince = 0;
    StalePictureCount _stale;
    // Over the owner's whole life, outages and recoveries alike.
    int _retries = 0;
    int _unreported = 0;
    std::optional<qint64> _lastReportAt;
};
