#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

// Decides whether a downloaded installer may run: it must carry the signature
// of the publisher this build trusts. Nothing else about the file is trusted.
class InstallerCheck {
public:
    virtual ~InstallerCheck() = default;

    // False when this build trusts no signer at all: then nothing is downloaded
    // and nothing runs.
    virtual bool canVerify() const = 0;
    // The detached signature to fetch beside `installer`, or none when the
    // signature is inside the file.
    virtual std::optional<QUrl> signatureLink(const QUrl& installer) const = 0;
    enum class Verdict {
        Trusted,
        Refused,
        // Signed by the trusted publisher, but whether its certificate has been
        // revoked could not be learnt (the revocation servers were out of
        // reach): not trusted, and the user is told why.
        RevocationUnknown,
    };
    // Whether `file` is signed by the trusted publisher; `signature` is the
    // fetched detached signature (empty when there is none).
    virtual Verdict verify(const QString& file, const QByteArray& signature) const = 0;

    // The check fixed when this build was configured.
    static std::shared_ptr<InstallerCheck> forThisBuild();
};
