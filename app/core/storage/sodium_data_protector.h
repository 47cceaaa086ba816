#pragma once

#include "data_protector.h"

#include <QString>

#include <array>

// Seals with a libsodium secretbox under a per-user key kept in a file only the
// owner can read. A blob is the 24-byte nonce followed by the secretbox output.
class SodiumDataProtector final : public DataProtector {
public:
    static constexpr int keySize = 32;

    // Reads the key file, or creates it when there is none. Throws
    // SecureStorageError when the file exists but is not a usable key, or when a
    // new one cannot be saved.
    explicit SodiumDataProtector(const QString& keyPath);
    ~SodiumDataProtector() override;

    SodiumDataProtector(const SodiumDataProtector&) = delete;
    SodiumDataProtector& operator=(const SodiumDataProtector&) = delete;

    std::optional<QByteArray> protect(const QByteArray& plain) override;
    std::optional<QByteArray> unprotect(const QByteArray& blob) override;

private:
    std::array<unsigned char, keySize> _key{};
    bool _ready = false;
};
