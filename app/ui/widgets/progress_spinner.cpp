/*
 * A timer advances a single angle, and the paint event derives both the arc's position and its
 * length from it.
 */
#include "progress_spinner.h"

#include "ui/theme/app_theme.h"

#include <QPainter>

ProgressSpinner::ProgressSpinner(int diameter, QWidget* parent)
    : QWidget(parent)
    , _color(AppTheme::primary) {
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TranslucentBackground);
    _timer.setInterval(16);
    connect(&_timer, &QTimer::timeout, this, [this] {
        // Six degrees a tick makes 60 ticks, nominally 0.96 s, for a full turn.
        _angle = (_angle + 6) % 360;
        update();
    });
}

void ProgressSpinner::setColor(const QColor& color) {
    _color = color;
    update();
}

void ProgressSpinner::setStrokeWidth(qreal width) {
    _stroke = width;
    update();
}

void ProgressSpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(_color, _stroke, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    // Half the pen's width falls outside the arc's rectangle; the inset keeps it within the widget
    // with a pixel to spare.
    const qreal inset = _stroke / 2 + 1;
    const QRectF arc = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // The arc breathes between a quarter and three quarters of the circle as it turns.
    const int span = 90 + (_angle * 2 % 360 < 180 ? _angle * 2 % 180 : 180 - _angle * 2 % 180) * 3 / 2;
    // Qt counts arcs in sixteenths of a degree, anticlockwise, so the minus sign makes the start
    // move clockwise: angle 30 becomes -480.
    painter.drawArc(arc, -_angle * 16, span * 16);
}

void ProgressSpinner::showEvent(QShowEvent*) {
    _timer.start();
}

void ProgressSpinner::hideEvent(QHideEvent*) {
    _timer.stop();
}
