#include "cached_label.h"

#include <QEvent>
#include <QPainter>
#include <QStyleOption>

#include <utility>

CachedLabel::CachedLabel(QWidget* parent)
    : QLabel(parent) {
    // The styled background is painted by the label itself, so that the
    // cached picture holds it too; painted again under it, a translucent one
    // would come out darker.
    setAttribute(Qt::WA_NoSystemBackground);
    // Camera, site and channel names come from the server: shown as text.
    setTextFormat(Qt::PlainText);
}

void CachedLabel::setCaching(bool on) {
    _caching = on;
    _cache = QImage();
    setAttribute(Qt::WA_NoSystemBackground, on);
    update();
}

void CachedLabel::paintEvent(QPaintEvent* event) {
    const qreal ratio = devicePixelRatioF();
    if (_caching && !_rendering && !_cache.isNull() && _cachedText == text() &&
        _cache.devicePixelRatio() == ratio) {
        QPainter(this).drawImage(0, 0, _cache);
        return;
    }
    if (_caching && testAttribute(Qt::WA_StyledBackground)) {
        QStyleOption option;
        option.initFrom(this);
        QPainter painter(this);
        style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    }
    QLabel::paintEvent(event);
    // A widget cannot render itself while it paints: the picture for the
    // next paints is made once this one is over.
    if (_caching && !_rendering && !std::exchange(_rebuildQueued, true))
        QMetaObject::invokeMethod(this, &CachedLabel::rebuild, Qt::QueuedConnection);
}

void CachedLabel::rebuild() {
    _rebuildQueued = false;
    if (!_caching || size().isEmpty())
        return;
    const qreal ratio = devicePixelRatioF();
    QImage cache(size() * ratio, QImage::Format_ARGB32_Premultiplied);
    if (cache.isNull())
        return;
    cache.setDevicePixelRatio(ratio);
    cache.fill(Qt::transparent);
    _rendering = true;
    render(&cache, QPoint(), QRegion(), {});
    _rendering = false;
    _cache = std::move(cache);
    _cachedText = text();
}

void CachedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::EnabledChange:
        _cache = QImage();
        break;
    default:
        break;
    }
}

void CachedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    _cache = QImage();
}
