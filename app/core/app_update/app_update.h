#pragma once

#include "core/api/http_client.h"

#include <QCoroTask>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <memory>
#include <stop_token>

class InstallerCheck;
class KnownFolders;
class UrlLauncher;

// How one install ended.
enum class InstallOutcome {
    Started,           // downloaded, verified and started or handed to the system
    Failed,            // not downloaded, not verified or not started
    RevocationUnknown, // the publisher's signature, whose certificate's revocation could not be checked
    Cancelled,         // its caller stopped it
};

// What the update prompts and the manual checks call to install a newer
// version; tests hand in a fake.
class InstallerOpener {
public:
    virtual ~InstallerOpener() = default;
    // A stop request through `stop` ends the download and starts nothing.
    virtual QCoro::Task<InstallOutcome> openUri(QUrl link, std::stop_token stop) = 0;
};

// Downloads an installer into a temporary folder of its own, checks its
// signature before anything can run it, and starts it as a separate process.
// One install runs at a time in the whole process: a second caller waits for
// the first and, for the same link, takes its result instead of downloading
// the file again.
class AppUpdate final : public InstallerOpener {
public:
    struct Options {
        // The download client has no limits of its own. A request gives up
        // when no connection is made in 15 s or the server stays silent for
        // 30 s; `overall` bounds the whole download, redirects and signature
        // included, so that a server sending a byte now and then cannot keep
        // it going (and the prompt waiting) for ever.
        HttpTimeouts timeouts{std::chrono::seconds(15), std::chrono::seconds(15), std::chrono::seconds(30),
                              std::chrono::minutes(10)};
        // The longest installer taken. A longer announced length is refused
        // before the body is read, a body without one once it grows past this.
        qint64 maxInstallerBytes = qint64(512) << 20;
        // A detached signature is this long; a longer one is refused unread.
        qint64 maxSignatureBytes = 64;
        // Trusted besides the system's certificates (a test server's own).
        QList<QSslCertificate> trustedCertificates;
    };

    // The defaults; development builds also trust the certificates in the PEM
    // file named by KALVOR_EXTRA_CA_CERTS.
    static Options optionsForThisBuild();

    AppUpdate(std::shared_ptr<KnownFolders> folders, std::shared_ptr<UrlLauncher> launcher,
              std::shared_ptr<InstallerCheck> check, Options options);

    QCoro::Task<InstallOutcome> openUri(QUrl link, std::stop_token stop) override;
    QCoro::Task<InstallOutcome> downloadAndOpenInstaller(QUrl link, std::stop_token stop);

private:
    friend class AppUpdateTestAccess;

    // The installer's file name taken from its link: the last path piece made
    // safe, or the default name when that is not an ".exe".
    static QString _fileName(const QUrl& link);

    std::shared_ptr<KnownFolders> _folders;
    std::shared_ptr<UrlLauncher> _launcher;
    std::shared_ptr<InstallerCheck> _check;
    Options _options;
};
