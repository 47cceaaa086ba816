#pragma once

#include <QWidget>

#include <functional>

class WindowRoutines;

// The screens' own "Thu nhỏ" and "Đóng" buttons (the window has no frame).
class WindowButtons final : public QWidget {
    Q_OBJECT
public:
    explicit WindowButtons(WindowRoutines& window, QWidget* parent = nullptr);

    // Runs before "Đóng" closes the window (a screen releasing what it holds).
    void setBeforeClose(std::function<void()> beforeClose) { _beforeClose = std::move(beforeClose); }

private:
    std::function<void()> _beforeClose;
};
