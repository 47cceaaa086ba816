#pragma once

#include <QByteArray>
#include <QString>

// The server base URL fixed by the build. Builds configured with
// KALVOR_SERVER_URL_FROM_ENV (development, tests, the demo) let the
// KALVOR_SERVER_URL environment variable replace it; a release build ignores
// the variable, so nothing planted in the environment can send sign-ins to
// another host.
QString configuredServerBaseUrl();

// The rule itself: `fromEnvironment` wins when allowed and not blank.
QString chooseServerBaseUrl(const QString& builtIn, const QByteArray& fromEnvironment,
                            bool environmentAllowed);
