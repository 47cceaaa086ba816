/*
 * Decides whether a file was signed by a pinned certificate. Examining asks WinVerifyTrust about
 * the file and takes the signer's thumbprint out of the state that call leaves behind; judging
 * then combines the two without touching the system. The pinned list comes from text parsed here,
 * where an entry that is not a whole thumbprint is dropped, so a list with no usable entry leads
 * to refusal of every file.
 */
#include "authenticode_trust_win.h"

#include <softpub.h>
#include <wintrust.h>

#include <algorithm>
#include <cctype>

namespace authenticode {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    // std::tolower is undefined for negative values, which a plain char may hold, hence the cast.
    const char lower = char(std::tolower(static_cast<unsigned char>(c)));
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

std::optional<Thumbprint> fromHex(std::string_view hex) {
    Thumbprint bytes{};
    if (hex.size() != 2 * bytes.size())
        return std::nullopt;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const int high = hexValue(hex[2 * i]), low = hexValue(hex[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // The first character of a pair is the high half: "a1" gives 10 and 1, so 10 << 4 | 1 =
        // 161.
        bytes[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return bytes;
}

bool revocationUnchecked(LONG status) {
    switch (static_cast<HRESULT>(status)) {
    case CERT_E_REVOCATION_FAILURE:
    case CRYPT_E_REVOCATION_OFFLINE:
    case CRYPT_E_NO_REVOCATION_CHECK:
        return true;
    default:
        return false;
    }
}

// The certificate that signed the file, from the state WinVerifyTrust left.
PCCERT_CONTEXT signerCertificate(HANDLE state) {
    // The certificate returned belongs to the verification state, so it must be used before that
    // state is closed.
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(state);
    CRYPT_PROVIDER_SGNR* signer = provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
    CRYPT_PROVIDER_CERT* certificate = signer ? WTHelperGetProvCertFromChain(signer, 0) : nullptr;
    return certificate ? certificate->pCert : nullptr;
}

} // namespace

std::vector<Thumbprint> parseThumbprints(std::string_view list) {
    std::vector<Thumbprint> out;
    size_t at = 0;
    while (at < list.size()) {
        // After the last entry find_first_of gives npos, which is cut to the list's length; `at`
        // then passes the end and the loop stops. Two separators in a row, as in ", ", yield an
        // empty piece that fromHex() rejects by its length.
        const size_t end = std::min(list.find_first_of(",; \t", at), list.size());
        if (const std::optional<Thumbprint> thumbprint = fromHex(list.substr(at, end - at)))
            out.push_back(*thumbprint);
        at = end + 1;
    }
    return out;
}

std::optional<Thumbprint> thumbprintOf(PCCERT_CONTEXT certificate) {
    if (!certificate)
        return std::nullopt;
    Thumbprint hash{};
    DWORD size = DWORD(hash.size());
    if (!CryptHashCertificate2(BCRYPT_SHA256_ALGORITHM, 0, nullptr, certificate->pbCertEncoded,
                               certificate->cbCertEncoded, hash.data(), &size) ||
        size != hash.size())
        return std::nullopt;
    return hash;
}

Outcome judge(LONG status, const std::optional<Thumbprint>& signer, const std::vector<Thumbprint>& pinned) {
    // The signer is tested before the status, so an unknown revocation is reported for pinned
    // signers only; an unpinned one is refused even when the system accepts its chain.
    if (!signer || std::find(pinned.begin(), pinned.end(), *signer) == pinned.end())
        return Outcome::Refused;
    if (status == ERROR_SUCCESS)
        return Outcome::Trusted;
    return revocationUnchecked(status) ? Outcome::RevocationUnknown : Outcome::Refused;
}

Examined examine(const std::wstring& path) {
    WINTRUST_FILE_INFO fileInfo = {};
    fileInfo.cbStruct = sizeof(fileInfo);
    fileInfo.pcwszFilePath = path.c_str();

    WINTRUST_DATA data = {};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    data.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &fileInfo;
    data.dwStateAction = WTD_STATEACTION_VERIFY;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    Examined examined;
    examined.status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    // The thumbprint is copied out by value here because the closing call below frees the state
    // holding the certificate. That call is needed whatever the status was, or the state leaks.
    examined.signer = thumbprintOf(signerCertificate(data.hWVTStateData));
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return examined;
}

Outcome verifyFile(const std::wstring& path, const std::vector<Thumbprint>& pinned) {
    const Examined examined = examine(path);
    return judge(examined.status, examined.signer, pinned);
}

} // namespace authenticode
