#pragma once

#include <QCoroSignal>
#include <QCoroTask>
#include <QObject>

// A one-time event several coroutines can wait for: fired once, and waiting
// after it fired returns at once.
class Latch final : public QObject {
    Q_OBJECT
public:
    void fire() {
        if (_fired)
            return;
        _fired = true;
        Q_EMIT fired();
    }
    bool hasFired() const { return _fired; }

    QCoro::Task<> wait() {
        if (!_fired)
            co_await qCoro(this, &Latch::fired);
    }

Q_SIGNALS:
    void fired();

private:
    bool _fired = false;
};
