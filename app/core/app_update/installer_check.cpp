/*
 * Picks the platform's check and builds it from the signer configured at build time.
 */
#include "installer_check.h"

#ifdef Q_OS_WIN
#include "authenticode_installer_check_win.h"
#else
#include "ed25519_installer_check.h"
#endif

std::shared_ptr<InstallerCheck> InstallerCheck::forThisBuild() {
#ifdef Q_OS_WIN
    return std::make_shared<AuthenticodeInstallerCheck>(
        authenticode::parseThumbprints(KALVOR_UPDATE_SIGNER_SHA256));
#else
    // Text that is not a key becomes an empty one, which makes canVerify() false.
    const auto key = Ed25519InstallerCheck::keyFromHex(QStringLiteral(KALVOR_UPDATE_PUBLIC_KEY));
    return std::make_shared<Ed25519InstallerCheck>(key.value_or(QByteArray()));
#endif
}
