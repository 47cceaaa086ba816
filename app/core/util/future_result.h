#pragma once

#include <QCoroSignal>
#include <QCoroTask>
#include <QFuture>
#include <QFutureWatcher>

// Awaits a future's result, or `fallback` when it ends without one (its
// promise was dropped or cancelled). Awaiting the QFuture itself would read a
// result that is not there.
template <typename T> QCoro::Task<T> resultOr(QFuture<T> future, T fallback) {
    if (!future.isFinished()) {
        QFutureWatcher<T> watcher;
        watcher.setFuture(future);
        co_await qCoro(&watcher, &QFutureWatcherBase::finished);
    }
    co_return future.resultCount() > 0 ? future.result() : fallback;
}
