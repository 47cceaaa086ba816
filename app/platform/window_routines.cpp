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

QCoro::Task<> WindowRoutines::showStep() {
    co_await _window.setFullScreen(true);
    co_await _window.setResizable(false);
    co_await _window.show();
    co_await _window.focus();
    co_await _delay(settleDelay);
    co_await _window.setPosition(_origin());
}

QCoro::Task<> WindowRoutines::minimize() {
    co_await _window.setFullScreen(false);
    co_await _window.minimize();
}

QCoro::Task<> WindowRoutines::restore() {
    co_await _window.setFullScreen(true);
    co_await _delay(settleDelay);
    co_await _window.setPosition(_origin());
}

QCoro::Task<> WindowRoutines::bringToFront() {
    const bool minimized = _window.isMinimized();
    co_await _window.show();
    co_await _window.focus();
    if (minimized)
        co_await restore();
}

void WindowRoutines::close() {
    _window.close();
}
