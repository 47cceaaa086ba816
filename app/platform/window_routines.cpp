#include "window_routines.h"

#include <QCoroTimer>

WindowRoutines::WindowRoutines(WindowManager& window, Delay delay, Origin origin)
    : _window(window)
    , _delay(std::move(delay))
    , _origin(std::move(origin)) {
    if (!_delay)
        _delay = [](std::chrono::milliseconds ms) { return QCoro::sleepFor(ms); };
    if (!_origin)
        _origin = [] { return QPoint(0, 0); };
}

WindowRoutines::~WindowRoutines() {
    *_alive = false;
}

// The routines run on by themselves while their window may go (a further
// window closed in the middle of its show step, the application ended while
// it came to the front): after each step they stop when it is gone.
QCoro::Task<> WindowRoutines::showStep() {
    const std::shared_ptr<bool> alive = _alive;
    co_await _window.setFullScreen(true);
    if (!*alive)
        co_return;
    co_await _window.setResizable(false);
    if (!*alive)
        co_return;
    co_await _window.show();
    if (!*alive)
        co_return;
    co_await _window.focus();
    if (!*alive)
        co_return;
    co_await _delay(settleDelay);
    if (!*alive)
        co_return;
    co_await _window.setPosition(_origin());
}

QCoro::Task<> WindowRoutines::minimize() {
    const std::shared_ptr<bool> alive = _alive;
    co_await _window.setFullScreen(false);
    if (*alive)
        co_await _window.minimize();
}

QCoro::Task<> WindowRoutines::restore() {
    const std::shared_ptr<bool> alive = _alive;
    co_await _window.setFullScreen(true);
    if (!*alive)
        co_return;
    co_await _delay(settleDelay);
    if (*alive)
        co_await _window.setPosition(_origin());
}

QCoro::Task<> WindowRoutines::bringToFront() {
    const std::shared_ptr<bool> alive = _alive;
    const bool minimized = _window.isMinimized();
    co_await _window.show();
    if (!*alive)
        co_return;
    co_await _window.focus();
    if (*alive && minimized)
        co_await restore();
}

void WindowRoutines::close() {
    _window.close();
}
