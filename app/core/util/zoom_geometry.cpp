/*
 * Tracks which point of a zoomed picture sits at the middle of its area and derives drawing and
 * source rectangles from that. Zooming and panning work out a wished picture rectangle, then
 * placeAt turns it back into a centre that leaves no gap at an edge.
 */
#include "zoom_geometry.h"

#include <algorithm>

void ZoomGeometry::reset() {
    _scale = 1;
    _centre = QPointF(0.5, 0.5);
}

QRectF ZoomGeometry::pictureRect(const QRectF& base) const {
    const QSizeF size = base.size() * _scale;
    const QPointF topLeft(base.center().x() - _centre.x() * size.width(),
                          base.center().y() - _centre.y() * size.height());
    return QRectF(topLeft, size);
}

QRectF ZoomGeometry::sourceRect(const QRectF& base, const QRectF& visible, QSizeF imageSize) const {
    const QRectF picture = pictureRect(base);
    if (picture.isEmpty())
        return {};
    // Image pixels per drawn pixel: a 1920-wide image drawn 200 wide gives 9.6, so a view starting
    // 50 in begins at pixel 480.
    const double sx = imageSize.width() / picture.width();
    const double sy = imageSize.height() / picture.height();
    return QRectF((visible.left() - picture.left()) * sx, (visible.top() - picture.top()) * sy,
                  visible.width() * sx, visible.height() * sy);
}

void ZoomGeometry::placeAt(const QRectF& base, const QRectF& picture) {
    // The centre of `base` as a picture point; at scale s the shown part is
    // 1/s wide, so the centre stays at least half of that from each edge.
    const double half = 0.5 / _scale;
    const double x = (base.center().x() - picture.left()) / picture.width();
    const double y = (base.center().y() - picture.top()) / picture.height();
    // At scale 2 `half` is 0.25, so the centre stays within 0.25 to 0.75; at scale 1 only 0.5 is
    // left.
    _centre = QPointF(std::clamp(x, half, 1 - half), std::clamp(y, half, 1 - half));
}

bool ZoomGeometry::zoomAt(const QRectF& base, QPointF anchor, double factor) {
    const double scale = std::clamp(_scale * factor, 1.0, maxScale);
    if (base.isEmpty() || scale == _scale)
        return false;
    const QRectF before = pictureRect(base);
    const double u = (anchor.x() - before.left()) / before.width();
    const double v = (anchor.y() - before.top()) / before.height();
    // Changed only after `before` was measured at the old scale, yet ahead of placeAt, which reads
    // it for its limits.
    _scale = scale;
    const QSizeF size = base.size() * scale;
    placeAt(base, QRectF(QPointF(anchor.x() - u * size.width(), anchor.y() - v * size.height()), size));
    return true;
}

bool ZoomGeometry::panBy(const QRectF& base, QPointF delta) {
    if (base.isEmpty() || !isZoomed())
        return false;
    const QPointF before = _centre;
    placeAt(base, pictureRect(base).translated(delta));
    // Compared after clamping, so a drag against an edge that moves nothing gives false.
    return _centre != before;
}
