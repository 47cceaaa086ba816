#pragma once

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QThread>

#include <memory>
#include <type_traits>

// Runs `work` on a short-lived thread of its own, named `name`, and answers
// its result. Not Qt's global pool: the application's end waits for that
// pool, and this work may sit in the bridge or on the disk for long.
template <typename Work> QFuture<std::invoke_result_t<Work>> runOnOwnThread(const QString& name, Work work) {
    using Result = std::invoke_result_t<Work>;
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    QThread* worker = QThread::create([promise, work = std::move(work)]() mutable {
        promise->addResult(work());
        promise->finish();
    });
    worker->setObjectName(name);
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
    return future;
}
