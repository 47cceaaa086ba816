/*
 * Turns an open or closed state into a width animation; `_open` holds the target and changes as
 * soon as a slide begins, not when it ends.
 */
#include "sidebar_slide.h"

#include <QVariantAnimation>
#include <QWidget>

SidebarSlide::SidebarSlide(QWidget* sidebar, int openWidth, bool open)
    : QObject(sidebar)
    , _sidebar(sidebar)
    , _openWidth(openWidth)
    , _open(open)
    , _animation(new QVariantAnimation(this)) {
    _sidebar->setFixedWidth(open ? openWidth : 0);
    _animation->setDuration(250);
    _animation->setEasingCurve(QEasingCurve::InOutCubic);
    connect(_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& width) { _sidebar->setFixedWidth(width.toInt()); });
}

void SidebarSlide::setOpen(bool open) {
    if (open == _open)
        return;
    _open = open;
    _animation->stop();
    // Starting from the present width avoids a jump when the direction changes midway: reopening
    // at 120 of 260 runs from 120 to 260.
    _animation->setStartValue(_sidebar->width());
    _animation->setEndValue(open ? _openWidth : 0);
    _animation->start();
}
