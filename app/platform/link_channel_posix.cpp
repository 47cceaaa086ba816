#include "link_channel.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Owned by this user, a folder and not a link to one, and closed to everyone
// else: what the runtime folder must be, and what ours is made.
bool isPrivateFolder(const QString& path) {
    struct stat info {};
    return lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == geteuid() && (info.st_mode & 077) == 0;
}

QString privateFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && isPrivateFolder(runtime))
        return runtime;
    // No usable runtime folder (a service, a minimal shell, a container):
    // one of our own under the user's cache location, in the home folder.
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty() || !QDir().mkpath(cache))
        return {};
    const QString folder = cache + QStringLiteral("/kalvor-run");
    const QByteArray path = QFile::encodeName(folder);
    if (mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat info {};
    // Ours but too open (made by hand, say): closed again rather than given up.
    if (lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid())
        chmod(path.constData(), 0700);
    return isPrivateFolder(folder) ? folder : QString();
}

} // namespace

QString linkChannelName() {
    const QString folder = privateFolder();
    if (folder.isEmpty())
        return {};
    return folder + QStringLiteral("/kalvor-links-") + QString::number(geteuid());
}

bool linkPeerIsThisUser(qintptr socketDescriptor, LinkPeer) {
    const int socket = static_cast<int>(socketDescriptor);
#if defined(SO_PEERCRED)
    struct ucred peer {};
    socklen_t length = sizeof peer;
    return getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && length == sizeof peer &&
           peer.uid == geteuid();
#else
    uid_t uid = 0;
    gid_t gid = 0;
    return getpeereid(socket, &uid, &gid) == 0 && uid == geteuid();
#endif
}
