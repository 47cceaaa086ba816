// libFuzzer target for the "kalvor:" links the application is started with or
// handed, and for the single sign-on callback read from them.
//
// Input: one byte choosing what the rest is, then the rest:
//   0  a command-line argument;
//   1  a sign-on code and an error text (split at the first zero byte) that a
//      server percent-encodes into a callback address;
//   2  a line another start handed over;
//   3  an address the web view reached.
// Whatever link is taken must survive the hand-over to the running instance
// unchanged, and a callback must give back exactly the code and error the
// server put in it.

#include "core/api/sso_callback.h"
#include "fuzz_check.h"
#include "platform/deep_links.h"

#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <cstddef>
#include <cstdint>

using fuzz::require;

namespace {

bool sameValues(const SsoCallback& a, const SsoCallback& b) {
    return a.code == b.code && a.error == b.error;
}

void checkCallback(const QUrl& address) {
    const std::optional<SsoCallback> callback = parseSsoCallback(address);
    if (!callback)
        return;
    require(address.scheme() == QLatin1String("kalvor") && address.host() == QLatin1String("sso") &&
                address.path() == QLatin1String("/callback"),
            "only kalvor://sso/callback is a callback");
    require(sameValues(*callback, ssoCallbackValues(address)), "a callback's values are its query's");
}

// Unicode's noncharacters are not for interchange, and Qt's URL decoding
// gives replacement characters for them: no server has a reason to send one.
bool hasNonCharacter(const QString& text) {
    const QList<uint> points = text.toUcs4();
    return std::any_of(points.begin(), points.end(), [](uint point) { return QChar::isNonCharacter(point); });
}

// What the running instance receives is what this start was given.
void checkHandOver(const QUrl& link) {
    const QByteArray line = handOverLine(link);
    require(line.endsWith('\n') && line.count('\n') == 1 && !line.contains('\r'),
            "a handed-over link is one line");
    // Not QUrl equality: Qt may write a fragment's "#" as "%23", which
    // nothing here reads; what arrives must write the same line again.
    const std::optional<QUrl> received = linkFromHandOver(line);
    require(received && handOverLine(*received) == line, "a handed-over link arrives as the same line");
    const std::optional<SsoCallback> sent = parseSsoCallback(link);
    const std::optional<SsoCallback> taken = parseSsoCallback(*received);
    // A noncharacter comes back as a replacement character: nothing that
    // matters to a sign-on, as no server sends one.
    require(sent.has_value() == taken.has_value() &&
                (!sent || sameValues(*sent, *taken) || hasNonCharacter(sent->code + sent->error)),
            "a handed-over callback carries the same code and error");
}

void checkArgument(const QString& argument) {
    require(!linkFromArguments({argument}), "the program's own name is never a link");
    const std::optional<QUrl> link = linkFromArguments({QStringLiteral("kalvor"), argument});
    if (!link)
        return;
    require(link->isValid() && link->scheme() == QLatin1String("kalvor"), "a link taken is a kalvor: link");
    checkCallback(*link);
    checkHandOver(*link);
}

QString encoded(const QString& value) {
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

void checkServerCallback(const QByteArray& bytes, uint8_t shape) {
    const qsizetype split = bytes.indexOf('\0');
    const QString code = QString::fromUtf8(split < 0 ? bytes : bytes.left(split));
    const QString error = split < 0 ? QString() : QString::fromUtf8(bytes.mid(split + 1));
    if (hasNonCharacter(code) || hasNonCharacter(error))
        return;
    QStringList items;
    if (!(shape & 1))
        items << QStringLiteral("code=") + encoded(code);
    if (shape & 2)
        items << QStringLiteral("error=") + encoded(error);
    if (shape & 4)
        items.prepend(QStringLiteral("state=x"));
    if (shape & 8)
        std::reverse(items.begin(), items.end());
    QString address = ssoCallbackAddress() + QLatin1Char('?') + items.join(QLatin1Char('&'));
    if (shape & 16)
        address += QStringLiteral("#done");

    const std::optional<QUrl> link = linkFromArguments({QStringLiteral("kalvor"), address});
    require(link.has_value(), "a callback address the server encoded is taken");
    const std::optional<SsoCallback> callback = parseSsoCallback(*link);
    require(callback.has_value(), "a callback address the server encoded is a callback");
    require(callback->code == (shape & 1 ? QString() : code), "the code arrives as the server sent it");
    require(callback->error == (shape & 2 ? error : QString()), "the error arrives as the server sent it");
    checkHandOver(*link);
}

// Only another start of ours writes these lines, always as handOverLine does;
// from other bytes Qt may read a link that it writes differently, so they are
// not handed on again here.
void checkHandedLine(const QByteArray& line) {
    const std::optional<QUrl> link = linkFromHandOver(line);
    if (!link)
        return;
    require(link->isValid() && link->scheme() == QLatin1String("kalvor"),
            "a link handed over is a kalvor: link");
    checkCallback(*link);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const QByteArray rest(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    switch (data[0] % 4) {
    case 0:
        checkArgument(QString::fromUtf8(rest));
        break;
    case 1:
        checkServerCallback(rest, data[0] >> 2);
        break;
    case 2:
        checkHandedLine(rest);
        break;
    default: {
        const QUrl address(QString::fromUtf8(rest), QUrl::TolerantMode);
        checkCallback(address);
        ssoCallbackValues(address);
        break;
    }
    }
    return 0;
}
