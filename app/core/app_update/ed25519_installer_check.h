#pragma once

#include "installer_check.h"

// An Ed25519 signature of the installer's exact bytes, published beside it as
// "<link>.sig" (64 raw bytes), checked against one public key.
class Ed25519InstallerCheck final : public InstallerCheck {
public:
    // `publicKey` is 32 raw bytes; anything else trusts nobody.
    explicit Ed25519InstallerCheck(QByteArray publicKey);
    // The key from its 64 hexadecimal characters; none when the text is not one.
    static std::optional<QByteArray> keyFromHex(const QString& hex);

    bool canVerify() const override;
    std::optional<QUrl> signatureLink(const QUrl& installer) const override;
    Verdict verify(const QString& file, const QByteArray& signature) const override;

private:
    bool _signedByKey(const QString& file, const QByteArray& signature) const;

    QByteArray _publicKey;
};
