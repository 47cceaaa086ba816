#pragma once

#include "platform/window_manager.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

// WindowManager over a top-level QWidget. Window-state changes arrive as events;
// the filter turns them into the three notifications screens care about.
class QtWindowManager final : public QObject, public WindowManager {
    Q_OBJECT
public:
    // What closing the window does: the main window ends the application, a
    // further one only goes.
    enum class OnClose { Quit, CloseWindow };

    explicit QtWindowManager(QWidget* window, OnClose onClose = OnClose::Quit);

    // Applies the start-up options to the still hidden window, then starts
    // `showStep` without waiting for it.
    QCoro::Task<> waitUntilReadyToShow(Options options, std::function<QCoro::Task<>()> showStep);

    QCoro::Task<> setFullScreen(bool on) override;
    QCoro::Task<> setResizable(bool on) override;
    QCoro::Task<> show() override;
    QCoro::Task<> focus() override;
    QCoro::Task<> setPosition(QPoint topLeft) override;
    QCoro::Task<> minimize() override;
    void close() override;
    bool isMinimized() const override { return _window && _window->isMinimized(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<> settle();
    QRect screenGeometry() const;

    QPointer<QWidget> _window;
    OnClose _onClose;
    bool _resizable = true;
};
