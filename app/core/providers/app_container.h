#pragma once

#include "platform/platform_services.h"

#include <QObject>
#include <QPointer>

#include <functional>

class AuthNotifier;

// Process-long shared state. Each holder is created the first time it is read
// and lives until the container goes; tests replace a holder through Overrides.
class AppContainer final : public QObject {
    Q_OBJECT
public:
    struct Overrides {
        std::function<AuthNotifier*(AppContainer&)> auth;
    };

    explicit AppContainer(PlatformServices services, Overrides overrides = {}, QObject* parent = nullptr);
    ~AppContainer() override;

    const PlatformServices& platform() const { return _platform; }

    AuthNotifier* authProvider();

private:
    PlatformServices _platform;
    Overrides _overrides;
    AuthNotifier* _auth = nullptr;
};
