/*
 * Checks a detached Ed25519 signature over the whole installer with libsodium. The signature's
 * link is derived from the installer's, and verification maps the file and passes its bytes to the
 * library in one call. A key of the wrong length makes canVerify() false, and verification then
 * refuses before opening the file.
 */
#include "ed25519_installer_check.h"

#include <QDebug>
#include <QFile>
#include <QRegularExpression>

#include <sodium.h>

Ed25519InstallerCheck::Ed25519InstallerCheck(QByteArray publicKey)
    : _publicKey(std::move(publicKey)) {}

std::optional<QByteArray> Ed25519InstallerCheck::keyFromHex(const QString& hex) {
    // The shape is tested first because QByteArray::fromHex skips invalid characters instead of
    // failing.
    static const QRegularExpression shape(QStringLiteral("^[0-9A-Fa-f]{64}$"));
    if (!shape.match(hex).hasMatch())
        return std::nullopt;
    return QByteArray::fromHex(hex.toLatin1());
}

bool Ed25519InstallerCheck::canVerify() const {
    return _publicKey.size() == crypto_sign_PUBLICKEYBYTES;
}

std::optional<QUrl> Ed25519InstallerCheck::signatureLink(const QUrl& installer) const {
    QUrl link = installer;
    // Only the path changes, so a query stays behind it: "/a.exe?x=1" becomes "/a.exe.sig?x=1".
    link.setPath(installer.path(QUrl::FullyEncoded) + QStringLiteral(".sig"), QUrl::TolerantMode);
    return link;
}

InstallerCheck::Verdict Ed25519InstallerCheck::verify(const QString& file,
                                                      const QByteArray& signature) const {
    return _signedByKey(file, signature) ? Verdict::Trusted : Verdict::Refused;
}

bool Ed25519InstallerCheck::_signedByKey(const QString& file, const QByteArray& signature) const {
    // libsodium gets bare pointers and reads fixed lengths from them, so both sizes must be right
    // beforehand. sodium_init() returns 1 when already initialised; only a negative result is a
    // failure.
    if (!canVerify() || signature.size() != crypto_sign_BYTES || sodium_init() < 0)
        return false;
    QFile installer(file);
    if (!installer.open(QIODevice::ReadOnly))
        return false;
    // An empty file cannot be mapped; it gets a non-null pointer with length 0, so that null below
    // means a failed mapping.
    const qint64 size = installer.size();
    // Mapped rather than read, so a large installer is not copied into memory.
    const uchar* bytes = size > 0 ? installer.map(0, size) : reinterpret_cast<const uchar*>("");
    if (!bytes) {
        qDebug() << "[AppUpdate] cannot map the installer:" << installer.errorString();
        return false;
    }
    const bool valid =
        crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()), bytes,
                                    static_cast<unsigned long long>(size),
                                    reinterpret_cast<const unsigned char*>(_publicKey.constData())) == 0;
    if (size > 0)
        installer.unmap(const_cast<uchar*>(bytes));
    return valid;
}
