#pragma once

#include "core/api/http_client.h"

#include <QCoroTask>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <memory>

class InstallerCheck;
class KnownFolders;
class UrlLauncher;

// What the update prompts and the manual checks call to install a newer
// version; tests hand in a fake.
class InstallerOpener {
public:
    virtual ~InstallerOpener() = default;
    // True when the installer was downloaded, verified and started or handed
    // to the system.
    virtual QCoro::Task<bool> openUri(QUrl link) = 0;
};

// Downloads an installer into a temporary folder of its own, checks its
// signature before anything can run it, and starts it as a separate process.
// One install runs at a time in the whole process: a second caller waits for
// the first and, for the same link, takes its result instead of downloading
// the file again.
class AppUpdate final : public InstallerOpener {
public:
    struct Options {
        // The download client has no limits of its own. It gives up when no
        // connection is made in 15 s or the server stays silent for 30 s; a
        // slow but moving download may take as long as it needs.
        HttpTimeouts timeouts{std::chrono::seconds(15), std::chrono::seconds(15), std::chrono::seconds(30),
                              std::nullopt};
        // Trusted besides the system's certificates (a test server's own).
        QList<QSslCertificate> trustedCertificates;
    };

    // The defaults; development builds also trust the certificates in the PEM
    // file named by KALVOR_EXTRA_CA_CERTS.
    static Options optionsForThisBuild();

    AppUpdate(std::shared_ptr<KnownFolders> folders, std::shared_ptr<UrlLauncher> launcher,
              std::shared_ptr<InstallerCheck> check, Options options);

    QCoro::Task<bool> openUri(QUrl link) override;
    QCoro::Task<bool> downloadAndOpenInstaller(QUrl link);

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
