#pragma once

#include "platform/window_manager.h"
#include "screen_context.h"

#include <QWidget>

// Sign-in screen.
class LoginScreen final : public QWidget, public WindowListener {
    Q_OBJECT
public:
    explicit LoginScreen(ScreenContext context, QWidget* parent = nullptr);
    ~LoginScreen() override;

    void onWindowRestore() override;

private:
    ScreenContext _context;
};
