#include "window_manager.h"

#include <QDebug>

WindowManager::~WindowManager() {
    if (!_listeners.isEmpty())
        qWarning() << "[Window] window manager destroyed while" << _listeners.size()
                   << "screen(s) still listen";
}

void WindowManager::addListener(WindowListener* listener) {
    if (listener && !_listeners.contains(listener))
        _listeners.append(listener);
}

void WindowManager::removeListener(WindowListener* listener) {
    _listeners.removeAll(listener);
}

template <typename Fn> void WindowManager::notifyAll(Fn fn) {
    // A listener may unregister (its screen replaced) while we deliver, so walk
    // a copy and skip anyone who has left in the meantime.
    const auto snapshot = _listeners;
    for (WindowListener* listener : snapshot) {
        if (_listeners.contains(listener))
            fn(listener);
    }
}

void WindowManager::notifyFocus() {
    notifyAll([](WindowListener* l) { l->onWindowFocus(); });
}

void WindowManager::notifyMinimize() {
    notifyAll([](WindowListener* l) { l->onWindowMinimize(); });
}

void WindowManager::notifyRestore() {
    notifyAll([](WindowListener* l) { l->onWindowRestore(); });
}
