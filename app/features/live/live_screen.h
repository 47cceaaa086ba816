#pragma once

#include "screen_context.h"

#include <QWidget>

// Main screen after sign-in.
class LiveScreen final : public QWidget {
    Q_OBJECT
public:
    explicit LiveScreen(ScreenContext context, QWidget* parent = nullptr);

private:
    ScreenContext _context;
};
