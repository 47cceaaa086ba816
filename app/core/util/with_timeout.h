#pragma once

#include "latch.h"

#include <QCoroSignal>
#include <QCoroTask>
#include <QTimer>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

namespace detail {

template <typename T> struct TimeoutShared {
    std::optional<T> value;
    std::exception_ptr error;
    bool finished = false;
};

template <typename T>
QCoro::Task<> runToLatch(QCoro::Task<T> task, std::shared_ptr<TimeoutShared<T>> shared,
                         std::shared_ptr<Latch> latch) {
    try {
        shared->value = co_await std::move(task);
    } catch (...) {
        shared->error = std::current_exception();
    }
    shared->finished = true;
    latch->fire();
}

inline QCoro::Task<> runVoidToLatch(QCoro::Task<> task, std::shared_ptr<TimeoutShared<bool>> shared,
                                    std::shared_ptr<Latch> latch) {
    try {
        co_await std::move(task);
        shared->value = true;
    } catch (...) {
        shared->error = std::current_exception();
    }
    shared->finished = true;
    latch->fire();
}

inline QCoro::Task<> waitForLatch(std::shared_ptr<Latch> latch, std::chrono::milliseconds limit) {
    if (latch->hasFired())
        co_return;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, latch.get(), &Latch::fire);
    timer.start(limit);
    co_await qCoro(latch.get(), &Latch::fired);
}

} // namespace detail

// Awaits `task` for at most `limit`. None when the limit ran out first; the
// task then runs on by itself and its result is dropped. An exception the task
// raised in time reaches the caller.
template <typename T>
QCoro::Task<std::optional<T>> withTimeout(QCoro::Task<T> task, std::chrono::milliseconds limit) {
    auto shared = std::make_shared<detail::TimeoutShared<T>>();
    auto latch = std::make_shared<Latch>();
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
    auto latch = std::make_shared<Latch>();
    detail::runVoidToLatch(std::move(task), shared, latch);
    co_await detail::waitForLatch(latch, limit);
    if (!shared->finished)
        co_return false;
    if (shared->error)
        std::rethrow_exception(shared->error);
    co_return true;
}
