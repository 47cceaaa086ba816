#include "live_screen.h"

#include "core/widgets/app_logo_badge.h"
#include "core/widgets/window_buttons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

LiveScreen::LiveScreen(ScreenContext context, QWidget* parent)
    : QWidget(parent)
    , _context(context) {
    setObjectName(QStringLiteral("LiveScreen"));
    setProperty("kind", QStringLiteral("page"));
    setAttribute(Qt::WA_StyledBackground);

    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(new AppLogoBadge(this));
    auto* title = new QLabel(QStringLiteral("Live Camera"), this);
    title->setProperty("kind", QStringLiteral("pageTitle"));
    top->addWidget(title);
    top->addStretch(1);
    top->addWidget(new WindowButtons(_context.window, this));
    layout->addLayout(top);
    layout->addStretch(1);
}
