#include "search_field.h"

#include "line_icons.h"
#include "ui/theme/app_theme.h"

#include <QKeyEvent>

SearchField::SearchField(const QString& placeholder, QWidget* parent)
    : QLineEdit(parent) {
    setPlaceholderText(placeholder);
    setClearButtonEnabled(true);
    addAction(LineIcons::icon(LineIcons::Symbol::Search, AppTheme::textMuted, 16),
              QLineEdit::LeadingPosition);
    // The theme's fields are sized for the sign-in card; a sidebar's is smaller.
    setStyleSheet(QStringLiteral("QLineEdit { padding: 5px 6px; border-radius: 10px; font-size: 13px; }"));
}

void SearchField::focusAndSelect() {
    setFocus(Qt::ShortcutFocusReason);
    selectAll();
}

bool SearchField::event(QEvent* event) {
    // An Esc shortcut of the screen must not take the key while it has text to clear.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier && !text().isEmpty()) {
            event->accept();
            return true;
        }
    }
    return QLineEdit::event(event);
}

void SearchField::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && !text().isEmpty()) {
        clear();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}
