// The updater's Authenticode decision: the signer is pinned by its thumbprint,
// never by its name, and WinVerifyTrust's answers map to what the user is told.
// The samples are signed by the build (sign_samples.sh) with two certificates
// of one name; both are trusted by the system, as any publicly issued one is.

#include "core/app_update/authenticode_trust_win.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using authenticode::Outcome;
using authenticode::Thumbprint;

std::wstring samplesFolder() {
    wchar_t self[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, length);
    return path.substr(0, path.find_last_of(L'\\') + 1) + L"authenticode-samples\\";
}

// Binary mode keeps the bytes as stored, with no line-end translation. A file that can't be opened
// reads as an empty string, not as an error.
std::string readSample(const wchar_t* name) {
    std::ifstream in(std::filesystem::path(samplesFolder() + name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct CertificateFree {
    void operator()(PCCERT_CONTEXT certificate) const { CertFreeCertificateContext(certificate); }
};
using Certificate = std::unique_ptr<const CERT_CONTEXT, CertificateFree>;

Certificate certificate(const wchar_t* pemName) {
    const std::string pem = readSample(pemName);
    DWORD size = 0;
    // The first call has no output buffer and only asks for the decoded size; the second fills a
    // buffer of that size. Text without PEM header lines, such as the empty string of a missing
    // sample, fails here and gives a null certificate, which SetUp reports.
    if (!CryptStringToBinaryA(pem.data(), DWORD(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                              nullptr, nullptr))
        return nullptr;
    std::string der(size, '\0');
    CryptStringToBinaryA(pem.data(), DWORD(pem.size()), CRYPT_STRING_BASE64HEADER,
                         reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr);
    // The context keeps its own copy of the encoded bytes, so it outlives the local buffer.
    return Certificate(
        CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), size));
}

std::wstring displayName(PCCERT_CONTEXT certificate) {
    wchar_t name[256] = {};
    const DWORD length = CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name,
                                            DWORD(std::size(name)));
    // The returned length counts the terminating null, so a five-letter name comes back as 6 and
    // is cut to 5 here.
    return std::wstring(name, length > 0 ? length - 1 : 0);
}

// The fingerprint as openssl printed it, "AB:CD:...", made the build setting's form.
std::string toolThumbprint(const wchar_t* name) {
    std::string text = readSample(name);
    std::string hex;
    for (char c : text)
        if (c != ':' && c != '\n' && c != '\r')
            hex += c;
    // Letter case stays as the tool wrote it, because parseThumbprints reads both cases alike.
    return hex;
}

// Puts both certificates among the current user's trusted roots but pins only the publisher's, so
// the pin is all that separates the two signers.
class AuthenticodeSamples : public ::testing::Test {
protected:
    void SetUp() override {
        publisher = certificate(L"publisher.pem");
        impostor = certificate(L"impostor.pem");
        // A failed assertion in SetUp skips the test body, so the tests can use both certificates
        // without checking for null.
        ASSERT_TRUE(publisher && impostor) << "the build signs the samples (sign_samples.sh)";
        HCERTSTORE roots =
            CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
        ASSERT_TRUE(roots);
        // With USE_EXISTING a certificate left in the store by an earlier run counts as success,
        // so the tests can be repeated.
        for (PCCERT_CONTEXT c : {publisher.get(), impostor.get()})
            ASSERT_TRUE(CertAddCertificateContextToStore(roots, c, CERT_STORE_ADD_USE_EXISTING, nullptr));
        CertCloseStore(roots, 0);
        pinned = authenticode::parseThumbprints(toolThumbprint(L"publisher.sha256"));
        // A thumbprint that doesn't parse gives an empty list; stopping here keeps the tests'
        // pinned.front() valid.
        ASSERT_EQ(pinned.size(), 1u);
    }

    Certificate publisher, impostor;
    std::vector<Thumbprint> pinned;
};

TEST_F(AuthenticodeSamples, ThumbprintIsTheOneCertificateToolsShow) {
    EXPECT_EQ(authenticode::thumbprintOf(publisher.get()), pinned.front());
    EXPECT_NE(authenticode::thumbprintOf(impostor.get()), pinned.front());
}

// The first assertions establish that the names match and that the system accepts the impostor's
// signature, so the refusal can come only from the pin. The publisher's file then passes with the
// same list, which shows the pin doesn't refuse everything.
TEST_F(AuthenticodeSamples, ASignerWithThePublishersNameButAnotherCertificateIsRefused) {
    ASSERT_EQ(displayName(publisher.get()), L"Kalvor Installers");
    ASSERT_EQ(displayName(impostor.get()), displayName(publisher.get()));
    const authenticode::Examined forged = authenticode::examine(samplesFolder() + L"signed-by-impostor.exe");
    ASSERT_EQ(forged.status, ERROR_SUCCESS) << "the system trusts the impostor's signature";
    EXPECT_EQ(forged.signer, authenticode::thumbprintOf(impostor.get()));
    EXPECT_EQ(authenticode::verifyFile(samplesFolder() + L"signed-by-impostor.exe", pinned),
              Outcome::Refused);
    EXPECT_EQ(authenticode::verifyFile(samplesFolder() + L"signed-by-publisher.exe", pinned),
              Outcome::Trusted);
}

TEST_F(AuthenticodeSamples, UnsignedMissingOrUnpinnedIsRefused) {
    // The unsigned program lies beside the test executable, one level above the samples folder.
    EXPECT_EQ(authenticode::verifyFile(samplesFolder() + L"..\\authenticode_sample.exe", pinned),
              Outcome::Refused);
    EXPECT_EQ(authenticode::examine(samplesFolder() + L"..\\authenticode_sample.exe").signer, std::nullopt);
    EXPECT_EQ(authenticode::verifyFile(samplesFolder() + L"no-such-installer.exe", pinned), Outcome::Refused);
    // An empty list means that no signer is accepted, not that any is.
    EXPECT_EQ(authenticode::verifyFile(samplesFolder() + L"signed-by-publisher.exe", {}), Outcome::Refused);
}

TEST(Authenticode, WinVerifyTrustAnswersMapToOutcomes) {
    // Bytes not listed are zero. Our thumbprint stands second in the list, so a match has to look
    // past the first entry.
    const Thumbprint ours{1, 2, 3}, theirs{4, 5, 6};
    const std::vector<Thumbprint> pinned{theirs, ours};
    struct Case {
        const char* name;
        HRESULT status;
        std::optional<Thumbprint> signer;
        Outcome expected;
    };
    // An unfinished revocation check gives RevocationUnknown only for a pinned signer; the same
    // offline status with Thumbprint{7} is refused. CRYPT_E_REVOKED is a definite answer and is
    // refused even when pinned.
    const Case cases[] = {
        {"trusted and pinned", S_OK, ours, Outcome::Trusted},
        {"trusted, not pinned", S_OK, Thumbprint{7}, Outcome::Refused},
        {"trusted, no signer read", S_OK, std::nullopt, Outcome::Refused},
        {"revocation server offline", CRYPT_E_REVOCATION_OFFLINE, ours, Outcome::RevocationUnknown},
        {"revocation check failed", CERT_E_REVOCATION_FAILURE, ours, Outcome::RevocationUnknown},
        {"no revocation check", CRYPT_E_NO_REVOCATION_CHECK, ours, Outcome::RevocationUnknown},
        {"revocation offline, not pinned", CRYPT_E_REVOCATION_OFFLINE, Thumbprint{7}, Outcome::Refused},
        {"revoked", CRYPT_E_REVOKED, ours, Outcome::Refused},
        {"no signature", TRUST_E_NOSIGNATURE, std::nullopt, Outcome::Refused},
        {"altered file", TRUST_E_BAD_DIGEST, ours, Outcome::Refused},
        {"untrusted root", CERT_E_UNTRUSTEDROOT, ours, Outcome::Refused},
        {"expired", CERT_E_EXPIRED, ours, Outcome::Refused},
        {"distrusted", TRUST_E_EXPLICIT_DISTRUST, ours, Outcome::Refused},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the row's name tells which one
    // failed.
    for (const Case& c : cases)
        EXPECT_EQ(authenticode::judge(LONG(c.status), c.signer, pinned), c.expected) << c.name;
    EXPECT_EQ(authenticode::judge(S_OK, ours, {}), Outcome::Refused) << "nothing pinned";
}

TEST(Authenticode, ThumbprintListsOfTheBuildSetting) {
    // Both strings have 64 hex digits, the length of one 32-byte thumbprint; the second mixes
    // upper and lower case.
    const std::string a(64, 'a'), b = "0123456789ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef";
    EXPECT_EQ(authenticode::parseThumbprints(a + "," + b).size(), 2u);
    EXPECT_EQ(authenticode::parseThumbprints(a + ";" + b).size(), 2u);
    EXPECT_EQ(
        authenticode::parseThumbprints(b),
        authenticode::parseThumbprints("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
    // Each pair of digits makes one byte, so 64 times 'a' becomes 32 bytes of 0xaa.
    Thumbprint allA;
    allA.fill(0xaa);
    EXPECT_EQ(authenticode::parseThumbprints(a), std::vector<Thumbprint>{allA});
    // In turn: no text, 63 digits, 65 digits, and the right length with a character that isn't
    // hex.
    for (const std::string& bad : {std::string(), a.substr(1), a + "a", std::string(64, 'g')})
        EXPECT_TRUE(authenticode::parseThumbprints(bad).empty()) << bad;
}

} // namespace
