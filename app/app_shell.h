#pragma once

#include "core/providers/app_container.h"

#include <QPointer>

#include <memory>

class KalvorApp;
class QWidget;
class QtWindowManager;
class WindowRoutines;

// The one window with everything that hangs off it, built in start-up order.
// Teardown is explicit: the root and its screens listen to the window manager
// and read the container, so they go before either.
class AppShell final {
public:
    explicit AppShell(PlatformServices services, AppContainer::Overrides overrides = {});
    ~AppShell();

    AppShell(const AppShell&) = delete;
    AppShell& operator=(const AppShell&) = delete;

    QWidget& window() { return *_window; }
    KalvorApp* root() const { return _root; }
    WindowRoutines& routines() { return *_routines; }

private:
    std::unique_ptr<QWidget> _window;
    std::unique_ptr<QtWindowManager> _windowManager;
    std::unique_ptr<WindowRoutines> _routines;
    std::unique_ptr<AppContainer> _container;
    QPointer<KalvorApp> _root;
};
