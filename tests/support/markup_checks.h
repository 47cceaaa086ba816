#pragma once

#include <QApplication>
#include <QLabel>
#include <QStringList>
#include <QTextDocument>
#include <QWidget>

// Outside text carrying `tag` (markup a hostile server, recorder or link
// would send) that a widget reads as markup: a label that is not plain text
// and whose text looks like markup, or a tooltip that holds the tag
// unescaped. Every window of the application is searched, dialogs and snack
// bars too. Empty when all of it shows as the text it is.
inline QStringList markupReadFrom(const QString& tag) {
    QStringList found;
    const auto name = [](const QWidget* w) {
        return QStringLiteral("%1 '%2'").arg(QLatin1String(w->metaObject()->className()), w->objectName());
    };
    for (QWidget* window : QApplication::topLevelWidgets()) {
        QList<QWidget*> widgets = window->findChildren<QWidget*>();
        widgets.prepend(window);
        for (const QWidget* w : widgets) {
            const auto* label = qobject_cast<const QLabel*>(w);
            if (label && label->text().contains(tag) && label->textFormat() != Qt::PlainText &&
                (label->textFormat() == Qt::RichText || Qt::mightBeRichText(label->text())))
                found << name(w);
            if (w->toolTip().contains(tag))
                found << name(w) + QStringLiteral(" (tooltip)");
        }
    }
    return found;
}

// Whether some label of the application shows exactly `text`.
inline bool someLabelShows(const QString& text) {
    for (QWidget* window : QApplication::topLevelWidgets())
        for (const QLabel* label : window->findChildren<QLabel*>())
            if (label->text() == text)
                return true;
    return false;
}
