#include "app_theme.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

namespace {

// Writes "#rrggbb", so 0x21, 0x96, 0xF3 becomes "#2196f3". Alpha is dropped, which is why the
// translucent hover colour in the style sheet is spelled out as rgba().
QString hex(const QColor& c) {
    return c.name(QColor::HexRgb);
}

QPalette buildPalette() {
    QPalette p;
    // Writes the three colour groups alike, so a widget looks the same when its window loses
    // focus. A role set only for the active group would keep a default colour in the others.
    const auto setAll = [&p](QPalette::ColorRole role, const QColor& color) {
        p.setColor(QPalette::Active, role, color);
        p.setColor(QPalette::Inactive, role, color);
        p.setColor(QPalette::Disabled, role, color);
    };
    setAll(QPalette::Window, AppTheme::background);
    setAll(QPalette::WindowText, AppTheme::textPrimary);
    setAll(QPalette::Base, AppTheme::surface);
    setAll(QPalette::AlternateBase, AppTheme::card);
    setAll(QPalette::Text, AppTheme::textPrimary);
    setAll(QPalette::PlaceholderText, AppTheme::textMuted);
    setAll(QPalette::Button, AppTheme::surface);
    setAll(QPalette::ButtonText, AppTheme::textPrimary);
    setAll(QPalette::BrightText, Qt::white);
    setAll(QPalette::Highlight, AppTheme::primary);
    setAll(QPalette::HighlightedText, Qt::white);
    setAll(QPalette::Link, AppTheme::secondary);
    setAll(QPalette::LinkVisited, AppTheme::secondary);
    setAll(QPalette::ToolTipBase, AppTheme::card);
    setAll(QPalette::ToolTipText, AppTheme::textPrimary);
    // Styles shade frames and bevels from these roles; one colour for the light and middle shades
    // keeps such edges flat.
    setAll(QPalette::Light, AppTheme::border);
    setAll(QPalette::Midlight, AppTheme::border);
    setAll(QPalette::Mid, AppTheme::border);
    setAll(QPalette::Dark, AppTheme::background);
    setAll(QPalette::Shadow, Qt::black);
    // These must follow the setAll() calls, which also write the disabled group and would
    // overwrite the muted text.
    p.setColor(QPalette::Disabled, QPalette::Text, AppTheme::textMuted);
    p.setColor(QPalette::Disabled, QPalette::WindowText, AppTheme::textMuted);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, AppTheme::textMuted);
    return p;
}

// Widget kinds are told apart by a dynamic "kind" property, so screens say what
// a widget is ("card", "text", "divider") and the look stays in one place.
QString buildStyleSheet() {
    // The text is a template, not a valid sheet until the names below are replaced. Rules with a
    // [kind="..."] selector are matched when a widget is polished, so set the property before it
    // is first shown; after a later change the style has to be unpolished and polished again. The
    // same holds for the "error" property of line edits. A plain QPushButton rule also reaches
    // buttons with a kind, which therefore restate only what differs: the outlined kind keeps the
    // 14px radius and the padding.
    QString css = QStringLiteral(R"(
QWidget { color: @text; font-size: 14px; }
QWidget#page, QWidget[kind="page"] { background: @background; }
QWidget[kind="topbar"] { background: @background; }
QLabel[kind="pageTitle"] { color: @text; font-size: 18pt; font-weight: 600; }
QLabel[kind="secondary"] { color: @textSecondary; }
QLabel[kind="muted"] { color: @textMuted; font-size: 12px; }
QLabel[kind="error"] { color: @error; }

QFrame[kind="card"] { background: @card; border: 0.5px solid @border; border-radius: 16px; }
QFrame[kind="panel"] { background: @surface; border: 1px solid @border; border-radius: 12px; }
QFrame[kind="divider"] { background: @border; border: none; max-height: 1px; min-height: 1px; }
QFrame[kind="vdivider"] { background: @border; border: none; max-width: 1px; min-width: 1px; }

QLineEdit, QDateEdit, QTimeEdit, QComboBox, QSpinBox {
  background: @surface; color: @text; border: 1px solid @border; border-radius: 14px;
  padding: 16px 20px; selection-background-color: @primary; selection-color: white;
}
QLineEdit:focus, QDateEdit:focus, QTimeEdit:focus, QComboBox:focus, QSpinBox:focus { border: 1.5px solid @primary; }
QLineEdit[error="true"] { border: 1px solid @error; }
QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: center right; width: 18px; border: none; background: transparent; }
QComboBox::down-arrow { image: url(:/assets/images/combo_arrow.svg); width: 10px; height: 6px; }
QLineEdit:disabled { color: @textMuted; }

QPushButton {
  background: @primary; color: white; border: none; border-radius: 14px;
  padding: 16px 32px; font-size: 16pt; font-weight: 600;
}
QPushButton:hover { background: #42A5F5; }
QPushButton:pressed { background: @gradientStart; }
QPushButton:disabled { background: @border; color: @textMuted; }
QPushButton[kind="text"] {
  background: transparent; color: @secondary; padding: 6px 10px; border-radius: 8px;
  font-size: 14pt; font-weight: 500;
}
QPushButton[kind="text"]:hover { background: rgba(0, 188, 212, 0.12); }
QPushButton[kind="outlined"] {
  background: transparent; color: @text; border: 1px solid @border; font-size: 15px; font-weight: 500;
}
QPushButton[kind="outlined"]:hover { border-color: @primary; }
QPushButton[kind="chip"] {
  background: @surface; color: @textSecondary; border: 1px solid @border; border-radius: 10px;
  padding: 6px 12px; font-size: 13px; font-weight: 500;
}
QPushButton[kind="chip"]:checked { background: @primary; color: white; border-color: @primary; }
QPushButton[kind="gradient"] { background: transparent; color: white; }
QToolButton { background: transparent; color: @textSecondary; border: none; border-radius: 8px; padding: 6px; }
QToolButton:hover { background: @surface; color: @text; }
QToolButton:checked { color: @primary; }

QTabBar { background: @surface; }
QTabBar::tab { background: @surface; color: @textMuted; padding: 10px 18px; border: none; }
QTabBar::tab:selected { color: @primary; }

QCheckBox { color: @textSecondary; spacing: 8px; }
QCheckBox::indicator { width: 18px; height: 18px; border: 1px solid @border; border-radius: 4px; background: @surface; }
QCheckBox::indicator:checked { background: @primary; border-color: @primary; }

QCalendarWidget QWidget { alternate-background-color: @card; }
QCalendarWidget QAbstractItemView { background: @surface; color: @text; selection-background-color: @primary; }
QCalendarWidget QToolButton { color: @text; }

QScrollBar:vertical { background: @background; width: 8px; margin: 0; }
QScrollBar::handle:vertical { background: @border; border-radius: 4px; min-height: 24px; }
QScrollBar:horizontal { background: @background; height: 8px; margin: 0; }
QScrollBar::handle:horizontal { background: @border; border-radius: 4px; min-width: 24px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }

QToolTip { background: @card; color: @text; border: 1px solid @border; padding: 4px 8px; }
QMenu { background: @card; color: @text; border: 1px solid @border; }
QMenu::item:selected { background: @primary; color: white; }
QDialog { background: @card; }

QFrame[kind="snackbar"] { background: @card; border-radius: 12px; }
QFrame[kind="snackbar"] QLabel { color: @text; }
)");
    // Longest names first so "@textSecondary" is not eaten by "@text".
    const std::pair<const char*, QColor> colours[] = {
        {"@textSecondary", AppTheme::textSecondary},
        {"@textMuted", AppTheme::textMuted},
        {"@gradientStart", AppTheme::gradientStart},
        {"@background", AppTheme::background},
        {"@secondary", AppTheme::secondary},
        {"@surface", AppTheme::surface},
        {"@primary", AppTheme::primary},
        {"@border", AppTheme::border},
        {"@error", AppTheme::error},
        {"@card", AppTheme::card},
        {"@text", AppTheme::textPrimary},
    };
    // Each pass replaces a name wherever it occurs, even as the start of a longer one. With
    // "@text" first, "@textMuted" would turn into "#e8ecf1Muted". A new name that begins with an
    // existing one must go above it in the table, and a name used in the sheet but absent from the
    // table stays there as text that is no colour.
    for (const auto& [name, colour] : colours)
        css.replace(QLatin1String(name), hex(colour));
    return css;
}

} // namespace

