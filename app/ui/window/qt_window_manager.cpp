#include "qt_window_manager.h"

#include <QApplication>
#include <QCoroTimer>
#include <QScreen>
#include <QWindowStateChangeEvent>

using namespace std::chrono_literals;

QtWindowManager::QtWindowManager(QWidget* window, OnClose onClose)
    : _window(window)
    , _onClose(onClose) {
    _window->installEventFilter(this);
}

QCoro::Task<> QtWindowManager::waitUntilReadyToShow(Options options,
                                                    std::function<QCoro::Task<>()> showStep) {
    if (_window) {
        Qt::WindowFlags flags = Qt::Window;
        if (options.titleBarHidden)
            flags |= Qt::FramelessWindowHint;
        // Qt has no "skip taskbar" flag of its own; Qt::Tool windows are the ones
        // taskbars leave out, so a normal window is what "not skipped" means here.
        if (options.skipTaskbar)
            flags |= Qt::Tool;
        _window->setWindowFlags(flags);
        if (options.fullScreen)
            _window->setGeometry(screenGeometry());
    }
    co_await settle();
    if (showStep)
        showStep(); // runs on by itself; the caller goes on building the root
}

QRect QtWindowManager::screenGeometry() const {
    QScreen* screen = _window && _window->screen() ? _window->screen() : QApplication::primaryScreen();
    return screen ? screen->geometry() : QRect(0, 0, 1280, 720);
}

QCoro::Task<> QtWindowManager::settle() {
    // Window-system requests are asynchronous; one turn of the event loop lets
    // the resulting events arrive before the next step is taken.
    co_await QCoro::sleepFor(0ms);
}

QCoro::Task<> QtWindowManager::setFullScreen(bool on) {
    if (_window) {
        if (on) {
            // Without a window manager (a bare X server) showFullScreen alone leaves
            // a small window: give it the screen's geometry first.
            _window->setGeometry(screenGeometry());
            if (!_resizable)
                _window->setFixedSize(screenGeometry().size());
            _window->setWindowState((_window->windowState() & ~Qt::WindowMinimized) | Qt::WindowFullScreen);
        } else {
            _window->setWindowState(_window->windowState() & ~Qt::WindowFullScreen);
        }
    }
    co_await settle();
}

QCoro::Task<> QtWindowManager::setResizable(bool on) {
    _resizable = on;
    if (_window) {
        if (on) {
            _window->setMinimumSize(0, 0);
            _window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        } else {
            _window->setFixedSize(_window->size());
        }
    }
    co_await settle();
}

QCoro::Task<> QtWindowManager::show() {
    if (_window) {
        if (_window->isMinimized())
            _window->setWindowState(_window->windowState() & ~Qt::WindowMinimized);
        _window->show();
        _window->raise();
        _window->activateWindow();
    }
    co_await settle();
}

QCoro::Task<> QtWindowManager::focus() {
    if (_window) {
        _window->activateWindow();
        _window->setFocus(Qt::ActiveWindowFocusReason);
    }
    co_await settle();
}

QCoro::Task<> QtWindowManager::setPosition(QPoint topLeft) {
    if (_window)
        _window->move(topLeft);
    co_await settle();
}

QCoro::Task<> QtWindowManager::minimize() {
    if (_window)
        _window->showMinimized();
    co_await settle();
}

void QtWindowManager::close() {
    if (_window)
        _window->close();
    if (_onClose == OnClose::Quit)
        QApplication::quit();
}

bool QtWindowManager::eventFilter(QObject* watched, QEvent* event) {
    if (watched != _window)
        return false;
    switch (event->type()) {
    case QEvent::WindowActivate:
        notifyFocus();
        break;
    case QEvent::WindowStateChange: {
        const auto* change = static_cast<QWindowStateChangeEvent*>(event);
        const bool wasMinimized = change->oldState() & Qt::WindowMinimized;
        const bool isMinimized = _window->windowState() & Qt::WindowMinimized;
        if (!wasMinimized && isMinimized)
            notifyMinimize();
        else if (wasMinimized && !isMinimized)
            notifyRestore();
        break;
    }
    default:
        break;
    }
    return false;
}
