#include "login_location.h"

#include <chrono>

using namespace std::chrono_literals;

namespace {

// Long enough for a network-based fix, short enough that signing in does not
// feel stuck when no fix is coming.
constexpr std::chrono::milliseconds loginPositionLimit = 5s;

} // namespace

QCoro::Task<std::optional<QString>> prepareLoginLocationPermission(LocationService& location) {
    try {
        const bool enabled = co_await location.isServiceEnabled();
        if (!enabled)
            co_return QStringLiteral("Dịch vụ vị trí Windows đang tắt, desktop sẽ không có GPS đăng nhập");

        LocationService::Permission permission = co_await location.checkPermission();
        // Only a plain refusal is worth asking again; "denied forever" would not
        // show a prompt anyway, and the user has to go to the settings for it.
        if (permission == LocationService::Permission::Denied)
            permission = co_await location.requestPermission();

        switch (permission) {
        case LocationService::Permission::DeniedForever:
            co_return QStringLiteral(
                "Quyền vị trí đang bị chặn, hãy mở Settings > Privacy & security > Location");
        case LocationService::Permission::Denied:
            co_return QStringLiteral("Bạn chưa cấp quyền vị trí, desktop sẽ không có GPS đăng nhập");
        case LocationService::Permission::WhileInUse:
        case LocationService::Permission::Always:
        case LocationService::Permission::UnableToDetermine:
            // Platforms that cannot tell still get to try for a position.
            break;
        }
        co_return std::nullopt;
    } catch (...) {
        co_return QStringLiteral("Không kiểm tra được quyền vị trí trên Windows");
    }
}

QCoro::Task<std::optional<GeoPosition>> getLoginPosition(LocationService& location, bool checkPermission) {
    if (checkPermission) {
        const std::optional<QString> refusal = co_await prepareLoginLocationPermission(location);
        if (refusal)
            co_return std::nullopt;
    }
    // The position is a nice-to-have for the sign-in record; nothing about it
    // may stop the user from signing in.
    try {
        co_return co_await location.currentPosition(loginPositionLimit);
    } catch (...) {
        co_return std::nullopt;
    }
}
