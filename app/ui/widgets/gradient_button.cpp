#include "gradient_button.h"

#include "progress_spinner.h"
#include "ui/theme/app_theme.h"

#include <QPainter>
#include <QPainterPath>

namespace {

// Where the label starts so that lead, gap and label sit centred together.
int labelStart(int width, int lead, int textWidth) {
    // With width 200, lead 16 and text 100 the group is 124 wide and starts at 38, so the label
    // starts at 38 + 16 + 8 = 62. Callers step back over the same 8 to find the lead.
    const int gap = lead > 0 ? 8 : 0;
    return (width - (lead + gap + textWidth)) / 2 + lead + gap;
}

} // namespace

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

void GradientButton::setBusy(bool busy, const QString& busyText) {
    _busy = busy;
    _busyText = busyText;
    // The size has to be set before `placeSpinner`, which centres by the spinner's current width
    // and height.
    _spinner->setFixedSize(busyText.isEmpty() ? QSize(22, 22) : QSize(16, 16));
    _spinner->setStrokeWidth(busyText.isEmpty() ? 2.5 : 2);
    placeSpinner();
    _spinner->setVisible(busy);
    update();
}

void GradientButton::setLabelPointSize(int size) {
    _labelPointSize = size;
    placeSpinner();
    update();
}

QFont GradientButton::labelFont() const {
    QFont f = font();
    f.setPointSize(_labelPointSize);
    f.setWeight(QFont::DemiBold);
    return f;
}

int GradientButton::leadWidth() const {
    if (_busy)
        return _spinner->width();
    return icon().isNull() ? 0 : iconSize().width();
}

void GradientButton::placeSpinner() {
    if (_busyText.isEmpty()) {
        _spinner->move((width() - _spinner->width()) / 2, (height() - _spinner->height()) / 2);
        return;
    }
    const int textWidth = QFontMetrics(labelFont()).horizontalAdvance(_busyText);
    // Undoes the lead and gap that `labelStart` added, which gives the left edge of the whole
    // group.
    const int x = labelStart(width(), _spinner->width(), textWidth) - 8 - _spinner->width();
    _spinner->move(x, (height() - _spinner->height()) / 2);
}

void GradientButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const auto decoration = AppTheme::gradientButtonDecoration();
    decoration.paint(painter, QRectF(rect()));
    // Overlays keep the rounded shape of the decoration.
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), decoration.radius, decoration.radius);
    painter.setRenderHint(QPainter::Antialiasing);
    // A button disabled while busy is not dimmed, so its spinner and text stay at full strength.
    if (!isEnabled() && !_busy)
        painter.fillPath(shape, QColor(10, 22, 40, 110));
    if (underMouse() && isEnabled())
        painter.fillPath(shape, QColor(255, 255, 255, 18));
    // The spinner is a child widget that paints itself, so nothing more is drawn here.
    if (_busy && _busyText.isEmpty())
        return;
    const QFont f = labelFont();
    const int textWidth = QFontMetrics(f).horizontalAdvance(label());
    const int x = labelStart(width(), leadWidth(), textWidth);
    if (!_busy && !icon().isNull()) {
        const QSize size = iconSize();
        painter.drawPixmap(x - 8 - size.width(), (height() - size.height()) / 2, icon().pixmap(size));
    }
    painter.setPen(Qt::white);
    painter.setFont(f);
    painter.drawText(QRect(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, label());
}

void GradientButton::resizeEvent(QResizeEvent* event) {
    QPushButton::resizeEvent(event);
    placeSpinner();
}
