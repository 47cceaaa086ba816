#pragma once

#include <QCoroTask>
#include <QList>
#include <QPoint>

// A screen that wants to hear about the window registers one of these with the
// window manager while it exists. Only these three notifications are delivered;
// everything else the window system says (blur, move, resize, ...) is dropped.
class WindowListener {
public:
    virtual ~WindowListener() = default;
    virtual void onWindowFocus() {}
    virtual void onWindowMinimize() {}
    virtual void onWindowRestore() {}
};

// The one application window, seen through the operations the screens need.
// Each operation completes when the window system has applied it, so callers can
// order steps ("leave full screen, then minimise") by awaiting them.
class WindowManager {
public:
    // Warns when a screen is still registered: it would unregister later
    // through a dangling pointer.
    virtual ~WindowManager();

    struct Options {
        bool titleBarHidden = true;
        bool fullScreen = true;
        bool skipTaskbar = false;
    };

    virtual QCoro::Task<> setFullScreen(bool on) = 0;
    virtual QCoro::Task<> setResizable(bool on) = 0;
    virtual QCoro::Task<> show() = 0;
    virtual QCoro::Task<> focus() = 0;
    virtual QCoro::Task<> setPosition(QPoint topLeft) = 0;
    virtual QCoro::Task<> minimize() = 0;
    virtual void close() = 0;
    virtual bool isMinimized() const = 0;

    void addListener(WindowListener* listener);
    void removeListener(WindowListener* listener);

protected:
    void notifyFocus();
    void notifyMinimize();
    void notifyRestore();

private:
    template <typename Fn> void notifyAll(Fn fn);
    QList<WindowListener*> _listeners;
};
