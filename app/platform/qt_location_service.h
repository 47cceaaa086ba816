#pragma once

#include "location_service.h"

#include <QObject>

#include <functional>
#include <memory>

class QGeoPositionInfoSource;

// LocationService over a Qt Positioning source, the platform's default one
// unless a factory says otherwise. Qt 6.4 has no
// permission API, so permissions are inferred from what the source last
// reported: an access error counts as a refusal, anything else as granted.
class QtLocationService final : public LocationService {
public:
    // Makes the source as a child of `parent`, or gives null when there is none.
    using SourceFactory = std::function<QGeoPositionInfoSource*(QObject* parent)>;

    // Without a factory, the platform's default source is used.
    explicit QtLocationService(SourceFactory makeSource = {});
    ~QtLocationService() override;

    QCoro::Task<bool> isServiceEnabled() override;
    QCoro::Task<Permission> checkPermission() override;
    // There is no prompt to show, so this is the same as checkPermission().
    QCoro::Task<Permission> requestPermission() override;
    QCoro::Task<std::optional<GeoPosition>> currentPosition(std::chrono::milliseconds limit) override;

private:
    // Null when the platform has no positioning backend at all.
    QGeoPositionInfoSource* source();
    Permission permissionNow();

    SourceFactory _makeSource;
    // Parent of the source, so it goes away with the service.
    std::unique_ptr<QObject> _owner;
    QGeoPositionInfoSource* _source = nullptr;
    bool _sourceLookedUp = false;
};
