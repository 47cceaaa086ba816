#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <algorithm>

// The longest the event loop of this thread went without running a 5 ms
// timer, less the time the thread only waited for a processor: how long
// something held the thread, by its own work or by waiting on something.
// Taking out the waits for a processor keeps a busy machine from looking
// like a held thread. A test of blocking, not a figure of speed.
class LoopStallWatch {
public:
    LoopStallWatch() {
        _timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&_timer, &QTimer::timeout, [this] { tick(); });
        _clock.start();
        _lastWaitMs = runQueueWaitMs();
        _timer.start(5);
    }

    qint64 longestStallMs() {
        tick();
        return _longest;
    }

private:
    void tick() {
        const qint64 now = _clock.elapsed();
        const qint64 wait = runQueueWaitMs();
        _longest = std::max(_longest, (now - _last) - (wait - _lastWaitMs));
        _last = now;
        _lastWaitMs = wait;
    }

    // Time this thread spent runnable but not running, from the scheduler's
    // statistics; 0 where they cannot be read (the whole gap then counts).
    static qint64 runQueueWaitMs() {
        QFile stats(QStringLiteral("/proc/thread-self/schedstat"));
        if (!stats.open(QIODevice::ReadOnly))
            return 0;
        const QList<QByteArray> fields = stats.readAll().split(' ');
        return fields.size() >= 2 ? fields[1].toLongLong() / 1'000'000 : 0;
    }

    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _last = 0;
    qint64 _lastWaitMs = 0;
    qint64 _longest = 0;
};
