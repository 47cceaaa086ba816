#pragma once

#include "platform/location_service.h"

#include <QCoroTimer>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

// A LocationService whose answers are set by the test. Every call is counted,
// and `throwAt` makes one step fail the way a platform error would: the
// exception comes out of the awaited task, not out of the call itself.
class FakeLocationService final : public LocationService {
public:
    enum class Step { Nowhere, ServiceCheck, PermissionCheck, PermissionRequest, Position };

    bool enabled = true;
    Permission checkAnswer = Permission::WhileInUse;
    Permission requestAnswer = Permission::WhileInUse;
    std::optional<GeoPosition> position = GeoPosition{10.7769, 106.7009};
    Step throwAt = Step::Nowhere;
    // How long currentPosition() takes before answering; the limit it is
    // given is not applied, so callers' own time limits can be exercised.
    std::chrono::milliseconds positionDelay{0};
    // How long a permission check takes (a platform prompt left unanswered).
    std::chrono::milliseconds permissionDelay{0};

    int serviceChecks = 0;
    int permissionChecks = 0;
    int permissionRequests = 0;
    int positionRequests = 0;
    std::optional<std::chrono::milliseconds> lastPositionLimit;

    ~FakeLocationService() override { *_alive = false; }

    QCoro::Task<bool> isServiceEnabled() override {
        ++serviceChecks;
        failIfAt(Step::ServiceCheck);
        co_return enabled;
    }

    QCoro::Task<Permission> checkPermission() override {
        ++permissionChecks;
        if (permissionDelay > std::chrono::milliseconds::zero())
            co_await sleepWhileAlive(permissionDelay);
        failIfAt(Step::PermissionCheck);
        co_return checkAnswer;
    }

    QCoro::Task<Permission> requestPermission() override {
        ++permissionRequests;
        failIfAt(Step::PermissionRequest);
        co_return requestAnswer;
    }

    QCoro::Task<std::optional<GeoPosition>> currentPosition(std::chrono::milliseconds limit) override {
        ++positionRequests;
        lastPositionLimit = limit;
        if (positionDelay > std::chrono::milliseconds::zero())
            co_await sleepWhileAlive(positionDelay);
        failIfAt(Step::Position);
        co_return position;
    }

private:
    // A caller that stopped waiting leaves the call running; when the test
    // has dropped the fake by then, the call fails instead of touching it.
    QCoro::Task<> sleepWhileAlive(std::chrono::milliseconds delay) {
        const std::shared_ptr<bool> alive = _alive;
        co_await QCoro::sleepFor(delay);
        if (!*alive)
            throw std::runtime_error("location service gone");
    }

    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);

    void failIfAt(Step step) const {
        if (throwAt == step)
            throw std::runtime_error("location platform failure");
    }
};
