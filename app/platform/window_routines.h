#pragma once

#include "window_manager.h"

#include <chrono>
#include <functional>
#include <memory>

// The window behaviour every screen shares. The pause between steps is
// injectable so tests can see it as a step of its own instead of sleeping.
class WindowRoutines {
public:
    using Delay = std::function<QCoro::Task<>(std::chrono::milliseconds)>;
    // Where the window's top-left corner belongs: the main window's is the
    // desktop's origin, a further window's that of the screen it is on.
    using Origin = std::function<QPoint()>;

    explicit WindowRoutines(WindowManager& window, Delay delay = {}, Origin origin = {});
    ~WindowRoutines();

    WindowRoutines(const WindowRoutines&) = delete;
    WindowRoutines& operator=(const WindowRoutines&) = delete;

    static constexpr std::chrono::milliseconds settleDelay{200};

    // Start-up: full screen, fixed size, shown, focused, then moved to the origin.
    QCoro::Task<> showStep();
    // "Thu nhỏ": full screen must be left first or some window systems refuse to minimise.
    QCoro::Task<> minimize();
    // Back from the taskbar: full screen again, then pinned to the origin once it has settled.
    QCoro::Task<> restore();
    // Another start of the application asked for this window: back from the
    // taskbar when minimised, then shown and focused.
    QCoro::Task<> bringToFront();
    // "Đóng": ends the application.
    void close();

    WindowManager& window() { return _window; }

private:
    WindowManager& _window;
    Delay _delay;
    Origin _origin;
    // False once this is gone; the routines that run on look before each step.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
