#pragma once

#include <QCoroSignal>
#include <QCoroTask>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

// Wakes the waiting side of withTimeout once, whichever comes first: the
// task's end or the timer.
class TimeoutLatch final : public QObject {
    Q_OBJECT
public:
    void fire() {
        if (_fired)
            return;
        _fired = true;
        Q_EMIT fired();
    }
    bool hasFired() const { return _fired; }

Q_SIGNALS:
    void fired();

private:
    bool _fired = false;
};

namespace detail {

template <typename T> struct TimeoutShared {
    std::optional<T> value;
    std::exception_ptr error;
    bool finished = false;
};

template <typename T>
QCoro::Task<> runToLatch(QCoro::Task<T> task, std::shared_ptr<TimeoutShared<T>> shared,
                         std::shared_ptr<TimeoutLatch> latch) {
    try {
        shared->value = co_await std::move(task);
    } catch (...) {
        shared->error = std::current_exception();
    }
    shared->finished = true;
    latch->fire();
}

inline QCoro::Task<> runVoidToLatch(QCoro::Task<> task, std::shared_ptr<TimeoutShared<bool>> shared,
                                    std::shared_ptr<TimeoutLatch> latch) {
    try {
        co_await std::move(task);
        shared->value = true;
    } catch (...) {
        shared->error = std::current_exception();
    }
    shared->finished = true;
    latch->fire();
}

inline QCoro::Task<> waitForLatch(std::shared_ptr<TimeoutLatch> latch, std::chrono::milliseconds limit) {
    if (latch->hasFired())
        co_return;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, latch.get(), &TimeoutLatch::fire);
    timer.start(limit);
    co_await qCoro(latch.get(), &TimeoutLatch::fired);
}

} // namespace detail

// Awaits `task` for at most `limit`. None when the limit ran out first; the
// task then runs on by itself and its result is dropped. An exception the task
// raised in time reaches the caller.
template <typename T>
QCoro::Task<std::optional<T>> withTimeout(QCoro::Task<T> task, std::chrono::milliseconds limit) {
    auto shared = std::make_shared<detail::TimeoutShared<T>>();
    auto latch = std::make_shared<TimeoutLatch>();
    detail::runToLatch(std::move(task), shared, latch);
    co_await detail::waitForLatch(latch, limit);
    if (!shared->finished)
        co_return std::nullopt;
    if (shared->error)
        std::rethrow_exception(shared->error);
    co_return std::move(shared->value);
}

// The same for a task without a result: true when it finished in time.
inline QCoro::Task<bool> withTimeout(QCoro::Task<> task, std::chrono::milliseconds limit) {
    auto shared = std::make_shared<detail::TimeoutShared<bool>>();
    auto latch = std::make_shared<TimeoutLatch>();
    detail::runVoidToLatch(std::move(task), shared, latch);
    co_await detail::waitForLatch(latch, limit);
    if (!shared->finished)
        co_return false;
    if (shared->error)
        std::rethrow_exception(shared->error);
    co_return true;
}
