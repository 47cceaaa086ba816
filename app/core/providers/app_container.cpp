#include "app_container.h"

#include "auth_notifier.h"
#include "core/api/server_config.h"

AppContainer::AppContainer(PlatformServices services, Overrides overrides, QObject* parent)
    : QObject(parent)
    , _platform(std::move(services))
    , _overrides(std::move(overrides)) {}

AppContainer::~AppContainer() = default;

AuthNotifier* AppContainer::authProvider() {
    if (!_auth) {
        _auth = _overrides.auth ? _overrides.auth(*this) : new AuthNotifier(configuredServerBaseUrl());
        _auth->setParent(this);
        // The session settles on its own; readers watch `changed`.
        _auth->tryRestoreSession();
    }
    return _auth;
}
