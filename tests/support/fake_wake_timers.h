#pragma once

#include "core/video/reconnect_schedule.h"

#include <QList>

#include <algorithm>
#include <memory>

// Wake-up timers on a clock the test moves by hand: `advance` moves it and
// fires each timer when its time comes, in order, as often as they are
// armed again on the way.
class FakeWakeTimers {
public:
    explicit FakeWakeTimers(qint64& now)
        : _now(now) {}

    WakeTimerSource source() {
        return [this] { return std::make_unique<Timer>(*this); };
    }

    void advance(qint64 ms) {
        const qint64 end = _now + ms;
        while (Timer* next = nextDue(end)) {
            _now = std::max(_now, next->due);
            next->armed = false;
            auto fire = std::move(next->fire);
            fire();
        }
        _now = end;
    }

    // Timers waiting to fire.
    int armed() const {
        return int(std::count_if(_timers.begin(), _timers.end(), [](const Timer* t) { return t->armed; }));
    }

private:
    struct Timer final : WakeTimer {
        explicit Timer(FakeWakeTimers& owner)
            : owner(owner) {
            owner._timers.append(this);
        }
        ~Timer() override { owner._timers.removeAll(this); }
        void start(qint64 ms, std::function<void()> f) override {
            due = owner._now + ms;
            fire = std::move(f);
            armed = true;
        }
        void stop() override {
            armed = false;
            fire = {};
        }

        FakeWakeTimers& owner;
        qint64 due = 0;
        bool armed = false;
        std::function<void()> fire;
    };

    Timer* nextDue(qint64 end) const {
        Timer* next = nullptr;
        for (Timer* t : _timers)
            if (t->armed && t->due <= end && (!next || t->due < next->due))
                next = t;
        return next;
    }

    qint64& _now;
    QList<Timer*> _timers;
};
