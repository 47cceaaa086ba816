#pragma once

#include "platform/location_service.h"

#include <QString>

#include <optional>

// None when the position may be asked for; otherwise the reason why not, for
// the user. Never throws.
QCoro::Task<std::optional<QString>> prepareLoginLocationPermission(LocationService& location);

// The position for a sign-in, or none (permission refused, no fix within 5 s,
// any failure). With `checkPermission` the permission is prepared first.
QCoro::Task<std::optional<GeoPosition>> getLoginPosition(LocationService& location,
                                                         bool checkPermission = true);
