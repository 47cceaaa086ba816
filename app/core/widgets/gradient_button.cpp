/*
 * Paints a push button entirely by hand: paintEvent never calls the base class, so the style adds
 * nothing, and setBusy swaps the text for a child spinner. Busy does not disable the button; a
 * caller that wants clicks blocked does that itself.
 */
#include "gradient_button.h"

#include "core/theme/app_theme.h"
#include "progress_spinner.h"

#include <QPainter>
#include <QPainterPath>

GradientButton::GradientButton(const QString& text, QWidget* parent)
    : QPushButton(text, parent)
    , _spinner(new ProgressSpinner(22, this)) {
    setProperty("kind", QStringLiteral("gradient"));
    setCursor(Qt::PointingHandCursor);
    _spinner->setColor(Qt::white);
    _spinner->setStrokeWidth(2.5);
    _spinner->hide();
    AppTheme::gradientButtonDecoration().applyShadow(this);
}

void GradientButton::setBusy(bool busy) {
    _busy = busy;
    _spinner->setVisible(busy);
    update();
}

void GradientButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const auto decoration = AppTheme::gradientButtonDecoration();
    decoration.paint(painter, QRectF(rect()));
    // Overlays keep the rounded shape of the decoration.
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), decoration.radius, decoration.radius);
    painter.setRenderHint(QPainter::Antialiasing);
    // A disabled button is darkened, except while busy, so the spinner stands on the plain
    // gradient.
    if (!isEnabled() && !_busy)
        painter.fillPath(shape, QColor(10, 22, 40, 110));
    if (underMouse() && isEnabled())
        painter.fillPath(shape, QColor(255, 255, 255, 18));
    if (_busy)
        return;
    painter.setPen(Qt::white);
    QFont f = font();
    f.setPointSize(16);
    f.setWeight(QFont::DemiBold);
    painter.setFont(f);
    painter.drawText(rect(), Qt::AlignCenter, text());
}

void GradientButton::resizeEvent(QResizeEvent* event) {
    QPushButton::resizeEvent(event);
    // In no layout, so it is centred by hand: a spinner 22 high in a button 48 high sits at y =
    // 13.
    _spinner->move((width() - _spinner->width()) / 2, (height() - _spinner->height()) / 2);
}
