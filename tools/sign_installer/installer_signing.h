#pragma once

// Ed25519 keys kept as a hex seed in a file, and detached signatures over an
// installer's exact bytes, stored as 64 raw bytes in "<installer>.sig".
// Callers start libsodium (sodium_init) first.

#include <sodium.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace signing {

using PublicKey = std::array<unsigned char, crypto_sign_PUBLICKEYBYTES>;

struct KeyPair {
    PublicKey publicKey{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secretKey{};
};

// The key whose seed the file holds as 64 hex characters; throws
// std::runtime_error naming the file when it is missing or malformed.
KeyPair readKeyFile(const std::string& path);
// A fresh random key, its seed written to a new file only the owner can read.
// Throws when the file exists: a key is never replaced by accident.
KeyPair createKeyFile(const std::string& path);

std::string sign(const KeyPair& key, std::string_view bytes);
bool verify(const PublicKey& key, std::string_view bytes, std::string_view signature);

std::string toHex(const PublicKey& key);
std::optional<PublicKey> publicKeyFromHex(std::string_view hex);

inline std::string signaturePath(const std::string& installer) {
    return installer + ".sig";
}

// Whole files; both throw std::runtime_error naming the file.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, std::string_view bytes);

} // namespace signing
