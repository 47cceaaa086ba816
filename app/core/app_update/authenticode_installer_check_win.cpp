/*
 * Accepts an installer when WinVerifyTrust approves its embedded signature and the signer's name
 * equals the configured publisher. verify() opens a verification state, lets signerName() read the
 * certificate out of it, then closes it. The detached signature argument is ignored, as
 * signatureLink() offers none to fetch.
 */
#include "authenticode_installer_check_win.h"

#include <QDebug>

#include <string>

// windows.h first: the others use its types.
#include <windows.h>

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

namespace {

// The subject name of the certificate that signed the file, taken from the
// state WinVerifyTrust left behind.
QString signerName(HANDLE state) {
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(state);
    // Index 0 is the file's first signer, and certificate 0 of its chain is the signing
    // certificate itself, not an issuer.
    CRYPT_PROVIDER_SGNR* signer = provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
    CRYPT_PROVIDER_CERT* certificate = signer ? WTHelperGetProvCertFromChain(signer, 0) : nullptr;
    if (!certificate || !certificate->pCert)
        return {};
    wchar_t name[512] = {};
    const DWORD length = CertGetNameStringW(certificate->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr,
                                            name, DWORD(std::size(name)));
    // The returned length counts the terminating null, so 1 means an empty name; "Abc" reports 4
    // and gives three characters.
    return length > 1 ? QString::fromWCharArray(name, int(length - 1)) : QString();
}

} // namespace

AuthenticodeInstallerCheck::AuthenticodeInstallerCheck(QString publisher)
    : _publisher(std::move(publisher)) {}

bool AuthenticodeInstallerCheck::canVerify() const {
    return !_publisher.isEmpty();
}

std::optional<QUrl> AuthenticodeInstallerCheck::signatureLink(const QUrl&) const {
    return std::nullopt;
}

bool AuthenticodeInstallerCheck::verify(const QString& file, const QByteArray&) const {
    if (!canVerify())
        return false;
    // fileInfo keeps a bare pointer into this string, so it must live until the closing call
    // below.
    const std::wstring path = file.toStdWString();
    WINTRUST_FILE_INFO fileInfo = {};
    fileInfo.cbStruct = sizeof(fileInfo);
    fileInfo.pcwszFilePath = path.c_str();

    WINTRUST_DATA data = {};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    // Checks revocation for the whole chain except the root, which the provider flag on the next
    // line leaves out.
    data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    data.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &fileInfo;
    data.dwStateAction = WTD_STATEACTION_VERIFY;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    bool trusted = false;
    if (status == ERROR_SUCCESS) {
        // Must run before the state is closed, since the certificate pointers belong to it. A name
        // that cannot be read comes back empty and never matches, because canVerify() has already
        // refused an empty publisher.
        const QString signer = signerName(data.hWVTStateData);
        trusted = signer == _publisher;
        if (!trusted)
            qDebug() << "[AppUpdate] installer signed by" << signer << "instead of" << _publisher;
    } else {
        qDebug() << "[AppUpdate] installer signature refused:" << Qt::hex << quint32(status);
    }
    // The state is released by a second call with the same data, needed after a refusal as well as
    // a success.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return trusted;
}
