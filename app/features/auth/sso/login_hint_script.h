#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

// The page script that offers the user names used before on this machine as
// suggestions in a sign-on page's user-name field. The names are embedded as
// a JSON literal; nothing in them can end the script or reach markup.
QString _loginHintScript(const QStringList& usernames);

// The script's header that has the web view inject it only into pages of the
// origins of `pages` (scheme, host and port): the user names are for the
// server's and the sign-on provider's pages, not for any site a link leads
// to. Empty when no address has an http(s) origin: the script is then not
// injected at all.
QString loginHintScriptOrigins(const QList<QUrl>& pages);
