/*
 * Makes a new P-256 key and a self-signed certificate on each call and stores both as PEM files.
 * The certificate is built fully in memory before either file is opened, so a failure while
 * building it leaves files of an earlier run untouched. Every OpenSSL and file step goes through
 * one check that throws, and the smart pointers release whatever was made up to that point.
 */
#include "tls_cert.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace vodsim {

namespace {

// The free function is a template argument, so the deleter holds no state; unique_ptr calls it
// just for non-null pointers.
template <auto Free> struct Deleter {
    template <typename T> void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509_free>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using FilePtr = std::unique_ptr<FILE, Deleter<::fclose>>;

constexpr long validBeforeNow = 3600;           // clocks a little behind still accept it
constexpr long validAfterNow = 30L * 24 * 3600; // longer than any test run or demo session

void check(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error(std::string("cannot make the TLS certificate: ") + what);
}

// The certificate is passed as both issuer and subject because it signs itself. X509_add_ext
// stores a copy, so the local extension is still freed here; -1 appends it after the others.
void addExtension(X509* cert, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    check(extension && X509_add_ext(cert, extension.get(), -1) == 1, value);
}

CertPtr makeCert(EVP_PKEY* key) {
    CertPtr cert(X509_new());
    check(cert && X509_set_version(cert.get(), X509_VERSION_3) == 1, "version");

    // A random serial: a client that saw an earlier run's certificate must not
    // take this one for it.
    BignumPtr serial(BN_new());
    check(serial && BN_rand(serial.get(), 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
              BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())),
          "serial");

    // Both times are offsets in seconds from now: the certificate starts one hour in the past and
    // ends 30 days ahead.
    check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -validBeforeNow) &&
              X509_gmtime_adj(X509_getm_notAfter(cert.get()), validAfterNow),
          "validity");

    X509_NAME* name = X509_get_subject_name(cert.get());
    // Copying the subject into the issuer is what makes the certificate self-issued. The public
    // key also has to be set before the extensions, since one of them is computed from it.
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0) == 1 &&
              X509_set_issuer_name(cert.get(), name) == 1 && X509_set_pubkey(cert.get(), key) == 1,
          "name");

    addExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign");
    addExtension(cert.get(), NID_ext_key_usage, "serverAuth");
    // "hash" derives the identifier from the public key already stored in the certificate.
    addExtension(cert.get(), NID_subject_key_identifier, "hash");
    addExtension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");

    // Signing comes last because the signature covers every field above; a change made after it
    // would invalidate the certificate.
    check(X509_sign(cert.get(), key, EVP_sha256()) > 0, "signature");
    return cert;
}

// A file from an earlier run in the same data folder is emptied and given
// `mode` before anything is written, so the key is never readable by others.
FilePtr createFile(const std::string& path, mode_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    check(fd >= 0, path.c_str());
    FilePtr file(::fdopen(fd, "w"));
    if (!file)
        ::close(fd);
    // The mode given to open() counts just for a newly created file and is reduced by the umask,
    // so fchmod sets it exactly in both cases.
    check(file && ::fchmod(fd, mode) == 0, path.c_str());
    return file;
}

} // namespace

TlsFiles writeSelfSignedCert(const std::string& dir) {
    const std::string folder = std::filesystem::absolute(dir).string();
    std::filesystem::create_directories(folder);
    const TlsFiles files{.certPath = folder + "/cert.pem", .keyPath = folder + "/key.pem"};

    KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    check(key != nullptr, "key");
    const CertPtr cert = makeCert(key.get());

    FilePtr keyFile = createFile(files.keyPath, 0600);
    // release() hands the stream to fclose, so the deleter cannot close it again and a write error
    // that shows up at the final flush is still noticed.
    check(PEM_write_PrivateKey(keyFile.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
              std::fclose(keyFile.release()) == 0,
          files.keyPath.c_str());
    FilePtr certFile = createFile(files.certPath, 0644);
    check(PEM_write_X509(certFile.get(), cert.get()) == 1 && std::fclose(certFile.release()) == 0,
          files.certPath.c_str());
    return files;
}

} // namespace vodsim
