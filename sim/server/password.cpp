/*
 * Hashes passwords and checks them through libsodium. The salt and cost limits travel inside the
 * hash string, so a check needs just that string and the password.
 */
#include "password.h"

#include <sodium.h>

#include <stdexcept>

namespace vodsim {

std::string hashPassword(const std::string& password) {
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw std::runtime_error("out of memory while hashing");
    return out;
}

bool verifyPassword(const std::string& hash, const std::string& password) {
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

} // namespace vodsim