const AppTheme::Theme& AppTheme::darkTheme() {
    // Later calls return the same object, so the reference stays usable until the program's static
    // objects are destroyed.
    static const Theme theme{buildPalette(), buildStyleSheet()};
    return theme;
}

void AppTheme::apply() {
    const Theme& theme = darkTheme();
    // Needs a live QApplication, since qApp is null before one exists. The palette supplies
    // colours where no style sheet rule sets one, so the two are installed together.
    QApplication::setPalette(theme.palette);
    qApp->setStyleSheet(theme.styleSheet);
}

AppTheme::GradientDecoration AppTheme::gradientButtonDecoration() {
    GradientDecoration d;
    // The same radius as the QPushButton rule in the style sheet; change both together or the
    // painted shape and the button's own corners differ.
    d.radius = 14;
    d.start = gradientStart;
    d.end = secondary;
    // The primary colour at 30 percent opacity, which makes the shadow a soft blue glow; the
    // offset below moves it 4 pixels down.
    d.shadowColor = QColor(primary.red(), primary.green(), primary.blue(), qRound(255 * 0.3));
    d.shadowOffset = QPointF(0, 4);
    d.shadowBlur = 12;
    return d;
}

QLinearGradient AppTheme::GradientDecoration::gradient(const QRectF& rect) const {
    // The colours run along the diagonal in the coordinates of the given rectangle. For a 200 by
    // 50 rectangle at the origin the halfway blend lies at (100, 25), so a resized button needs a
    // new gradient.
    QLinearGradient g(rect.topLeft(), rect.bottomRight());
    g.setColorAt(0, start);
    g.setColorAt(1, end);
    return g;
}

void AppTheme::GradientDecoration::paint(QPainter& painter, const QRectF& rect) const {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    // Saved and restored so that the antialiasing hint doesn't leak into what the caller draws
    // next.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Filling the path draws no outline, so the caller's pen has no effect here.
    painter.fillPath(path, gradient(rect));
    painter.restore();
}

void AppTheme::GradientDecoration::applyShadow(QWidget* widget) const {
    // A widget holds one graphics effect and takes ownership of it: setting this one deletes any
    // earlier effect, and calling again replaces the shadow instead of adding a second. The widget
    // must not be null.
    auto* effect = new QGraphicsDropShadowEffect(widget);
    effect->setColor(shadowColor);
    effect->setOffset(shadowOffset);
    effect->setBlurRadius(shadowBlur);
    widget->setGraphicsEffect(effect);
}
