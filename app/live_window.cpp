#include "live_window.h"

#include "app.h"
#include "core/providers/app_container.h"
#include "features/camera/camera_context.h"
#include "features/live/live_screen.h"
#include "platform/window_routines.h"
#include "ui/window/qt_window_manager.h"

#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

LiveWindow::LiveWindow(AppContainer& container, QScreen* screen)
    : QWidget(nullptr) {
    setObjectName(QStringLiteral("LiveWindow"));
    setWindowTitle(QString::fromUtf8(KalvorApp::title));
    setAttribute(Qt::WA_DeleteOnClose);
    _manager = std::make_unique<QtWindowManager>(this, QtWindowManager::OnClose::CloseWindow);
    _routines = std::make_unique<WindowRoutines>(*_manager, WindowRoutines::Delay{}, [this] {
        return this->screen() ? this->screen()->geometry().topLeft() : QPoint(0, 0);
    });
    // Placed on its screen before it is shown: full screen goes by where it is.
    if (screen)
        setGeometry(screen->geometry());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    LiveScreen::Options options;
    options.paused = &_paused;
    options.furtherWindow = true;
    _screen = new LiveScreen(ScreenContext{container, *_routines}, CameraContext::fromContainer(container),
                             options, this);
    layout->addWidget(_screen);

    WindowManager::Options shown;
    shown.titleBarHidden = true;
    shown.fullScreen = true;
    _manager->waitUntilReadyToShow(shown, [this] { return _routines->showStep(); });
    // Moved to another screen, it fills that one.
    if (QWindow* handle = windowHandle())
        connect(handle, &QWindow::screenChanged, this, [this] { _routines->restore(); });
}

LiveWindow::~LiveWindow() {
    // The screen listens to the window manager: it goes first.
    delete _screen;
}
