#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QTimer>

#include <functional>

// One timer for every stream polled at the same period: a grid's cells are
// polled in one wake-up rather than one each, and the timer runs only while
// somebody polls. Lives on the thread that first asks for it.
class PollTicker final : public QObject {
    Q_OBJECT
public:
    explicit PollTicker(int periodMs, QObject* parent = nullptr);

    // The process-wide ticker of that period.
    static PollTicker& shared(int periodMs);

    // `poll` runs on every tick until `remove(owner)`; adding an owner again
    // replaces its poll. A poll may add or remove owners, itself included.
    void add(const QObject* owner, std::function<void()> poll);
    void remove(const QObject* owner);
    bool contains(const QObject* owner) const { return _polls.contains(owner); }
    bool isRunning() const { return _timer.isActive(); }
    int periodMs() const { return _timer.interval(); }

private:
    void tick();

    QTimer _timer;
    QList<const QObject*> _order; // polled in the order they came
    QHash<const QObject*, std::function<void()>> _polls;
};
