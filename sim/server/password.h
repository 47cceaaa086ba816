#pragma once

#include <string>

namespace vodsim {

// libsodium's crypto_pwhash_str: a self-describing Argon2id hash.
std::string hashPassword(const std::string& password);
bool verifyPassword(const std::string& hash, const std::string& password);

} // namespace vodsim
