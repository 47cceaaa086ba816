#pragma once

#include <QPointF>
#include <QRectF>

// The part of a picture shown when it is zoomed in: a scale from 1 to
// `maxScale`, and the picture point (0 to 1 on each axis) at the centre of
// the area the picture fills at 1×. The picture always covers that area:
// panning stops at its edges.
class ZoomGeometry {
public:
    static constexpr double maxScale = 8;

    double scale() const { return _scale; }
    bool isZoomed() const { return _scale > 1; }
    void reset();

    // Where the whole picture is drawn when `base` is where it fills at 1×.
    QRectF pictureRect(const QRectF& base) const;
    // The part of a picture of `imageSize` pixels that shows in `visible`,
    // a part of `pictureRect(base)`.
    QRectF sourceRect(const QRectF& base, const QRectF& visible, QSizeF imageSize) const;
    // Multiplies the scale by `factor`, kept within 1 to `maxScale`; the
    // picture point under `anchor` stays there unless an edge would show.
    // True when anything moved.
    bool zoomAt(const QRectF& base, QPointF anchor, double factor);
    // Moves the picture by `delta` pixels. True when it moved.
    bool panBy(const QRectF& base, QPointF delta);

private:
    void placeAt(const QRectF& base, const QRectF& picture);

    double _scale = 1;
    QPointF _centre{0.5, 0.5};
};
