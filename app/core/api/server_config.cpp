/*
 * Settles the server base URL from a build-time address and, in builds that allow it, an
 * environment variable.
 */
#include "server_config.h"

#ifndef KALVOR_SERVER_URL
// Applies when the build defines no address.
#define KALVOR_SERVER_URL "http://127.0.0.1:8765"
#endif

#ifdef KALVOR_SERVER_URL_FROM_ENV
constexpr bool serverUrlFromEnvironment = true;
#else
constexpr bool serverUrlFromEnvironment = false;
#endif

QString chooseServerBaseUrl(const QString& builtIn, const QByteArray& fromEnvironment,
                            bool environmentAllowed) {
    // A variable holding only spaces becomes empty here and so counts as unset.
    const QByteArray trimmed = fromEnvironment.trimmed();
    if (environmentAllowed && !trimmed.isEmpty())
        return QString::fromUtf8(trimmed);
    return builtIn;
}

QString configuredServerBaseUrl() {
    return chooseServerBaseUrl(QStringLiteral(KALVOR_SERVER_URL), qgetenv("KALVOR_SERVER_URL"),
                               serverUrlFromEnvironment);
}
