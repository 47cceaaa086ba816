/*
 * Turns Ed25519 seeds into key pairs and makes and checks detached signatures over whole byte
 * strings. A key comes either from an existing hex file or from fresh random bytes; both ways end
 * in fromSeed, which derives the pair and wipes the seed. One strict hex parser serves secret
 * seeds and public keys alike. File trouble and malformed key files are thrown, while a malformed
 * public key gives an empty optional and a bad signature gives false.
 */
#include "installer_signing.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace signing {

namespace {

using Seed = std::array<unsigned char, crypto_sign_SEEDBYTES>;

// Exactly N bytes of hex, surrounding whitespace (a file's last newline) aside.
template <size_t N> std::optional<std::array<unsigned char, N>> fromHex(std::string_view hex) {
    const auto first = hex.find_first_not_of(" \t\r\n");
    const auto last = hex.find_last_not_of(" \t\r\n");
    // Blank input has no first character, and substr would throw on npos; the empty view fails the
    // length check instead.
    hex = first == std::string_view::npos ? std::string_view() : hex.substr(first, last - first + 1);
    if (hex.size() != 2 * N)
        return std::nullopt;
    std::array<unsigned char, N> out{};
    size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, sodium_hex2bin returns success even when it stops at a character that
    // is not hex. The length and end checks catch that: 62 digits followed by "zz" decode to 31
    // bytes and are refused.
    if (sodium_hex2bin(out.data(), out.size(), hex.data(), hex.size(), nullptr, &length, &end) != 0 ||
        length != N || end != hex.data() + hex.size())
        return std::nullopt;
    return out;
}

// Takes the seed by reference so that the caller's own copy is wiped; it is of no use after the
// call.
KeyPair fromSeed(Seed& seed) {
    KeyPair key;
    crypto_sign_seed_keypair(key.publicKey.data(), key.secretKey.data(), seed.data());
    sodium_memzero(seed.data(), seed.size());
    return key;
}

} // namespace

KeyPair readKeyFile(const std::string& path) {
    std::string text = readFile(path);
    auto seed = fromHex<crypto_sign_SEEDBYTES>(text);
    // Wiped before the result is checked, so the text is cleared on the throwing path too.
    sodium_memzero(text.data(), text.size());
    if (!seed)
        throw std::runtime_error("key file " + path + " must hold an Ed25519 seed as 64 hex characters");
    return fromSeed(*seed);
}

KeyPair createKeyFile(const std::string& path) {
    // O_EXCL makes the existence check and the creation one step, so no other process can slip a
    // file in between.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot create key file " + path + ": " + std::strerror(errno));
    Seed seed;
    randombytes_buf(seed.data(), seed.size());
    char hex[2 * crypto_sign_SEEDBYTES + 1];
    sodium_bin2hex(hex, sizeof hex, seed.data(), seed.size());
    // The terminating zero becomes a newline, giving a file of 65 bytes; fromHex trims the newline
    // when the key is read back.
    hex[sizeof hex - 1] = '\n';
    const bool written = ::write(fd, hex, sizeof hex) == static_cast<ssize_t>(sizeof hex);
    sodium_memzero(hex, sizeof hex);
    // close() comes first in the condition so the descriptor is released even after a failed or
    // short write. Removing the partial file lets a later attempt pass O_EXCL.
    if (::close(fd) != 0 || !written) {
        ::unlink(path.c_str());
        throw std::runtime_error("cannot write key file " + path);
    }
    return fromSeed(seed);
}

std::string sign(const KeyPair& key, std::string_view bytes) {
    std::string signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                         key.secretKey.data());
    return signature;
}

bool verify(const PublicKey& key, std::string_view bytes, std::string_view signature) {
    // The length is tested first because the libsodium call takes no signature length and reads 64
    // bytes regardless.
    return signature.size() == crypto_sign_BYTES &&
           crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                                       key.data()) == 0;
}

std::string toHex(const PublicKey& key) {
    char hex[2 * crypto_sign_PUBLICKEYBYTES + 1];
    return sodium_bin2hex(hex, sizeof hex, key.data(), key.size());
}

std::optional<PublicKey> publicKeyFromHex(std::string_view hex) {
    return fromHex<crypto_sign_PUBLICKEYBYTES>(hex);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a late write error is seen by the check below, which also
    // catches a failed open.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

} // namespace signing
