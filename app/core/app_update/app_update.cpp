/*
 * Downloads an installer over https, has its signature checked and starts it. One install runs at
 * a time in the process: later callers wait on the shared RunningInstall and take over its outcome
 * if they asked for the same link. The install works from an InstallJob, fetches the file and,
 * where the check names one, a separate signature under one deadline, and starts the file only on
 * a Trusted verdict. The shared state has no lock and relies on staying on the UI thread.
 */
#include "app_update.h"

#include "app_update_info.h"
#include "core/util/latch.h"
#include "installer_check.h"
#include "platform/known_folders.h"
#include "platform/url_launcher.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

// Used when the link's last segment gives no name ending in .exe.
const QString defaultInstallerName = QStringLiteral("vod-oskav-vodidora.exe");
constexpr int maxRedirects = 5;

// The install running in this process; touched on the UI thread only.
struct RunningInstall {
    QUrl link;
    InstallOutcome outcome = InstallOutcome::Failed;
    Latch done;
};

// Null while nothing is installing. Waiters hold their own shared pointer, so a record outlives
// its removal from this slot.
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
    std::stop_token stop;
};

// What every request of one install shares: its end, and its caller's stop.
struct Transfer {
    QDeadlineTimer deadline;
    std::stop_token stop;

    // Each request gets what is left of the whole install's time: with 60 s overall and 20 s
    // spent, the next one may take 40 s. A deadline already past gives 0 ms, which ends the
    // request as soon as its timer fires.
    std::optional<std::chrono::milliseconds> timeLeft() const {
        if (deadline.isForever())
            return std::nullopt;
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline.remainingTimeAsDuration());
    }
};

// GETs `start`, following redirects from https to https only: a redirect may
// move the file, never off a connection that proves where it comes from.
QCoro::Task<HttpResponse> fetch(HttpClient& client, const QUrl& start, const Transfer& transfer,
                                const std::optional<QString>& saveTo, qint64 maxBytes) {
    QUrl link = start;
    for (int hop = 0;; ++hop) {
        HttpRequest request;
        // The client was made with an empty base URL, so the path carries the whole link.
        request.path = link.toString(QUrl::FullyEncoded);
        // The same file can be named on each hop, because a redirect is not a 2xx answer and
        // writes nothing.
        request.saveBodyTo = saveTo;
        request.maxBodyBytes = maxBytes;
        request.stop = transfer.stop;
        request.timeouts.overall = transfer.timeLeft();
        HttpResponse response = co_await client.send(std::move(request));
        const bool redirected =
            response.status >= 300 && response.status <= 399 && response.redirectTarget.isValid();
        if (!redirected)
            co_return response;
        // Hops 0 to 5 make six requests, so five redirects are followed and a sixth is refused.
        // The response keeps the Status error from the client, so ok() is false and only the text
        // changes.
        if (hop == maxRedirects || !isHttpsLink(response.redirectTarget)) {
            response.errorText = hop == maxRedirects ? QStringLiteral("too many redirects")
                                                     : QStringLiteral("redirect away from https refused");
            co_return response;
        }
        link = response.redirectTarget;
    }
}

