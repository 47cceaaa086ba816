/*
 * Lays a camera's captions over its live cell and asks for the camera to be opened on a left
 * double-click or Enter. The tile places its children by hand in resizeEvent, because the captions
 * overlap the picture instead of sharing space with it. The shade behind the lower captions is
 * painted from a cached image. A changed record updates the captions and what openRequested sends,
 * but is not passed on to the cell.
 */
#include "camera_tile.h"

#include "features/camera/sdk_camera_cell.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/cached_label.h"
#include "ui/widgets/elided_label.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

BottomShade::BottomShade(double opacity, QWidget* parent)
    : QWidget(parent)
    , _opacity(opacity) {
    // Holds for child widgets as well, so labels placed on the shade do not catch the mouse
    // either.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void BottomShade::paintEvent(QPaintEvent*) {
    // Drawn once per size: it lies over a picture that changes many times a
    // second.
    const qreal ratio = devicePixelRatioF();
    // The ratio is compared too, since moving to a screen with another scale needs new pixels at
    // the same widget size.
    if (_shade.isNull() || _shade.deviceIndependentSize() != QSizeF(size()) ||
        _shade.devicePixelRatio() != ratio) {
        // Allocated in device pixels: a 200 by 36 shade at ratio 1.5 becomes 300 by 54. With the
        // ratio set on the image, the painting below still uses widget coordinates.
        _shade = QImage(size() * ratio, QImage::Format_ARGB32_Premultiplied);
        _shade.setDevicePixelRatio(ratio);
        _shade.fill(Qt::transparent);
        QPainter painter(&_shade);
        QLinearGradient gradient(0, 0, 0, height());
        gradient.setColorAt(0, QColor(0, 0, 0, 0));
        gradient.setColorAt(1, QColor(0, 0, 0, qRound(255 * _opacity)));
        painter.fillRect(rect(), gradient);
    }
    QPainter(this).drawImage(0, 0, _shade);
}

// The camera is moved into _camera, which is declared first and so is ready when the cell is built
// from it.
CameraTile::CameraTile(VODCamera camera, int startDelayMs, CameraContext context, QWidget* parent)
    : QFrame(parent)
    , _camera(std::move(camera))
    , _cell(new SdkCameraCell(_camera, startDelayMs, false, std::move(context), this))
    , _bottom(new BottomShade(0.7, this))
    , _name(new ElidedLabel(_bottom))
    , _channel(new CachedLabel(_bottom))
    , _store(new CachedLabel(this)) {
    setObjectName(QStringLiteral("cameraTile"));
    setFocusPolicy(Qt::StrongFocus);
    setToolTip(QStringLiteral("Nhấp đúp hoặc Enter để xem riêng"));
    // The selectors name this object, which keeps the border and black background off the child
    // widgets.
    setStyleSheet(QStringLiteral("QFrame#cameraTile { background: black; border: 1px solid %1; }"
                                 "QFrame#cameraTile:focus { border-color: %2; }")
                      .arg(AppTheme::border.name(), AppTheme::primary.name()));
    auto* bottom = new QHBoxLayout(_bottom);
    bottom->setContentsMargins(8, 10, 8, 5);
    // Repainted with every picture under them: each paints from a cache.
    _name->setCaching(true);
    _name->setObjectName(QStringLiteral("tileName"));
    _name->setStyleSheet(
        QStringLiteral("color: white; font-size: 12px; font-weight: 600; background: transparent;"));
    _channel->setObjectName(QStringLiteral("tileChannel"));
    _channel->setStyleSheet(
        QStringLiteral("color: white; font-size: 11px; font-weight: 600; background: transparent;"));
    bottom->addWidget(_name, 1);
    bottom->addWidget(_channel);
    _store->setObjectName(QStringLiteral("tileStore"));
    _store->setStyleSheet(QStringLiteral("color: white; font-size: 10px; background: rgba(0, 0, 0, 0.6); "
                                         "border-radius: 6px; padding: 2px 6px;"));
    for (QWidget* caption :
         {static_cast<QWidget*>(_name), static_cast<QWidget*>(_channel), static_cast<QWidget*>(_store)})
        caption->setAttribute(Qt::WA_TransparentForMouseEvents);
    setCamera(_camera);
}

// Expects the camera the tile was built with, as the cell keeps streaming that one.
void CameraTile::setCamera(const VODCamera& camera) {
    _camera = camera;
    _name->setFullText(camera.name);
    _channel->setText(QStringLiteral("CH%1").arg(camera.channel));
    _store->setText(camera.storeName);
    _store->setVisible(!camera.storeName.isEmpty());
    // The site label is in no layout, so it has to be fitted to its new text here.
    _store->adjustSize();
}

void CameraTile::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    // One pixel is left free on each side for the border, which also shows the focus.
    _cell->setGeometry(rect().adjusted(1, 1, -1, -1));
    // At most a third of the tile: 180 high gives 36, 90 high gives 30. With 180 the shade starts
    // at 143 and ends just above the bottom border.
    const int shade = qMin(36, height() / 3);
    _bottom->setGeometry(1, height() - 1 - shade, width() - 2, shade);
    _bottom->raise();
    _store->move(6, 6);
    _store->raise();
}

void CameraTile::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        Q_EMIT openRequested(_camera);
}

void CameraTile::keyPressEvent(QKeyEvent* event) {
    // Return and the keypad's Enter are separate keys in Qt. Other keys go to the base class, so
    // that parents can still handle them.
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
        QFrame::keyPressEvent(event);
        return;
    }
    event->accept();
    Q_EMIT openRequested(_camera);
}
