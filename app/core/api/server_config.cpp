#include "server_config.h"

#include <QByteArray>

#ifndef KALVOR_SERVER_URL
#define KALVOR_SERVER_URL "http://127.0.0.1:8765"
#endif

QString configuredServerBaseUrl() {
    const QByteArray fromEnvironment = qgetenv("KALVOR_SERVER_URL");
    if (!fromEnvironment.trimmed().isEmpty())
        return QString::fromUtf8(fromEnvironment.trimmed());
    return QStringLiteral(KALVOR_SERVER_URL);
}
