/*
 * Builds the sign-on callback address and recognises it again from the same three constants, then
 * reads the result from its query.
 */
#include "sso_callback.h"

#include <QUrlQuery>

namespace {

constexpr QLatin1String callbackScheme("kalvor");
constexpr QLatin1String callbackHost("sso");
constexpr QLatin1String callbackPath("/callback");

} // namespace

QString ssoCallbackAddress() {
    return QString(callbackScheme) + QLatin1String("://") + callbackHost + callbackPath;
}

SsoCallback ssoCallbackValues(const QUrl& address) {
    const QUrlQuery query(address);
    // A value of a%2Fb is returned as a/b.
    return SsoCallback{query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded),
                       query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded)};
}

std::optional<SsoCallback> parseSsoCallback(const QUrl& address) {
    if (address.scheme() != callbackScheme || address.host() != callbackHost ||
        address.path() != callbackPath)
        return std::nullopt;
    return ssoCallbackValues(address);
}
