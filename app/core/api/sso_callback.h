#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// What a single sign-on ends with, read from the query of the address it
// ends at: the one-time code and an error text for the user, each empty when
// absent. Both may be present; the caller decides which one counts.
struct SsoCallback {
    QString code;
    QString error;
};

// The address the browser comes back to at the end of a sign-on.
QString ssoCallbackAddress();

// The code and error of any address that ends a sign-on, percent-escapes
// decoded.
SsoCallback ssoCallbackValues(const QUrl& address);

// The values of `address` when it is the callback address: scheme "kalvor",
// host "sso" and path "/callback", all three exactly (a trailing slash is
// another address). None for any other address.
std::optional<SsoCallback> parseSsoCallback(const QUrl& address);
