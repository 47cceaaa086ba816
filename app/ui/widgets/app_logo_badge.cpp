/*
 * Paints a fixed-size badge: a rounded translucent square with the icon, loaded once in the
 * constructor, drawn over it.
 */
#include "app_logo_badge.h"

#include <QPainter>
#include <QPainterPath>

AppLogoBadge::AppLogoBadge(QWidget* parent)
    : QWidget(parent)
    , _icon(QStringLiteral(":/assets/images/app_icon.png")) {
    setFixedSize(size, size);
    setObjectName(QStringLiteral("AppLogoBadge"));
}

void AppLogoBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), radius, radius);
    // Keeps the icon's corners inside the rounded shape too.
    painter.setClipPath(clip);
    painter.fillPath(clip, QColor(255, 255, 255, qRound(255 * 0.2)));
    if (!_icon.isNull()) {
        // Six pixels off each side leave 28 by 28 of the 40, to which the icon is scaled.
        const QRect inner = rect().adjusted(6, 6, -6, -6);
        painter.drawPixmap(inner, _icon);
    }
}
