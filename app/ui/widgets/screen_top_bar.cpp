/*
 * Lays out the bar once, in its constructor, as one row: menu button, icon, title, status strip,
 * window buttons. Figures flow from the notifier's change signal straight into the strip, so the
 * bar keeps no copy of them. Screens add their own controls later, and the title's place in the
 * row decides where these land.
 */
#include "screen_top_bar.h"

#include "core/stats/app_stats_notifier.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/system_stats_strip.h"
#include "ui/widgets/window_buttons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

ScreenTopBar::ScreenTopBar(const QString& name, LineIcons::Symbol icon, const QString& titleName,
                           AppStatsNotifier& stats, WindowRoutines& window, QWidget* parent)
    : QWidget(parent) {
    setObjectName(name);
    setProperty("kind", QStringLiteral("topbar"));
    // A QWidget subclass does not paint a style sheet background by itself; without this the bar's
    // themed background would not show.
    setAttribute(Qt::WA_StyledBackground);
    setFixedHeight(48);
    _layout = new QHBoxLayout(this);
    _layout->setContentsMargins(8, 0, 8, 0);
    _layout->setSpacing(8);
    _menu = button(LineIcons::Symbol::Menu, QStringLiteral("Menu"), QStringLiteral("menuButton"), this);
    _layout->addWidget(_menu);
    auto* screenIcon = new QLabel(this);
    screenIcon->setPixmap(LineIcons::icon(icon, AppTheme::primary, 20).pixmap(20, 20));
    _layout->addWidget(screenIcon);
    _title = new QLabel(this);
    _title->setObjectName(titleName);
    _title->setTextFormat(Qt::PlainText); // a camera's name, in playback
    _title->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 700;"));
    _layout->addWidget(_title);
    auto* strip = new SystemStatsStrip(this);
    connect(&stats, &AppStatsNotifier::changed, strip, &SystemStatsStrip::setStats);
    // The signal brings only later changes, so the current state is filled in by hand.
    strip->setStats(stats.state());
    _layout->addWidget(strip, 1);
    _windowButtons = new WindowButtons(window, this);
    _layout->addWidget(_windowButtons);
}

QToolButton* ScreenTopBar::button(LineIcons::Symbol symbol, const QString& tooltip, const QString& name,
                                  QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setToolTip(tooltip);
    button->setIcon(LineIcons::icon(symbol, AppTheme::textSecondary, 20));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

void ScreenTopBar::addControls(QWidget* controls) {
    // With the title at index 2, controls go in at 3 and push the strip to 4; a second call also
    // inserts at 3, left of the first.
    _layout->insertWidget(_layout->indexOf(_title) + 1, controls);
}
