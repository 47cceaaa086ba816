#pragma once

#include <QString>
#include <QStringList>

// The page script that offers the user names used before on this machine as
// suggestions in a sign-on page's user-name field. The names are embedded as
// a JSON literal; nothing in them can end the script or reach markup.
QString _loginHintScript(const QStringList& usernames);
