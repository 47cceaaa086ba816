#pragma once

#include "core/providers/cameras_provider.h"

#include <QWidget>

#include <memory>

class AppContainer;
class LiveScreen;
class QScreen;
class QtWindowManager;
class WindowRoutines;

// A further live window, for another screen: its own grid, page and view
// over the main window's session, statistics and bridge. Frameless and full
// screen on the screen it is on; minimised, only its own cells stop, and
// closed, only its own streams. It deletes itself when closed.
class LiveWindow final : public QWidget {
    Q_OBJECT
public:
    explicit LiveWindow(AppContainer& container, QScreen* screen = nullptr);
    ~LiveWindow() override;

    LiveScreen* liveScreen() const { return _screen; }
    WindowRoutines& routines() { return *_routines; }
    bool isPaused() const { return _paused.value(); }

private:
    std::unique_ptr<QtWindowManager> _manager;
    std::unique_ptr<WindowRoutines> _routines;
    AppPausedProvider _paused;
    LiveScreen* _screen = nullptr;
};
