#pragma once

#include <QCoroTask>

#include <chrono>
#include <optional>

struct GeoPosition {
    double latitude = 0;
    double longitude = 0;
};

// The desktop's location, with the permission model of the platform.
class LocationService {
public:
    enum class Permission { Denied, DeniedForever, WhileInUse, Always, UnableToDetermine };

    virtual ~LocationService() = default;
    virtual QCoro::Task<bool> isServiceEnabled() = 0;
    virtual QCoro::Task<Permission> checkPermission() = 0;
    // May show the platform's own prompt.
    virtual QCoro::Task<Permission> requestPermission() = 0;
    // Medium accuracy; none when no position arrives within `limit` or on error.
    virtual QCoro::Task<std::optional<GeoPosition>> currentPosition(std::chrono::milliseconds limit) = 0;
};
