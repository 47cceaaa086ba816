/*
 * Downloads an installer over https, verifies it and starts it, answering true or false and
 * logging the cause of a failure. downloadAndOpenInstaller copies what it needs into an
 * InstallJob, waits for any install already running in the process and then runs install(). Every
 * failing step there returns early, and the temporary folder removes itself with whatever was
 * fetched. RunningInstall passes the result to callers waiting on the same link; it has no lock
 * and depends on staying on one thread.
 */
#include "app_update.h"

#include "app_update_info.h"
#include "core/util/latch.h"
#include "installer_check.h"
#include "platform/known_folders.h"
#include "platform/url_launcher.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

const QString defaultInstallerName = QStringLiteral("vod-oskav-vodidora.exe");
constexpr int maxRedirects = 5;

// The install running in this process; touched on the UI thread only.
struct RunningInstall {
    QUrl link;
    bool result = false;
    Latch done;
};

// Empty while no install runs. Waiters hold their own shared_ptr, so a record outlives its removal
// from this slot.
std::shared_ptr<RunningInstall>& runningInstall() {
    static std::shared_ptr<RunningInstall> running;
    return running;
}

struct LaterDeleter {
    void operator()(QObject* object) const { object->deleteLater(); }
};

// What one install needs, copied out of the AppUpdate so that the install may
// outlive it.
struct InstallJob {
    std::shared_ptr<KnownFolders> folders;
    std::shared_ptr<UrlLauncher> launcher;
    std::shared_ptr<InstallerCheck> check;
    AppUpdate::Options options;
    QString fileName; // what the download is saved as
};

// GETs `start`, following redirects from https to https only: a redirect may
// move the file, never off a connection that proves where it comes from.
QCoro::Task<HttpResponse> fetch(HttpClient& client, const QUrl& start, const std::optional<QString>& saveTo) {
    QUrl link = start;
    // Hop 0 is the start address, so at most six requests go out and the sixth redirect is
    // refused.
    for (int hop = 0;; ++hop) {
        HttpRequest request;
        // The client has an empty base URL, so the path carries the whole address.
        request.path = link.toString(QUrl::FullyEncoded);
        // Every hop may name the same file, because the client opens it only for a 2xx answer.
        request.saveBodyTo = saveTo;
        HttpResponse response = co_await client.send(std::move(request));
        const bool redirected =
            response.status >= 300 && response.status <= 399 && response.redirectTarget.isValid();
        if (!redirected)
            co_return response;
        if (hop == maxRedirects || !isHttpsLink(response.redirectTarget)) {
            // send() already reports any 3xx as an error, so replacing the text is enough for the
            // caller's ok() to be false.
            response.errorText = hop == maxRedirects ? QStringLiteral("too many redirects")
                                                     : QStringLiteral("redirect away from https refused");
            co_return response;
        }
        link = response.redirectTarget;
    }
}

QCoro::Task<bool> install(const InstallJob& job, const QUrl& link) {
    if (!job.check || !job.check->canVerify()) {
        qDebug() << "[AppUpdate] this build trusts no installer signer; nothing is downloaded";
        co_return false;
    }
    const QString temporary = job.folders ? job.folders->temporary() : QString();
    if (temporary.isEmpty() || !QDir().mkpath(temporary)) {
        qDebug() << "[AppUpdate] no temporary folder";
        co_return false;
    }
    // A folder of its own per install: no two installs ever share a file.
    // It goes again unless the installer was started from it.
    QTemporaryDir folder(QDir(temporary).filePath(QStringLiteral("kalvor-update-XXXXXX")));
    if (!folder.isValid()) {
        qDebug() << "[AppUpdate] cannot create a download folder:" << folder.errorString();
        co_return false;
    }
    const QString target = QDir(folder.path()).filePath(job.fileName);

    // Deleted later, never on the spot: the install may end inside one of the
    // client's own reply signals (a time-out's abort), which must unwind first.
    const std::unique_ptr<HttpClient, LaterDeleter> client(new HttpClient(QString(), job.options.timeouts));
    if (!job.options.trustedCertificates.isEmpty())
        client->addCaCertificates(job.options.trustedCertificates);
    const std::optional<QString> saveTo = target;
    const HttpResponse download = co_await fetch(*client, link, saveTo);
    if (!download.ok()) {
        qDebug() << "[AppUpdate] installer download from" << link.host() << "failed:" << download.errorText;
        co_return false;
    }
    QByteArray signature;
    // The signature address is derived from the original link, not from where redirects led.
    // Without one, verify() receives an empty signature.
    if (const std::optional<QUrl> signatureLink = job.check->signatureLink(link)) {
        const std::optional<QString> inMemory;
        const HttpResponse answer = co_await fetch(*client, *signatureLink, inMemory);
        if (!answer.ok()) {
            qDebug() << "[AppUpdate] installer signature download failed:" << answer.errorText;
            co_return false;
        }
        signature = answer.body;
    }
    // The download has closed its file by now, so the check reads complete contents. It has to
    // stay ahead of both ways of starting the installer below.
    if (!job.check->verify(target, signature)) {
        qDebug() << "[AppUpdate] installer signature is not valid; the file is deleted";
        co_return false;
    }
#ifndef Q_OS_WIN
    // A freshly written file has no execute permission on these platforms, and starting it
    // directly needs one.
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
#endif
    if (job.launcher && job.launcher->startDetached(target, {})) {
        // The installer still runs from this folder after the return, so the folder must not be
        // removed with this scope.
        folder.setAutoRemove(false);
        co_return true;
    }
    // Second attempt when the direct start fails: the system is asked to open the file.
    if (job.launcher && job.launcher->openUrl(QUrl::fromLocalFile(target))) {
        folder.setAutoRemove(false);
        co_return true;
    }
    qDebug() << "[AppUpdate] the installer could not be started";
    co_return false;
}

} // namespace

