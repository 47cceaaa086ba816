#include "line_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace LineIcons {

namespace {

// Every symbol is drawn on a 24-unit grid and scaled to the requested size.
void draw(QPainter& p, Symbol symbol) {
    QPainterPath path;
    switch (symbol) {
    case Symbol::Person:
        path.addEllipse(QPointF(12, 8), 4, 4);
        path.moveTo(4, 21);
        path.cubicTo(4, 15, 8, 13.5, 12, 13.5);
        path.cubicTo(16, 13.5, 20, 15, 20, 21);
        break;
    case Symbol::Lock:
        path.addRoundedRect(QRectF(5, 10.5, 14, 10), 2, 2);
        path.moveTo(8, 10.5);
        path.lineTo(8, 7.5);
        path.arcTo(QRectF(8, 3.5, 8, 8), 180, -180);
        path.lineTo(16, 10.5);
        break;
    case Symbol::Eye:
    case Symbol::EyeOff:
        path.moveTo(2, 12);
        path.quadTo(12, 2, 22, 12);
        path.quadTo(12, 22, 2, 12);
        path.addEllipse(QPointF(12, 12), 3, 3);
        if (symbol == Symbol::EyeOff) {
            path.moveTo(4, 3);
            path.lineTo(20, 21);
        }
        break;
    case Symbol::Key:
        path.addEllipse(QPointF(8, 12), 4, 4);
        path.moveTo(12, 12);
        path.lineTo(21, 12);
        path.moveTo(18, 12);
        path.lineTo(18, 15.5);
        path.moveTo(21, 12);
        path.lineTo(21, 15);
        break;
    case Symbol::Error:
        path.addEllipse(QPointF(12, 12), 9, 9);
        path.moveTo(12, 7);
        path.lineTo(12, 13);
        path.moveTo(12, 16.5);
        path.lineTo(12, 17);
        break;
    case Symbol::Minimize:
        path.moveTo(5, 12);
        path.lineTo(19, 12);
        break;
    case Symbol::Close:
        path.moveTo(6, 6);
        path.lineTo(18, 18);
        path.moveTo(18, 6);
        path.lineTo(6, 18);
        break;
    case Symbol::Folder:
        path.moveTo(3, 6);
        path.lineTo(9, 6);
        path.lineTo(11, 8);
        path.lineTo(21, 8);
        path.lineTo(21, 19);
        path.lineTo(3, 19);
        path.closeSubpath();
        break;
    case Symbol::Download:
        path.moveTo(12, 4);
        path.lineTo(12, 15);
        path.moveTo(7, 10.5);
        path.lineTo(12, 15.5);
        path.lineTo(17, 10.5);
        path.moveTo(5, 20);
        path.lineTo(19, 20);
        break;
    case Symbol::Camera:
    case Symbol::CameraOff:
        path.addRoundedRect(QRectF(2.5, 7, 13, 10), 2, 2);
        path.moveTo(15.5, 10.5);
        path.lineTo(21.5, 7.5);
        path.lineTo(21.5, 16.5);
        path.lineTo(15.5, 13.5);
        if (symbol == Symbol::CameraOff) {
            path.moveTo(3, 3);
            path.lineTo(21, 21);
        }
        break;
    case Symbol::ArrowUp:
        path.moveTo(6, 15);
        path.lineTo(12, 9);
        path.lineTo(18, 15);
        break;
    case Symbol::ArrowDown:
        path.moveTo(6, 9);
        path.lineTo(12, 15);
        path.lineTo(18, 9);
        break;
    case Symbol::ArrowLeft:
        path.moveTo(15, 6);
        path.lineTo(9, 12);
        path.lineTo(15, 18);
        break;
    case Symbol::ArrowRight:
        path.moveTo(9, 6);
        path.lineTo(15, 12);
        path.lineTo(9, 18);
        break;
    case Symbol::Plus:
        path.moveTo(12, 5);
        path.lineTo(12, 19);
        path.moveTo(5, 12);
        path.lineTo(19, 12);
        break;
    case Symbol::Minus:
        path.moveTo(5, 12);
        path.lineTo(19, 12);
        break;
    case Symbol::Network:
        // Two arrows, down and up: received and sent.
        path.moveTo(8, 4);
        path.lineTo(8, 19);
        path.moveTo(4.5, 15.5);
        path.lineTo(8, 19);
        path.lineTo(11.5, 15.5);
        path.moveTo(16, 20);
        path.lineTo(16, 5);
        path.moveTo(12.5, 8.5);
        path.lineTo(16, 5);
        path.lineTo(19.5, 8.5);
        break;
    case Symbol::Speedometer:
        path.moveTo(3.5, 17);
        path.arcTo(QRectF(3, 5, 18, 18), 200, -220);
        path.moveTo(12, 14);
        path.lineTo(16.5, 9.5);
        path.addEllipse(QPointF(12, 14), 1.2, 1.2);
        break;
    case Symbol::Processor:
        path.addRoundedRect(QRectF(6, 6, 12, 12), 1.5, 1.5);
        path.addRect(QRectF(9.5, 9.5, 5, 5));
        for (qreal at : {9.0, 12.0, 15.0}) {
            path.moveTo(at, 3);
            path.lineTo(at, 6);
            path.moveTo(at, 18);
            path.lineTo(at, 21);
            path.moveTo(3, at);
            path.lineTo(6, at);
            path.moveTo(18, at);
            path.lineTo(21, at);
        }
        break;
    case Symbol::Storage:
        path.addEllipse(QRectF(5, 3.5, 14, 5));
        path.moveTo(5, 6);
        path.lineTo(5, 18);
        path.arcTo(QRectF(5, 15.5, 14, 5), 180, 180);
        path.lineTo(19, 6);
        path.moveTo(5, 12);
        path.arcTo(QRectF(5, 9.5, 14, 5), 180, 180);
        break;
    case Symbol::Memory:
        path.addRoundedRect(QRectF(3, 7, 18, 9), 1.5, 1.5);
        for (qreal at : {7.0, 11.0, 15.0})
            path.addRect(QRectF(at - 1, 9.5, 2, 4));
        for (qreal at : {6.0, 9.0, 12.0, 15.0, 18.0}) {
            path.moveTo(at, 16);
            path.lineTo(at, 19);
        }
        break;
    case Symbol::Menu:
        for (qreal y : {6.0, 12.0, 18.0}) {
            path.moveTo(4, y);
            path.lineTo(20, y);
        }
        break;
    case Symbol::Pause:
        path.addEllipse(QPointF(12, 12), 9, 9);
        path.moveTo(10, 8.5);
        path.lineTo(10, 15.5);
        path.moveTo(14, 8.5);
        path.lineTo(14, 15.5);
        break;
    case Symbol::Check:
        path.addEllipse(QPointF(12, 12), 9, 9);
        path.moveTo(7.5, 12.5);
        path.lineTo(10.5, 15.5);
        path.lineTo(16.5, 9);
        break;
    case Symbol::Hourglass:
        path.moveTo(6, 3);
        path.lineTo(18, 3);
        path.moveTo(6, 21);
        path.lineTo(18, 21);
        path.moveTo(7, 3);
        path.cubicTo(7, 9, 12, 10, 12, 12);
        path.cubicTo(12, 14, 7, 15, 7, 21);
        path.moveTo(17, 3);
        path.cubicTo(17, 9, 12, 10, 12, 12);
        path.cubicTo(12, 14, 17, 15, 17, 21);
        break;
    case Symbol::Replay:
        path.moveTo(5, 12);
        path.arcTo(QRectF(5, 5, 14, 14), 180, -300);
        path.moveTo(5, 12);
        path.lineTo(2.5, 9.5);
        path.moveTo(5, 12);
        path.lineTo(7.5, 9.5);
        path.moveTo(12, 8.5);
        path.lineTo(12, 12);
        path.lineTo(14.5, 13.5);
        break;
    case Symbol::Play:
        path.moveTo(8, 5.5);
        path.lineTo(18.5, 12);
        path.lineTo(8, 18.5);
        path.closeSubpath();
        break;
    case Symbol::Stop:
        path.addRoundedRect(QRectF(6.5, 6.5, 11, 11), 1.5, 1.5);
        break;
    case Symbol::PanTilt:
        path.addEllipse(QPointF(12, 12), 9, 9);
        path.addEllipse(QPointF(12, 12), 2, 2);
        path.moveTo(12, 3.5);
        path.lineTo(12, 7);
        path.moveTo(12, 17);
        path.lineTo(12, 20.5);
        path.moveTo(3.5, 12);
        path.lineTo(7, 12);
        path.moveTo(17, 12);
        path.lineTo(20.5, 12);
        break;
    case Symbol::Search:
        path.addEllipse(QPointF(10.5, 10.5), 6, 6);
        path.moveTo(15, 15);
        path.lineTo(20.5, 20.5);
        break;
    }
    p.drawPath(path);
}

} // namespace

QIcon icon(Symbol symbol, const QColor& color, int size) {
    constexpr qreal scale = 2; // crisp on high-density screens too
    // The pixmap holds twice the requested pixels, and the device pixel ratio set next lets the
    // painter keep working in logical units. For size 20 that is 40 by 40 pixels, a grid scale of
    // 20 / 24 and a pen of 1.8 * 20 / 24 = 1.5 logical pixels.
    QPixmap pixmap(QSize(size, size) * scale);
    pixmap.setDevicePixelRatio(scale);
    // A new pixmap has undefined contents, so it must be cleared before anything is drawn over it.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 24.0, size / 24.0);
    // The width is in grid units, so strokes grow and shrink with the icon.
    QPen pen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    draw(p, symbol);
    // Painting has to finish before the pixmap is handed to the icon.
    p.end();
    QIcon result;
    result.addPixmap(pixmap, QIcon::Normal);
    // The active state gets the same pixmap, so hovering does not alter the symbol.
    result.addPixmap(pixmap, QIcon::Active);
    return result;
}

} // namespace LineIcons
