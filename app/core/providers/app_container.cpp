#include "app_container.h"

#include "auth_notifier.h"
#include "cameras_provider.h"
#include "core/api/api_client.h"
#include "core/api/pending_sso_sign_on.h"
#include "core/api/server_config.h"
#include "core/app_update/app_update.h"
#include "core/app_update/installer_check.h"
#include "core/stats/app_stats_notifier.h"
#include "core/storage/data_protector.h"
#include "core/storage/dpapi_secure_storage.h"
#include "core/storage/saved_views.h"
#include "core/storage/sso_login_hints.h"
#include "core/video/vid_relay.h"
#include "platform/qt_location_service.h"

AppContainer::AppContainer(PlatformServices services, Overrides overrides, QObject* parent)
    : QObject(parent)
    , _platform(std::move(services))
    , _overrides(std::move(overrides)) {}

// The cameras holder is built on the API client and the sign-in notifier, and the notifier on the
// client, so they are deleted in that order. The hints and the owned location service are members,
// destroyed after this body, and so outlast their users. The paused provider is a child object
// that QObject deletes.
AppContainer::~AppContainer() {
    delete _stats;
    // Holders that use the location service go first.
    delete _cameras;
    delete _auth;
    delete _api;
}

LocationService* AppContainer::locationService() {
    if (!_location) {
        if (_overrides.location) {
            // An overriding service is only pointed to, not owned; the default one is kept alive
            // by _ownedLocation.
            _location = _overrides.location(*this);
        } else {
            _ownedLocation = std::make_unique<QtLocationService>();
            _location = _ownedLocation.get();
        }
    }
    return _location;
}

ApiClient* AppContainer::apiClientProvider() {
    if (!_api) {
        if (_overrides.api) {
            _api = _overrides.api(*this);
        } else {
            ApiClient::Dependencies deps;
            deps.preferences = _platform.preferences.get();
            deps.location = locationService();
            deps.baseUrl = configuredServerBaseUrl();
            auto preferences = _platform.preferences;
            auto folders = _platform.knownFolders;
            // The function holds its own copies of both handles instead of the container. Storage
            // is created, or the error thrown, only when it is called; both handles are
            // dereferenced, so either being null must stop it first.
            deps.secureStorage = [preferences, folders]() -> std::unique_ptr<SecureStorage> {
                if (!preferences || !folders)
                    throw SecureStorageError("preferences or known folders unavailable");
                return std::make_unique<DpapiSecureStorage>(*preferences,
                                                            createPlatformDataProtector(*folders));
            };
            _api = new ApiClient(std::move(deps));
        }
        // The destructor deletes the client itself, so no parent object may own it as well.
        _api->setParent(nullptr);
    }
    return _api;
}

InstallerOpener* AppContainer::installerOpener() {
    if (!_installer) {
        _installer = _overrides.installer
                         ? _overrides.installer(*this)
                         : std::make_shared<AppUpdate>(_platform.knownFolders, _platform.urlLauncher,
                                                       InstallerCheck::forThisBuild(),
                                                       AppUpdate::optionsForThisBuild());
    }
    // The container keeps its share, so the returned pointer stays good for as long as the
    // container lives.
    return _installer.get();
}

SsoLoginHints* AppContainer::ssoLoginHints() {
    if (!_hints)
        _hints = std::make_unique<SsoLoginHints>(_platform.preferences.get());
    return _hints.get();
}

SavedViewsStore& AppContainer::savedViews() {
    if (!_savedViews) {
        // Without a support folder the store gets none, rather than "/views".
        const QString support =
            _platform.knownFolders ? _platform.knownFolders->applicationSupport() : QString();
        _savedViews = std::make_unique<SavedViewsStore>(
            support.isEmpty() ? QString() : support + QStringLiteral("/views"));
    }
    return *_savedViews;
}

PendingSsoSignOn* AppContainer::pendingSsoSignOn() {
    if (!_pendingSsoSignOn)
        _pendingSsoSignOn = std::make_unique<PendingSsoSignOn>();
    return _pendingSsoSignOn.get();
}

AuthNotifier* AppContainer::authProvider() {
    if (!_auth) {
        _auth = _overrides.auth ? _overrides.auth(*this)
                                : new AuthNotifier(*apiClientProvider(), ssoLoginHints());
        _auth->setParent(nullptr);
        // The session settles on its own; readers watch `changed`.
        _auth->tryRestoreSession();
    }
    return _auth;
}

CamerasProvider* AppContainer::camerasProvider() {
    if (!_cameras)
        _cameras = _overrides.cameras ? _overrides.cameras(*this)
                                      : new CamerasProvider(*apiClientProvider(), *authProvider());
    return _cameras;
}

AppPausedProvider* AppContainer::appPausedProvider() {
    if (!_paused)
        _paused = new AppPausedProvider(this);
    return _paused;
}

VidRelayApi* AppContainer::vidRelayProvider(QString* error) {
    // The result is not stored, so each call asks the override or the bridge afresh.
    if (_overrides.vidRelay)
        return _overrides.vidRelay(error);
    return VidRelay::instance(error);
}

AppStatsNotifier* AppContainer::appStatsProvider() {
    if (!_stats) {
        _stats =
            _overrides.stats ? _overrides.stats(*this) : new AppStatsNotifier(createPlatformStatsSampler());
        _stats->setParent(nullptr);
    }
    return _stats;
}
