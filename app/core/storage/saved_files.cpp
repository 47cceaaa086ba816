/*
 * Chooses a folder for a saved file, reduces its name to a narrow set of characters and finds a
 * free name there. A name goes through safeFilename, is cut into base and extension by split, and
 * is numbered by candidate until nothing holds it. createUniqueFile claims the name by creating
 * the file, and copyIntoFolder uses it for a partial file that gets its final name last. Failures
 * come back as text in the result.
 */
#include "saved_files.h"

#include "platform/known_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace SavedFiles {
namespace {

constexpr int maxNumbered = 100000;

// A file, a folder or a link (even one that points nowhere) holds the name.
bool taken(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// What a safe name keeps as it is; "_" stands for everything else.
bool isKept(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'.' ||
           u == u'-';
}

bool hasRealExtension(const QString& name) {
    // The lookahead asks for a letter among the characters after the dot: "clip.mp4" matches,
    // while the ".59" that ends a time does not.
    static const QRegularExpression extension(
        QStringLiteral("\\.(?=[A-Za-z0-9]{0,4}[A-Za-z])[A-Za-z0-9]{1,5}$"));
    return extension.match(name).hasMatch();
}

struct NameParts {
    QString base;
    QString extension;
};

NameParts split(const QString& name, const QString& ext) {
    const QString safe = safeFilename(name, ext);
    const qsizetype dot = safe.lastIndexOf(QLatin1Char('.'));
    // A leading dot does not start an extension, hence 1 and not 0. "a.tar.gz" splits into "a.tar"
    // and ".gz", so a number lands before ".gz".
    if (dot >= 1)
        return {safe.left(dot), safe.mid(dot)};
    return {safe, ext};
}

QString candidate(const QString& folder, const NameParts& parts, int n) {
    const QString name = n == 0 ? parts.base + parts.extension
                                : QStringLiteral("%1-%2%3").arg(parts.base).arg(n).arg(parts.extension);
    return QDir(folder).filePath(name);
}

} // namespace

Outcome downloadTargetDirectory(const KnownFolders& folders, const QString& sub) {
    const QString downloads = folders.downloads();
    if (!downloads.isEmpty() && QFileInfo(downloads).isDir())
        return {QDir::cleanPath(downloads), {}};
    const QString documents = folders.documents();
    if (documents.isEmpty())
        return {{}, QStringLiteral("không tìm thấy thư mục Documents")};
    const QString folder = QDir(documents).filePath(sub);
    if (!QDir().mkpath(folder))
        return {{}, QStringLiteral("không tạo được thư mục %1").arg(QDir::toNativeSeparators(folder))};
    return {folder, {}};
}

QString safeFilename(const QString& name, const QString& ext, const std::optional<QString>& fallback) {
    // Character by character rather than by regular expression: a name from
    // the server need not be valid UTF-16, and on such text a pattern matches
    // nothing at all, which would let every separator through. A run of
    // unsafe characters and underscores becomes one "_".
    QString safe;
    // "_" is not in isKept, so it counts as part of a run: "a _/b" becomes "a_b". A name made only
    // of separators becomes "_", which leaves the fallback for names that are empty once trimmed.
    bool inRun = false;
    for (const QChar c : name.trimmed()) {
        const bool kept = isKept(c);
        if (kept)
            safe += c;
        else if (!inRun)
            safe += u'_';
        inRun = !kept;
    }
    if (safe.isEmpty())
        return fallback.value_or(QStringLiteral("file") + ext);
    // A name like "Cam 1 08.00.00-09.30.59" has dots but no extension.
    return hasRealExtension(safe) ? safe : safe + ext;
}

QString uniqueFilePath(const QString& folder, const QString& name, const QString& ext) {
    const NameParts parts = split(name, ext);
    // This only looks, so the name can be taken before the caller uses it. Code about to write a
    // file needs createUniqueFile, which claims the name.
    for (int n = 0; n < maxNumbered; ++n) {
        const QString path = candidate(folder, parts, n);
        if (!taken(path))
            return path;
    }
    return candidate(folder, parts, maxNumbered);
}

CreatedFile createUniqueFile(const QString& folder, const QString& name, const QString& ext) {
    const NameParts parts = split(name, ext);
    for (int n = 0; n < maxNumbered; ++n) {
        const QString path = candidate(folder, parts, n);
        if (taken(path))
            continue;
        auto file = std::make_unique<QFile>(path);
        // NewOnly makes open() fail when the file exists, so a writer that slipped in after the
        // check above costs one more turn and not its data.
        if (file->open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return {std::move(file), {}};
        if (!taken(path)) // not a race for the name: the folder refuses
            return {nullptr, file->errorString()};
    }
    return {nullptr, QStringLiteral("không còn tên tệp trống")};
}

Outcome copyIntoFolder(const QString& source, const QString& folder, const QString& name,
                       const QString& ext) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return {{}, in.errorString()};
    const NameParts parts = split(name, ext);
    // The partial name is numbered separately from the final one: "clip.mp4" gives
    // ".clip.mp4.part", then ".clip.mp4-1.part" if that is taken.
    CreatedFile partial =
        createUniqueFile(folder, QLatin1Char('.') + parts.base + parts.extension + QStringLiteral(".part"),
                         QStringLiteral(".part"));
    if (!partial.file)
        return {{}, partial.error};
    QFile& out = *partial.file;
    // errorString() returns its text by value, so the reason is fixed before remove() changes the
    // file's error state.
    auto fail = [&out](const QString& why) {
        out.remove();
        return Outcome{{}, why};
    };
    QByteArray chunk;
    while (!in.atEnd()) {
        chunk = in.read(1 << 20);
        if (chunk.isEmpty() && in.error() != QFile::NoError)
            return fail(in.errorString());
        if (out.write(chunk) != chunk.size())
            return fail(out.errorString());
    }
    // Comparing sizes after the flush catches a source that changed length during the copy.
    if (!out.flush() || in.size() != out.size())
        return fail(out.errorString().isEmpty() ? QStringLiteral("bản sao không đủ") : out.errorString());
    out.close();
    for (int n = 0; n < maxNumbered; ++n) {
        const QString path = candidate(folder, parts, n);
        if (taken(path))
            continue;
        // When the rename fails because the name was just taken, the next number is tried. When
        // the name is still free, another number would not help, so the copy is given up.
        if (out.rename(path)) // never replaces an existing file
            return {path, {}};
        if (!taken(path))
            return fail(out.errorString());
    }
    return fail(QStringLiteral("không còn tên tệp trống"));
}

QString savedFileDisplayPath(const QString& folder, const QString& path) {
    if (QFileInfo(QDir::cleanPath(folder)).fileName().toLower() == QStringLiteral("downloads"))
        return QStringLiteral("Downloads") + QDir::separator() + QFileInfo(path).fileName();
    return QDir::toNativeSeparators(path);
}

QString filenameFromPath(const QString& path) {
    // Split without a regular expression, for the reason safeFilename gives.
    QString slashed = path;
    // Both separators count on every platform: "a\b/c.mp4" gives "c.mp4". Empty pieces are
    // skipped, so "videos/" gives "videos", and a path of separators alone comes back unchanged.
    slashed.replace(u'\\', u'/');
    const QStringList pieces = slashed.split(u'/', Qt::SkipEmptyParts);
    return pieces.isEmpty() ? path : pieces.last();
}

QString mimeTypeForFilename(const QString& name) {
    const QString lower = name.toLower();
    if (lower.endsWith(QStringLiteral(".mp4")))
        return QStringLiteral("video/mp4");
    if (lower.endsWith(QStringLiteral(".png")))
        return QStringLiteral("image/png");
    return QStringLiteral("application/octet-stream");
}

} // namespace SavedFiles
