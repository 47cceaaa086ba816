#include "elided_label.h"

#include "plain_tooltip.h"

#include <QEvent>
#include <QFontMetrics>

ElidedLabel::ElidedLabel(QWidget* parent)
    : CachedLabel(parent) {
    setCaching(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString& text) {
    _fullText = text;
    setToolTip(plainToolTip(text));
    refresh();
    updateGeometry();
}

QSize ElidedLabel::sizeHint() const {
    // Measured from the full text; using the shown one would keep a shortened label narrow for
    // good.
    return QSize(fontMetrics().horizontalAdvance(_fullText) + 2, QLabel::sizeHint().height());
}

QSize ElidedLabel::minimumSizeHint() const {
    return QSize(0, QLabel::minimumSizeHint().height());
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    CachedLabel::resizeEvent(event);
    refresh();
}

void ElidedLabel::changeEvent(QEvent* event) {
    CachedLabel::changeEvent(event);
    // A style sheet may set the font after the text: measure again.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        refresh();
        updateGeometry();
    }
}

void ElidedLabel::refresh() {
    // Starts from the full text each time, so a widened label regains its lost letters.
    setText(fontMetrics().elidedText(_fullText, Qt::ElideRight, qMax(0, width())));
}