// Both parameters are references that must stay alive across the waits; the caller keeps them in
// its own coroutine frame and awaits this one.
QCoro::Task<InstallOutcome> install(const InstallJob& job, const QUrl& link) {
    if (!job.check || !job.check->canVerify()) {
        qDebug() << "[AppUpdate] this build trusts no installer signer; nothing is downloaded";
        co_return InstallOutcome::Failed;
    }
    const QString temporary = job.folders ? job.folders->temporary() : QString();
    if (temporary.isEmpty() || !QDir().mkpath(temporary)) {
        qDebug() << "[AppUpdate] no temporary folder";
        co_return InstallOutcome::Failed;
    }
    // A folder of its own per install: no two installs ever share a file.
    // It goes again unless the installer was started from it.
    QTemporaryDir folder(QDir(temporary).filePath(QStringLiteral("kalvor-update-XXXXXX")));
    if (!folder.isValid()) {
        qDebug() << "[AppUpdate] cannot create a download folder:" << folder.errorString();
        co_return InstallOutcome::Failed;
    }
    const QString target = QDir(folder.path()).filePath(job.fileName);

    // Deleted later, never on the spot: the install may end inside one of the
    // client's own reply signals (a time-out's abort), which must unwind first.
    const std::unique_ptr<HttpClient, LaterDeleter> client(new HttpClient(QString(), job.options.timeouts));
    if (!job.options.trustedCertificates.isEmpty())
        client->addCaCertificates(job.options.trustedCertificates);
    const Transfer transfer{job.options.timeouts.overall ? QDeadlineTimer(*job.options.timeouts.overall)
                                                         : QDeadlineTimer(QDeadlineTimer::Forever),
                            job.stop};
    const std::optional<QString> saveTo = target;
    const HttpResponse download =
        co_await fetch(*client, link, transfer, saveTo, job.options.maxInstallerBytes);
    // Asked before the result is judged, so a stopped install reports Cancelled whether the
    // download finished or failed.
    if (job.stop.stop_requested())
        co_return InstallOutcome::Cancelled;
    if (!download.ok()) {
        qDebug() << "[AppUpdate] installer download from" << link.host() << "failed:" << download.errorText;
        co_return InstallOutcome::Failed;
    }
    // Stays empty when the check names no signature link; verify is then called with the file
    // alone to go by.
    QByteArray signature;
    if (const std::optional<QUrl> signatureLink = job.check->signatureLink(link)) {
        const std::optional<QString> inMemory;
        const HttpResponse answer =
            co_await fetch(*client, *signatureLink, transfer, inMemory, job.options.maxSignatureBytes);
        if (job.stop.stop_requested())
            co_return InstallOutcome::Cancelled;
        if (!answer.ok()) {
            qDebug() << "[AppUpdate] installer signature download failed:" << answer.errorText;
            co_return InstallOutcome::Failed;
        }
        signature = answer.body;
    }
    // Runs on the finished file, before anything may start it. Returning from the other two
    // verdicts destroys `folder`, which deletes the download.
    switch (job.check->verify(target, signature)) {
    case InstallerCheck::Verdict::Trusted:
        break;
    case InstallerCheck::Verdict::RevocationUnknown:
        qDebug() << "[AppUpdate] the signer's revocation could not be checked; the file is deleted";
        co_return InstallOutcome::RevocationUnknown;
    case InstallerCheck::Verdict::Refused:
        qDebug() << "[AppUpdate] installer signature is not valid; the file is deleted";
        co_return InstallOutcome::Failed;
    }
#ifndef Q_OS_WIN
    // A newly written file has no execute permission on these systems, and starting it directly
    // would fail.
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
#endif
    if (job.launcher && job.launcher->startDetached(target, {})) {
        // The installer runs on after this function returns, so the folder's destructor must not
        // delete the file under it.
        folder.setAutoRemove(false);
        co_return InstallOutcome::Started;
    }
    // Second attempt: when the file cannot be started directly, it is handed over as a local file
    // link to be opened.
    if (job.launcher && job.launcher->openUrl(QUrl::fromLocalFile(target))) {
        folder.setAutoRemove(false);
        co_return InstallOutcome::Started;
    }
    qDebug() << "[AppUpdate] the installer could not be started";
    co_return InstallOutcome::Failed;
}

} // namespace

// Extra certificates are read from the environment only in builds that define
// KALVOR_TRUST_CA_FROM_ENV; other builds return the plain defaults.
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

QCoro::Task<InstallOutcome> AppUpdate::openUri(QUrl link, std::stop_token stop) {
    return downloadAndOpenInstaller(std::move(link), std::move(stop));
}

QCoro::Task<InstallOutcome> AppUpdate::downloadAndOpenInstaller(QUrl link, std::stop_token stop) {
    if (!isHttpsLink(link)) {
        qDebug() << "[AppUpdate] only https installer links are used";
        co_return InstallOutcome::Failed;
    }
    // Everything needed is copied before the first wait; no member is used below, so this
    // AppUpdate may be gone by then.
    const InstallJob job{_folders, _launcher, _check, _options, _fileName(link), stop};
    // A loop, because another waiter may have started its own install by the time this one
    // resumes. A caller with the same link returns the shared outcome; one with a different link
    // goes round until the slot is empty.
    while (const std::shared_ptr<RunningInstall> running = runningInstall()) {
        co_await running->done.wait();
        if (stop.stop_requested())
            co_return InstallOutcome::Cancelled;
        // A cancelled install of the same link has no result to share.
        if (running->link == link && running->outcome != InstallOutcome::Cancelled)
            co_return running->outcome;
    }
    const auto run = std::make_shared<RunningInstall>();
    run->link = link;
    // Nothing suspends between the loop's last look at the slot and this line, so two callers
    // cannot both claim it.
    runningInstall() = run;
    const InstallOutcome outcome = co_await install(job, link);
    // The outcome is stored and the slot emptied before the latch fires: a resumed waiter reads
    // the outcome at once, and would find the old record again if it were still there.
    run->outcome = outcome;
    runningInstall().reset();
    run->done.fire();
    co_return outcome;
}

// Turns the link's last segment into a plain file name: `My%20Setup.EXE` decodes to `My Setup.EXE`
// and becomes `My_Setup.EXE`, while `download` lacks the ending and gives the default name.
QString AppUpdate::_fileName(const QUrl& link) {
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._-]+"));
    static const QRegularExpression underscores(QStringLiteral("_+"));
    // Segments first, then their escapes: an escaped "/" stays in its piece.
    const QStringList segments = link.path(QUrl::FullyEncoded).split(QLatin1Char('/'));
    // A path without a slash, or one ending in a slash, has no file name to offer.
    if (segments.size() < 2 || segments.last().isEmpty())
        return defaultInstallerName;
    QString name = QUrl::fromPercentEncoding(segments.last().toUtf8());
    // Also replaces any slash that decoding brought out: `a%2Fb.exe` becomes `a_b.exe`, so the
    // name cannot lead into another folder.
    name.replace(unsafe, QStringLiteral("_"));
    name.replace(underscores, QStringLiteral("_"));
    return name.toLower().endsWith(QStringLiteral(".exe")) ? name : defaultInstallerName;
}
