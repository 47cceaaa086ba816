#pragma once

#include <QString>

// A tooltip that shows `text` as it is. Qt reads a tooltip as markup whenever
// it looks like markup, and outside text (a camera's name, a saved file's
// path, a server's message) can: such text is escaped and wrapped, the rest
// is left alone.
QString plainToolTip(const QString& text);
