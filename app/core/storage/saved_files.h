#pragma once

#include <QString>

#include <memory>
#include <optional>

class KnownFolders;
class QFile;

// Where the operator's snapshots and videos land, and how they are named.
// No file is ever overwritten: names are taken by creating the file, never by
// looking first.
namespace SavedFiles {

// A folder, a created file or a moved file; `error` says why not.
struct Outcome {
    QString path;
    QString error;
    bool ok() const { return error.isEmpty(); }
};

// The user's Downloads folder when it is known and exists; otherwise the
// folder `sub` under Documents, created with its parents.
Outcome downloadTargetDirectory(const KnownFolders& folders, const QString& sub);

// Runs of characters other than A-Z a-z 0-9 . _ - become one "_". An empty
// result gives `fallback` ("file" + ext without one); a result without a real
// extension (a dot followed by 1 to 5 letters or digits, not all digits) gets
// `ext` appended.
QString safeFilename(const QString& name, const QString& ext, const std::optional<QString>& fallback = {});

// The first of folder/base+extension, folder/base-1+extension, ... that no
// file (nor a dangling link) holds yet.
QString uniqueFilePath(const QString& folder, const QString& name, const QString& ext);

// Creates the file of `uniqueFilePath`, moving on to the next "-n" when
// another writer took the name meanwhile. `file` is open for writing.
struct CreatedFile {
    std::unique_ptr<QFile> file;
    QString error;
};
CreatedFile createUniqueFile(const QString& folder, const QString& name, const QString& ext);

// Copies `source` into `folder` under the unique form of name+ext: first to a
// hidden partial file there, then renamed without replacing anything, so no
// partial file ever carries the final name. The partial file is removed on
// failure.
Outcome copyIntoFolder(const QString& source, const QString& folder, const QString& name, const QString& ext);

// "Downloads" and the file name when the folder is a Downloads folder,
// otherwise the full path; with the platform's separators.
QString savedFileDisplayPath(const QString& folder, const QString& path);
QString filenameFromPath(const QString& path);
QString mimeTypeForFilename(const QString& name);

} // namespace SavedFiles
