#pragma once

#include <QWidget>

class WindowRoutines;

// The screens' own "Thu nhỏ" and "Đóng" buttons (the window has no frame).
class WindowButtons final : public QWidget {
    Q_OBJECT
public:
    explicit WindowButtons(WindowRoutines& window, QWidget* parent = nullptr);
};
