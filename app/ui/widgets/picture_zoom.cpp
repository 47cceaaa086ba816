/*
 * Adds zooming and panning to a host widget by filtering its events. Wheel and drag events change
 * the geometry, which reports whether anything moved; `apply` then updates the badge and cursor
 * and emits the signals. The host is expected to repaint on `changed` and to call `draw` while
 * painting. The base rectangle is asked for afresh at each wheel or drag step, so it may change
 * with the host's size or picture.
 */
#include "picture_zoom.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QWheelEvent>

#include <cmath>

PictureZoom::PictureZoom(QWidget* host, std::function<QRectF()> base)
    : QObject(host)
    , _host(host)
    , _base(std::move(base))
    , _badge(new QToolButton(host)) {
    _badge->setObjectName(QStringLiteral("zoomReset"));
    _badge->setText(QStringLiteral("1:1"));
    _badge->setToolTip(QStringLiteral("Về kích thước gốc (0)"));
    _badge->setCursor(Qt::PointingHandCursor);
    _badge->setFocusPolicy(Qt::NoFocus);
    _badge->setStyleSheet(
        QStringLiteral("QToolButton { color: white; background: rgba(0, 0, 0, 0.7); border: none; "
                       "border-radius: 6px; padding: 2px 8px; font-size: 11px; font-weight: 700; }"
                       "QToolButton:hover { background: rgba(33, 150, 243, 0.85); }"));
    _badge->adjustSize();
    _badge->hide();
    connect(_badge, &QToolButton::clicked, this, &PictureZoom::reset);
    host->installEventFilter(this);
}

void PictureZoom::reset() {
    const bool wasZoomed = isZoomed();
    _geometry.reset();
    // Also ends a drag in progress, so later mouse moves do not pan until the next press.
    _dragFrom.reset();
    apply(wasZoomed, wasZoomed);
}

// The caller must read `wasZoomed` before touching the geometry; comparing it with the present
// state makes `zoomedChanged` fire only on crossing 1×, while `changed` fires on every move.
void PictureZoom::apply(bool moved, bool wasZoomed) {
    if (!moved)
        return;
    const bool zoomed = isZoomed();
    _badge->setVisible(zoomed);
    _host->setCursor(zoomed ? Qt::OpenHandCursor : Qt::ArrowCursor);
    if (zoomed != wasZoomed)
        Q_EMIT zoomedChanged(zoomed);
    Q_EMIT changed();
}

void PictureZoom::draw(QPainter& painter, const QImage& image, const QRectF& base) const {
    // The zoomed picture can extend beyond the base, so only the overlap is painted and the
    // matching part of the image is looked up for it.
    const QRectF visible = _geometry.pictureRect(base).intersected(base);
    painter.drawImage(visible, image, _geometry.sourceRect(base, visible, image.size()));
}

bool PictureZoom::eventFilter(QObject* watched, QEvent* event) {
    if (watched != _host)
        return false;
    switch (event->type()) {
    case QEvent::Wheel: {
        auto* wheel = static_cast<QWheelEvent*>(event);
        // A standard wheel notch reports 120, so two notches scale by 1.25 * 1.25 = 1.5625 and one
        // notch back by 0.8. Finer devices give fractional steps, which the power handles
        // smoothly.
        const double steps = wheel->angleDelta().y() / 120.0;
        if (steps == 0)
            return false;
        const bool wasZoomed = isZoomed();
        apply(_geometry.zoomAt(_base(), wheel->position(), std::pow(stepFactor, steps)), wasZoomed);
        return true;
    }
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // At 1× the press is left to the host, so its own click handling keeps working.
        if (!isZoomed() || mouse->button() != Qt::LeftButton)
            return false;
        _dragFrom = mouse->position();
        _host->setCursor(Qt::ClosedHandCursor);
        return true;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!_dragFrom)
            return false;
        const QPointF delta = mouse->position() - *_dragFrom;
        // Moves the anchor along, so each event pans only by the distance since the last one.
        _dragFrom = mouse->position();
        apply(_geometry.panBy(_base(), delta), true);
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (!_dragFrom)
            return false;
        _dragFrom.reset();
        // The wheel still works during a drag and may have returned the picture to 1×, hence the
        // fresh check.
        _host->setCursor(isZoomed() ? Qt::OpenHandCursor : Qt::ArrowCursor);
        return true;
    default:
        return false;
    }
}
