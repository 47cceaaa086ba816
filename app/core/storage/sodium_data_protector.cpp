#include "sodium_data_protector.h"

#include "secure_storage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static_assert(SodiumDataProtector::keySize == crypto_secretbox_KEYBYTES);

namespace {

constexpr qsizetype nonceSize = crypto_secretbox_NONCEBYTES;
constexpr qsizetype macSize = crypto_secretbox_MACBYTES;

using Key = std::array<unsigned char, SodiumDataProtector::keySize>;

bool sodiumReady() {
    // A function-local static makes the first call initialise the library
    // exactly once, even when protectors are created on several threads.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

[[noreturn]] void fail(const QString& what) {
    throw SecureStorageError(what.toStdString());
}

QString describeErrno(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd)
        : _fd(fd) {}
    ~FileDescriptor() {
        if (_fd >= 0)
            ::close(_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return _fd; }
    // Closing can report a write that did not reach the disk, so callers that
    // wrote something check it instead of leaving it to the destructor.
    bool close() {
        const int fd = _fd;
        _fd = -1;
        return ::close(fd) == 0;
    }

private:
    int _fd;
};

// Bytes read before end of file or an error (errno then set).
ssize_t readFully(int fd, unsigned char* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, buffer + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

bool writeFully(int fd, const unsigned char* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, buffer + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// False when there is no key file yet. Anything else that is not exactly a key
// throws: replacing it would make every value sealed with it unreadable.
bool readKeyFile(const QString& keyPath, Key& key) {
    const QByteArray path = QFile::encodeName(keyPath);
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return false;
        fail(QStringLiteral("cannot open the key file %1: %2").arg(keyPath, describeErrno(errno)));
    }
    FileDescriptor file(fd);

    struct stat info {};
    if (::fstat(fd, &info) != 0)
        fail(QStringLiteral("cannot inspect the key file %1: %2").arg(keyPath, describeErrno(errno)));
    if (!S_ISREG(info.st_mode))
        fail(QStringLiteral("the key file %1 is not a regular file").arg(keyPath));
    if (info.st_size != SodiumDataProtector::keySize)
        fail(QStringLiteral("the key file %1 does not hold a key").arg(keyPath));

    // The size is checked again while reading: the file may change under us.
    const ssize_t got = readFully(fd, key.data(), key.size());
    unsigned char extra = 0;
    if (got != static_cast<ssize_t>(key.size()) || readFully(fd, &extra, 1) != 0)
        fail(QStringLiteral("cannot read the key file %1").arg(keyPath));

    // A key copied in from elsewhere may have come with loose permissions.
    if ((info.st_mode & 077) != 0)
        ::fchmod(fd, S_IRUSR | S_IWUSR);
    return true;
}

void syncFolder(const QByteArray& folder) {
    // Makes the new name durable, so a crash right after cannot lose a key that
    // values have already been sealed with. Best effort: some systems refuse it.
    const int fd = ::open(folder.constData(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

void createKeyFile(const QString& keyPath, Key& key) {
    const QString folder = QFileInfo(keyPath).absolutePath();
    if (!QDir().mkpath(folder))
        fail(QStringLiteral("cannot create the folder %1 for the key file").arg(folder));

    const QByteArray path = QFile::encodeName(keyPath);
    // mkstemp creates the file with mode 0600, so the key is never readable by
    // others, not even for a moment.
    QByteArray temporary = path + QByteArrayLiteral(".XXXXXX");
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        fail(QStringLiteral("cannot create the key file in %1: %2").arg(folder, describeErrno(errno)));
    FileDescriptor file(fd);

    randombytes_buf(key.data(), key.size());
    const bool written = writeFully(fd, key.data(), key.size()) && ::fsync(fd) == 0;
    if (!file.close() || !written) {
        const int error = errno;
        ::unlink(temporary.constData());
        fail(QStringLiteral("cannot write the key file %1: %2").arg(keyPath, describeErrno(error)));
    }

    // A complete key appears under its name in one step. link() also refuses to
    // replace a key that another instance saved in the meantime; that one wins.
    if (::link(temporary.constData(), path.constData()) == 0) {
        ::unlink(temporary.constData());
    } else if (errno == EEXIST) {
        ::unlink(temporary.constData());
        if (!readKeyFile(keyPath, key))
            fail(QStringLiteral("the key file %1 disappeared while being created").arg(keyPath));
        return;
    } else if (::rename(temporary.constData(), path.constData()) != 0) {
        // Some file systems have no hard links; rename is atomic everywhere.
        const int error = errno;
        ::unlink(temporary.constData());
        fail(QStringLiteral("cannot save the key file %1: %2").arg(keyPath, describeErrno(error)));
    }
    syncFolder(QFile::encodeName(folder));
}

} // namespace

SodiumDataProtector::SodiumDataProtector(const QString& keyPath) {
    if (keyPath.isEmpty())
        fail(QStringLiteral("no path for the key file"));
    try {
        if (readKeyFile(keyPath, _key)) {
            _ready = sodiumReady();
        } else if (sodiumReady()) {
            // Without libsodium nothing could be sealed with a new key anyway.
            createKeyFile(keyPath, _key);
            _ready = true;
        }
    } catch (...) {
        sodium_memzero(_key.data(), _key.size());
        throw;
    }
}

SodiumDataProtector::~SodiumDataProtector() {
    sodium_memzero(_key.data(), _key.size());
}

std::optional<QByteArray> SodiumDataProtector::protect(const QByteArray& plain) {
    if (!_ready)
        return std::nullopt;
    QByteArray blob(nonceSize + macSize + plain.size(), Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(blob.data());
    // A fresh random nonce per value: 24 bytes make a repeat negligible.
    randombytes_buf(out, nonceSize);
    if (crypto_secretbox_easy(out + nonceSize, reinterpret_cast<const unsigned char*>(plain.constData()),
                              static_cast<unsigned long long>(plain.size()), out, _key.data()) != 0)
        return std::nullopt;
    return blob;
}

std::optional<QByteArray> SodiumDataProtector::unprotect(const QByteArray& blob) {
    if (!_ready || blob.size() < nonceSize + macSize)
        return std::nullopt;
    const auto* in = reinterpret_cast<const unsigned char*>(blob.constData());
    QByteArray plain(blob.size() - nonceSize - macSize, Qt::Uninitialized);
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), in + nonceSize,
                                   static_cast<unsigned long long>(blob.size() - nonceSize), in,
                                   _key.data()) != 0)
        return std::nullopt;
    return plain;
}