AppUpdate::Options AppUpdate::optionsForThisBuild() {
    Options options;
#ifdef KALVOR_TRUST_CA_FROM_ENV
    const QString extra = qEnvironmentVariable("KALVOR_EXTRA_CA_CERTS");
    if (!extra.isEmpty()) {
        options.trustedCertificates = QSslCertificate::fromPath(extra, QSsl::Pem);
        if (options.trustedCertificates.isEmpty())
            qDebug() << "[AppUpdate] no certificate read from KALVOR_EXTRA_CA_CERTS";
    }
#endif
    return options;
}

AppUpdate::AppUpdate(std::shared_ptr<KnownFolders> folders, std::shared_ptr<UrlLauncher> launcher,
                     std::shared_ptr<InstallerCheck> check, Options options)
    : _folders(std::move(folders))
    , _launcher(std::move(launcher))
    , _check(std::move(check))
    , _options(std::move(options)) {}

QCoro::Task<bool> AppUpdate::openUri(QUrl link) {
    return downloadAndOpenInstaller(std::move(link));
}

QCoro::Task<bool> AppUpdate::downloadAndOpenInstaller(QUrl link) {
    if (!isHttpsLink(link)) {
        qDebug() << "[AppUpdate] only https installer links are used";
        co_return false;
    }
    // Copied before the first suspension, since the AppUpdate may be gone when the coroutine
    // resumes.
    const InstallJob job{_folders, _launcher, _check, _options, _fileName(link)};
    // A loop, because another waiter may claim the slot first. If B and C wait for A with
    // different links and B resumes first, C finds B's install and waits again.
    while (const std::shared_ptr<RunningInstall> running = runningInstall()) {
        co_await running->done.wait();
        if (running->link == link)
            co_return running->result;
    }
    const auto run = std::make_shared<RunningInstall>();
    run->link = link;
    // Nothing suspends between finding the slot empty and filling it, so two callers cannot both
    // claim it.
    runningInstall() = run;
    const bool result = co_await install(job, link);
    // The result must be stored and the slot emptied before the waiters wake; one with another
    // link would otherwise find this finished run again.
    run->result = result;
    runningInstall().reset();
    run->done.fire();
    co_return result;
}

QString AppUpdate::_fileName(const QUrl& link) {
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._-]+"));
    static const QRegularExpression underscores(QStringLiteral("_+"));
    // Segments first, then their escapes: an escaped "/" stays in its piece.
    const QStringList segments = link.path(QUrl::FullyEncoded).split(QLatin1Char('/'));
    // A path ending in "/" has an empty last piece and gets the default name.
    if (segments.size() < 2 || segments.last().isEmpty())
        return defaultInstallerName;
    QString name = QUrl::fromPercentEncoding(segments.last().toUtf8());
    // "My%20App%20(1).exe" is decoded to "My App (1).exe" and becomes "My_App_1_.exe".
    name.replace(unsafe, QStringLiteral("_"));
    // Merges new underscores with those already in the name: "a_ b.exe" became "a__b.exe" and ends
    // as "a_b.exe".
    name.replace(underscores, QStringLiteral("_"));
    return name.toLower().endsWith(QStringLiteral(".exe")) ? name : defaultInstallerName;
}
