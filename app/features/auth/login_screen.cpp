#include "login_screen.h"

#include "core/widgets/app_logo_badge.h"
#include "core/widgets/window_buttons.h"
#include "platform/window_routines.h"

#include <QLabel>
#include <QVBoxLayout>

LoginScreen::LoginScreen(ScreenContext context, QWidget* parent)
    : QWidget(parent)
    , _context(context) {
    setObjectName(QStringLiteral("LoginScreen"));
    setProperty("kind", QStringLiteral("page"));
    setAttribute(Qt::WA_StyledBackground);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new WindowButtons(_context.window, this), 0, Qt::AlignRight | Qt::AlignTop);
    layout->addStretch(1);
    layout->addWidget(new AppLogoBadge(this), 0, Qt::AlignHCenter);
    auto* title = new QLabel(QStringLiteral("VOD OSKAV"), this);
    title->setProperty("kind", QStringLiteral("pageTitle"));
    layout->addWidget(title, 0, Qt::AlignHCenter);
    layout->addStretch(1);

    _context.window.window().addListener(this);
}

LoginScreen::~LoginScreen() {
    _context.window.window().removeListener(this);
}

void LoginScreen::onWindowRestore() {
    _context.window.restore();
}
