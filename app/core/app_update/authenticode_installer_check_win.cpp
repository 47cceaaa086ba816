/*
 * Fills in the installer check interface with the Authenticode functions: the file is examined,
 * its status and signer are judged against the pinned thumbprints, and the outcome becomes a
 * verdict. Examining and judging are separate calls here so that the status and signer are still
 * at hand for the log when the installer is not trusted.
 */
#include "authenticode_installer_check_win.h"

#include <QDebug>

AuthenticodeInstallerCheck::AuthenticodeInstallerCheck(std::vector<authenticode::Thumbprint> pinned)
    : _pinned(std::move(pinned)) {}

bool AuthenticodeInstallerCheck::canVerify() const {
    return !_pinned.empty();
}

// An Authenticode signature sits inside the installer, so there is nothing to fetch and verify()
// leaves its second argument unread.
std::optional<QUrl> AuthenticodeInstallerCheck::signatureLink(const QUrl&) const {
    return std::nullopt;
}

InstallerCheck::Verdict AuthenticodeInstallerCheck::verify(const QString& file, const QByteArray&) const {
    if (!canVerify())
        return Verdict::Refused;
    const authenticode::Examined examined = authenticode::examine(file.toStdWString());
    const QByteArray signer =
        examined.signer
            ? QByteArray(reinterpret_cast<const char*>(examined.signer->data()), int(examined.signer->size()))
                  .toHex()
            : QByteArrayLiteral("none");
    switch (authenticode::judge(examined.status, examined.signer, _pinned)) {
    case authenticode::Outcome::Trusted:
        return Verdict::Trusted;
    case authenticode::Outcome::RevocationUnknown:
        qDebug() << "[AppUpdate] revocation of the installer's signer could not be checked:" << Qt::hex
                 << quint32(examined.status);
        return Verdict::RevocationUnknown;
    case authenticode::Outcome::Refused:
        break;
    }
    qDebug() << "[AppUpdate] installer signature refused: status" << Qt::hex << quint32(examined.status)
             << "signer" << signer;
    return Verdict::Refused;
}
