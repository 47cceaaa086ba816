#include "poll_ticker.h"

#include <map>

PollTicker::PollTicker(int periodMs, QObject* parent)
    : QObject(parent) {
    _timer.setTimerType(Qt::PreciseTimer);
    _timer.setInterval(periodMs);
    connect(&_timer, &QTimer::timeout, this, &PollTicker::tick);
}

PollTicker& PollTicker::shared(int periodMs) {
    // Kept to the end of the process; it holds no owner once the streams stop.
    static auto* tickers = new std::map<int, PollTicker*>;
    PollTicker*& ticker = (*tickers)[periodMs];
    if (!ticker)
        ticker = new PollTicker(periodMs);
    return *ticker;
}

void PollTicker::add(const QObject* owner, std::function<void()> poll) {
    if (!_polls.contains(owner))
        _order.append(owner);
    _polls.insert(owner, std::move(poll));
    if (!_timer.isActive())
        _timer.start();
}

void PollTicker::remove(const QObject* owner) {
    if (!_polls.remove(owner))
        return;
    _order.removeOne(owner);
    if (_polls.isEmpty())
        _timer.stop();
}

void PollTicker::tick() {
    // Polls change the list as they run: each owner in it when the tick came
    // is polled once, if it is still in it when its turn comes.
    const QList<const QObject*> order = _order;
    for (const QObject* owner : order) {
        const auto it = _polls.constFind(owner);
        if (it == _polls.constEnd())
            continue;
        const std::function<void()> poll = it.value(); // the entry may go while it runs
        poll();
    }
}
