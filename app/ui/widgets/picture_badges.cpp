/*
 * Shows how long a picture has been still and lines up such badges over it. The badge sizes itself
 * to its text, and `place` reads those widths, so it needs another call after a badge's text or
 * visibility changes.
 */
#include "picture_badges.h"

#include "ui/theme/app_theme.h"

StaleBadge::StaleBadge(QWidget* parent)
    : QLabel(parent) {
    setObjectName(QStringLiteral("staleBadge"));
    // Clicks and wheel turns over the badge reach the widget beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setStyleSheet(QStringLiteral("color: white; background: rgba(0, 0, 0, 0.7); border: 1px solid %1; "
                                 "border-radius: 6px; padding: 2px 8px; font-size: 11px; font-weight: 600;")
                      .arg(AppTheme::error.name()));
    hide();
}

void StaleBadge::setSeconds(int seconds) {
    if (seconds <= 0) {
        hide();
        return;
    }
    const QString text = QStringLiteral("Mất hình %1 s").arg(seconds);
    if (text != this->text()) {
        setText(text);
        adjustSize();
    }
    show();
}

void PictureBadges::place(QWidget* host, int top, std::initializer_list<QWidget*> badges) {
    constexpr int spacing = 6;
    int total = 0;
    // Tests for explicit hiding, so badges count even before the host itself is shown. Widths 80
    // and 60 total 146 with the spacing; in a host 400 wide they land at 127 and 213.
    for (QWidget* badge : badges)
        if (!badge->isHidden())
            total += badge->width() + (total > 0 ? spacing : 0);
    int x = (host->width() - total) / 2;
    for (QWidget* badge : badges) {
        if (badge->isHidden())
            continue;
        badge->move(x, top);
        badge->raise();
        x += badge->width() + spacing;
    }
}
