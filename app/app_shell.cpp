/*
 * Builds the main window and the objects behind it, each from those made before: window, window
 * manager, routines, container, then the root widget in the window's layout. The window is
 * prepared by a coroutine that hands showStep to the manager, and a deep link activation brings
 * the window to the front.
 */
#include "app_shell.h"

#include "app.h"
#include "platform/deep_links.h"
#include "platform/window_routines.h"
#include "ui/window/qt_window_manager.h"

#include <QCoroTask>
#include <QVBoxLayout>

namespace {

QCoro::Task<> prepareWindow(QtWindowManager& windowManager, WindowRoutines& routines) {
    WindowManager::Options options;
    options.titleBarHidden = true;
    options.fullScreen = true;
    options.skipTaskbar = false;
    co_await windowManager.waitUntilReadyToShow(options, [&routines] { return routines.showStep(); });
}

} // namespace

AppShell::AppShell(PlatformServices services, AppContainer::Overrides overrides)
    : _window(std::make_unique<QWidget>()) {
    _window->setObjectName(QStringLiteral("MainWindow"));
    _window->setWindowTitle(QString::fromUtf8(KalvorApp::title));
    _windowManager = std::make_unique<QtWindowManager>(_window.get());
    _routines = std::make_unique<WindowRoutines>(*_windowManager);

    // The task is not awaited, so construction goes on while the manager may still be waiting to
    // run showStep.
    prepareWindow(*_windowManager, *_routines);
    if (const std::shared_ptr<DeepLinks>& links = services.deepLinks)
        QObject::connect(links.get(), &DeepLinks::activationRequested, _window.get(),
                         [this] { _routines->bringToFront(); });

    // The services are moved away here, so the deep links had to be read above.
    _container = std::make_unique<AppContainer>(std::move(services), std::move(overrides));
    auto* layout = new QVBoxLayout(_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    _root = new KalvorApp(ScreenContext{*_container, *_routines}, _window.get());
    layout->addWidget(_root);
}

AppShell::~AppShell() {
    delete _root;
    _container.reset();
    _routines.reset();
    _windowManager.reset();
    _window.reset();
}
