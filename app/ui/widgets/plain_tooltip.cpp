/*
 * Escapes only text that Qt would otherwise take for markup.
 */
#include "plain_tooltip.h"

#include <QTextDocument>

QString plainToolTip(const QString& text) {
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
}
