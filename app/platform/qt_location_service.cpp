#include "qt_location_service.h"

#include <QGeoPositionInfo>
#include <QGeoPositionInfoSource>
#include <QPointer>
#include <QTimer>

#include <coroutine>
#include <utility>

using namespace std::chrono_literals;

namespace {

// Backstop over the source's own update timeout, which some backends never
// report; the margin lets a properly timed-out request end with its error.
constexpr std::chrono::milliseconds backstopMargin = 500ms;

// Resumes its awaiter once, after the first finish(); later calls are ignored,
// since the request ends on whichever of position, error or backstop comes
// first and the others may still fire. Connections that feed it use context()
// so they die with it.
class FirstOutcome {
public:
    QObject* context() { return &_context; }

    void finish() {
        if (_finished)
            return;
        _finished = true;
        // Resuming right inside the signal would run the caller's code within
        // the emitter's call, which may be the source's destructor. The queued
        // hop runs it from the event loop, and is dropped with the context
        // should the frame be gone by then.
        QMetaObject::invokeMethod(
            &_context,
            [this] {
                if (const std::coroutine_handle<> waiter = std::exchange(_waiter, {}))
                    waiter.resume();
            },
            Qt::QueuedConnection);
    }

    // Ready at once when the source answered inside requestUpdate() itself.
    auto wait() {
        struct Awaiter {
            FirstOutcome* outcome;
            bool await_ready() const noexcept { return outcome->_finished; }
            void await_suspend(std::coroutine_handle<> waiter) noexcept { outcome->_waiter = waiter; }
            void await_resume() const noexcept {}
        };
        return Awaiter{this};
    }

private:
    QObject _context;
    bool _finished = false;
    std::coroutine_handle<> _waiter;
};

} // namespace

QtLocationService::QtLocationService(SourceFactory makeSource)
    : _makeSource(std::move(makeSource))
    , _owner(std::make_unique<QObject>()) {
    if (!_makeSource)
        _makeSource = [](QObject* parent) { return QGeoPositionInfoSource::createDefaultSource(parent); };
}

QtLocationService::~QtLocationService() = default;

QGeoPositionInfoSource* QtLocationService::source() {
    // Loading the positioning plugins is slow and their set does not change
    // while the application runs, so one look is enough.
    if (!_sourceLookedUp) {
        _sourceLookedUp = true;
        _source = _makeSource(_owner.get());
        if (_source)
            _source->setPreferredPositioningMethods(QGeoPositionInfoSource::AllPositioningMethods);
    }
    return _source;
}

LocationService::Permission QtLocationService::permissionNow() {
    QGeoPositionInfoSource* positions = source();
    if (!positions)
        return Permission::UnableToDetermine;
    if (positions->error() == QGeoPositionInfoSource::AccessError)
        return Permission::Denied;
    return Permission::WhileInUse;
}

QCoro::Task<bool> QtLocationService::isServiceEnabled() {
    QGeoPositionInfoSource* positions = source();
    co_return positions && positions->error() != QGeoPositionInfoSource::ClosedError;
}

QCoro::Task<LocationService::Permission> QtLocationService::checkPermission() {
    co_return permissionNow();
}

QCoro::Task<LocationService::Permission> QtLocationService::requestPermission() {
    co_return permissionNow();
}

QCoro::Task<std::optional<GeoPosition>> QtLocationService::currentPosition(std::chrono::milliseconds limit) {
    const QPointer<QGeoPositionInfoSource> positions = source();
    if (!positions)
        co_return std::nullopt;

    // The signals only touch this frame, through connections whose context
    // is `outcome`: once the coroutine ends they are gone with it, so a late
    // answer reaches nothing. Nothing after the co_await touches the service
    // either, as it may have been destroyed meanwhile.
    std::optional<QGeoPositionInfo> update;
    FirstOutcome outcome;
    QObject::connect(positions, &QGeoPositionInfoSource::positionUpdated, outcome.context(),
                     [&](const QGeoPositionInfo& info) {
                         update = info;
                         outcome.finish();
                     });
    QObject::connect(positions, &QGeoPositionInfoSource::errorOccurred, outcome.context(),
                     [&] { outcome.finish(); });
    QObject::connect(positions, &QObject::destroyed, outcome.context(), [&] { outcome.finish(); });
    QTimer::singleShot(limit + backstopMargin, outcome.context(), [&] { outcome.finish(); });

    positions->requestUpdate(int(limit.count()));
    co_await outcome.wait();

    if (!update || !update->coordinate().isValid())
        co_return std::nullopt;
    co_return GeoPosition{update->coordinate().latitude(), update->coordinate().longitude()};
}
