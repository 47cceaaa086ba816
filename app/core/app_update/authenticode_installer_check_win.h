#pragma once

#include "installer_check.h"

// The installer's own Authenticode signature, accepted by the system's trust
// verification and made by the one publisher this build names.
class AuthenticodeInstallerCheck final : public InstallerCheck {
public:
    // `publisher` is the signing certificate's subject name; empty trusts nobody.
    explicit AuthenticodeInstallerCheck(QString publisher);

    bool canVerify() const override;
    std::optional<QUrl> signatureLink(const QUrl& installer) const override;
    bool verify(const QString& file, const QByteArray& signature) const override;

private:
    QString _publisher;
};
