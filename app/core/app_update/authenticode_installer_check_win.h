#pragma once

#include "authenticode_trust_win.h"
#include "installer_check.h"

#include <vector>

// The installer's own Authenticode signature, accepted by the system's trust
// verification and made by a certificate this build pins by its thumbprint.
class AuthenticodeInstallerCheck final : public InstallerCheck {
public:
    // The SHA-256 thumbprints of the certificates that may sign installers
    // (more than one while a certificate is being replaced); none trusts nobody.
    explicit AuthenticodeInstallerCheck(std::vector<authenticode::Thumbprint> pinned);

    bool canVerify() const override;
    std::optional<QUrl> signatureLink(const QUrl& installer) const override;
    Verdict verify(const QString& file, const QByteArray& signature) const override;

private:
    std::vector<authenticode::Thumbprint> _pinned;
};
