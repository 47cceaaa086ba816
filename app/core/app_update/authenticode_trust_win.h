#pragma once

// The Authenticode decision on plain Win32 types, without Qt, so that it can
// be built and tested on its own: the system's trust verification of the file
// and its chain, and the signer's certificate pinned by its SHA-256 thumbprint.
// A certificate's name proves nothing: any publicly trusted authority may
// issue one with the publisher's name to someone else.

// windows.h first: wincrypt.h uses its types. Without its min and max macros,
// which would break std::min and the Qt headers read after it.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <wincrypt.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace authenticode {

// The SHA-256 of a certificate's DER encoding, as signtool and the
// certificate dialog show it.
using Thumbprint = std::array<unsigned char, 32>;

enum class Outcome {
    Trusted,
    Refused,
    // Signed by a pinned certificate whose revocation could not be checked
    // (the revocation servers were out of reach).
    RevocationUnknown,
};

// The thumbprints in `list`, 64 hexadecimal characters each, separated by
// commas, semicolons or blanks; an entry of any other shape is left out.
std::vector<Thumbprint> parseThumbprints(std::string_view list);

std::optional<Thumbprint> thumbprintOf(PCCERT_CONTEXT certificate);

// What WinVerifyTrust's `status` and the signer's thumbprint decide. Only a
// pinned signer is ever trusted, and only with a status of success; a pinned
// signer whose revocation could not be learnt is told apart from the rest.
Outcome judge(LONG status, const std::optional<Thumbprint>& signer, const std::vector<Thumbprint>& pinned);

// WinVerifyTrust's verdict on the file at `path`, revocation checked along the
// chain but for its root, and the thumbprint of the certificate that signed it
// (none when the file carries no readable signature).
struct Examined {
    LONG status = 0;
    std::optional<Thumbprint> signer;
};
Examined examine(const std::wstring& path);

// examine() judged against `pinned`.
Outcome verifyFile(const std::wstring& path, const std::vector<Thumbprint>& pinned);

} // namespace authenticode
