#pragma once

#include <QByteArray>

#include <memory>
#include <optional>

class KnownFolders;

// Seals bytes so that only the current user on this machine can open them.
class DataProtector {
public:
    virtual ~DataProtector() = default;
    // None when sealing fails.
    virtual std::optional<QByteArray> protect(const QByteArray& plain) = 0;
    // None when the blob was altered, sealed elsewhere or is not a blob at all.
    virtual std::optional<QByteArray> unprotect(const QByteArray& blob) = 0;
};

// The platform's protector: DPAPI on Windows, a libsodium secretbox with a
// per-user key file in the application-support folder elsewhere. Throws
// SecureStorageError when it cannot be opened (for instance an unreadable key).
std::unique_ptr<DataProtector> createPlatformDataProtector(const KnownFolders& folders);
