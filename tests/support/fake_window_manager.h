#pragma once

#include "platform/window_manager.h"

#include <QObject>
#include <QStringList>

// Records every window operation as a step. With `holdFullScreen` set, a
// setFullScreen call stays pending until release() so a test can check that
// nothing after it runs early.
class FakeWindowManager final : public QObject, public WindowManager {
    Q_OBJECT
public:
    QStringList steps;
    bool holdFullScreen = false;
    bool closed = false;
    bool minimized = false;

    QCoro::Task<> setFullScreen(bool on) override;
    QCoro::Task<> setResizable(bool on) override;
    QCoro::Task<> show() override;
    QCoro::Task<> focus() override;
    QCoro::Task<> setPosition(QPoint p) override;
    QCoro::Task<> minimize() override;
    void close() override;
    bool isMinimized() const override { return minimized; }

    void release() { Q_EMIT released(); }
    void sendFocus() { notifyFocus(); }
    void sendMinimize() { notifyMinimize(); }
    void sendRestore() { notifyRestore(); }

Q_SIGNALS:
    void released();
};
