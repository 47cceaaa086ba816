#pragma once

#include <QWidget>

class WindowRoutines;

// The screens' own "Thu nhỏ" and "Đóng" buttons (the window has no frame).
class WindowButtons final : public QWidget {
    Q_OBJECT
public:
    explicit WindowButtons(WindowRoutines& window, QWidget* parent = nullptr);

Q_SIGNALS:
    // Emitted before the window closes, so a screen can release what it holds.
    void closing();
};
