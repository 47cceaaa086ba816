#pragma once

#include "core/util/zoom_geometry.h"

#include <QObject>

#include <functional>
#include <optional>

class QImage;
class QPainter;
class QToolButton;
class QWidget;

// Digital zoom of the picture a widget draws: the wheel zooms from 1× to 8×
// around the pointer, a drag pans, and the "1:1" badge (or `reset`) goes
// back. At 1× the widget draws as it always did; this only listens.
class PictureZoom final : public QObject {
    Q_OBJECT
public:
    // `base` says where the picture fills the widget at 1×; empty while
    // there is no picture to zoom.
    PictureZoom(QWidget* host, std::function<QRectF()> base);

    bool isZoomed() const { return _geometry.isZoomed(); }
    const ZoomGeometry& geometry() const { return _geometry; }
    QToolButton* badge() const { return _badge; }
    void reset();

    // Draws the part of `image` that shows in `base` at the current zoom.
    void draw(QPainter& painter, const QImage& image, const QRectF& base) const;

    // One wheel step in or out.
    static constexpr double stepFactor = 1.25;

Q_SIGNALS:
    // The shown part moved: the widget repaints.
    void changed();
    // Between 1× and zoomed in: pictures may be wanted at another size.
    void zoomedChanged(bool zoomed);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void apply(bool moved, bool wasZoomed);

    QWidget* _host;
    std::function<QRectF()> _base;
    ZoomGeometry _geometry;
    std::optional<QPointF> _dragFrom;
    QToolButton* _badge;
};
