#pragma once

#include "platform/platform_services.h"

#include <QObject>

#include <functional>
#include <memory>

class ApiClient;
class AppPausedProvider;
class AppStatsNotifier;
class AuthNotifier;
class CamerasProvider;
class InstallerOpener;
class LocationService;
class PendingSsoSignOn;
class SavedViewsStore;
class SsoLoginHints;
class VidRelayApi;

// Process-long shared state. Each holder is created the first time it is read
// and lives until the container goes; tests replace holders through Overrides.
class AppContainer final : public QObject {
    Q_OBJECT
public:
    struct Overrides {
        std::function<ApiClient*(AppContainer&)> api;
        std::function<AuthNotifier*(AppContainer&)> auth;
        std::function<LocationService*(AppContainer&)> location;
        // Not owned; must outlive the container.
        std::function<VidRelayApi*(QString* error)> vidRelay;
        std::function<AppStatsNotifier*(AppContainer&)> stats;
        std::function<CamerasProvider*(AppContainer&)> cameras;
        std::function<std::shared_ptr<InstallerOpener>(AppContainer&)> installer;
    };

    explicit AppContainer(PlatformServices services, Overrides overrides = {}, QObject* parent = nullptr);
    ~AppContainer() override;

    const PlatformServices& platform() const { return _platform; }

    ApiClient* apiClientProvider();
    AuthNotifier* authProvider();
    CamerasProvider* camerasProvider();
    AppPausedProvider* appPausedProvider();
    // The status strip's publisher: started on first read, then one sample a
    // second for the life of the process.
    AppStatsNotifier* appStatsProvider();
    SsoLoginHints* ssoLoginHints();
    // The operator's saved grid views, under the application-support folder
    // (keeping nothing when that folder is unknown).
    SavedViewsStore& savedViews();
    // The sign-on sent to the system browser, while its answer is awaited.
    PendingSsoSignOn* pendingSsoSignOn();
    LocationService* locationService();
    // Downloads, verifies and starts update installers, one at a time.
    InstallerOpener* installerOpener();
    // The video bridge, or null with the reason when it cannot be loaded (a
    // later call tries again).
    VidRelayApi* vidRelayProvider(QString* error);

private:
    PlatformServices _platform;
    Overrides _overrides;
    ApiClient* _api = nullptr;
    AuthNotifier* _auth = nullptr;
    CamerasProvider* _cameras = nullptr;
    AppPausedProvider* _paused = nullptr;
    AppStatsNotifier* _stats = nullptr;
    std::unique_ptr<SsoLoginHints> _hints;
    std::unique_ptr<SavedViewsStore> _savedViews;
    std::unique_ptr<PendingSsoSignOn> _pendingSsoSignOn;
    LocationService* _location = nullptr;
    std::unique_ptr<LocationService> _ownedLocation;
    std::shared_ptr<InstallerOpener> _installer;
};
