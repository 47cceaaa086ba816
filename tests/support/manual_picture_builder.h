#pragma once

#include "core/video/picture_build.h"

#include <QList>
#include <QPromise>

#include <memory>

// Builds pictures only when the test says so, to try what happens while a
// build is still running.
class ManualPictureBuilder final : public PictureBuilder {
public:
    struct Pending {
        PictureJob job;
        std::shared_ptr<QPromise<BuiltPicture>> promise;
    };
    QList<Pending> pending;

    QFuture<BuiltPicture> build(PictureJob job) override {
        auto promise = std::make_shared<QPromise<BuiltPicture>>();
        promise->start();
        pending.append(Pending{std::move(job), promise});
        return promise->future();
    }

    // Finishes the oldest build the way the real builder would.
    void finishOne() {
        Pending next = pending.takeFirst();
        next.promise->addResult(buildPicture(std::move(next.job)));
        next.promise->finish();
    }
};
