/*
 * Draws the progress of a range as a bar with a knob and turns a left click into a fraction of its
 * width. A click does not move the knob: it emits seekRequested, and the bar changes when the
 * owner calls setProgress.
 */
#include "timeline_bar.h"

#include "ui/theme/app_theme.h"

#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>

TimelineBar::TimelineBar(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("timelineBar"));
    setFixedHeight(barHeight);
    setMinimumWidth(40);
    setCursor(Qt::PointingHandCursor);
}

void TimelineBar::setProgress(double ratio, bool finished) {
    _ratio = std::clamp(ratio, 0.0, 1.0);
    _finished = finished;
    update();
}

void TimelineBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double middle = height() / 2.0;
    const double w = width();
    QColor base(0x0D, 0x47, 0xA1);
    base.setAlphaF(0.65);
    p.fillRect(QRectF(0, middle - 1.5, w, 3), base);
    // At a width of 400, a ratio of 0.25 puts the knob at 100. The glow's radius of 12 fits the
    // bar's height of 26.
    const double knobX = std::clamp(_ratio * w, 0.0, w);
    p.fillRect(QRectF(0, middle - 1.5, knobX, 3), _finished ? AppTheme::secondary : AppTheme::primary);

    QRadialGradient glow(QPointF(knobX, middle), 12);
    QColor cyan = AppTheme::secondary;
    cyan.setAlphaF(0.35);
    glow.setColorAt(0, cyan);
    glow.setColorAt(1, Qt::transparent);
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(QPointF(knobX, middle), 12, 12);
    p.setBrush(AppTheme::secondary);
    p.setPen(QPen(AppTheme::background, 2));
    p.drawEllipse(QPointF(knobX, middle), 6, 6);
}

void TimelineBar::mousePressEvent(QMouseEvent* event) {
    // Pressing another button while the left one is held clears the flag, which cancels the tap.
    _pressed = event->button() == Qt::LeftButton;
}

void TimelineBar::mouseReleaseEvent(QMouseEvent* event) {
    if (!_pressed || event->button() != Qt::LeftButton)
        return;
    _pressed = false;
    // Releasing outside the bar cancels the tap. Inside, 300 of 400 pixels gives 0.75.
    if (rect().contains(event->position().toPoint()) && width() > 0)
        Q_EMIT seekRequested(std::clamp(event->position().x() / width(), 0.0, 1.0));
}
