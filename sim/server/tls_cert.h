#pragma once

#include <string>

namespace vodsim {

struct TlsFiles {
    std::string certPath; // absolute, so clients started elsewhere find it
    std::string keyPath;
};

// Writes a fresh self-signed certificate for 127.0.0.1 and localhost, with its
// private key, into `dir` as cert.pem and key.pem. It is marked as a CA so a
// client can trust it as its only authority. Throws std::runtime_error.
TlsFiles writeSelfSignedCert(const std::string& dir);

} // namespace vodsim
