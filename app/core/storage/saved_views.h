#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

// One of the operator's saved grid layouts: `gridSize` columns and as many
// rows, `cells` row by row (gridSize² of them), each a camera id or empty.
struct SavedView {
    QString name;
    int gridSize = minGridSize;
    QList<std::optional<qint64>> cells;

    static constexpr int minGridSize = 2;
    static constexpr int maxGridSize = 6;

    friend bool operator==(const SavedView&, const SavedView&) = default;
};

// What `SavedViewsStore::load` found. `message` is set when a stored list had
// to be given up; it is meant for the operator.
struct SavedViewsLoad {
    QList<SavedView> views;
    std::optional<QString> message;
};

// The saved views of each user of each server, one JSON file per pair in one
// folder. Reads and writes are synchronous: a file holds a few kilobytes.
class SavedViewsStore {
public:
    // `folder` is created by the first save. An empty or relative folder keeps
    // nothing: loads find no file and saves fail, rather than following the
    // working directory.
    explicit SavedViewsStore(QString folder);

    // `serverUrl` is the server's address as the application knows it; it must
    // be given the same way every time, since it names the file.
    // A file that cannot be read or holds anything but a valid list is moved
    // aside (its name plus ".bad", replacing an older one) so that the next
    // save starts afresh; the operator is told through `message`.
    SavedViewsLoad load(const QString& serverUrl, qint64 userId) const;

    // Replaces the stored list as a whole; an interrupted save leaves the
    // previous file as it was. A list `load` would refuse (see
    // `SavedViews::isValidList`) is not written. Returns the error text for
    // the operator on failure.
    std::optional<QString> save(const QString& serverUrl, qint64 userId, const QList<SavedView>& views) const;

private:
    QString _filePath(const QString& serverUrl, qint64 userId) const;

    QString _folder;
};

namespace SavedViews {

// Whether two names are one view's: compared trimmed, in the same Unicode
// form, regardless of letter case.
bool sameName(const QString& a, const QString& b);

// Every name non-empty once trimmed and unique by `sameName`, every grid size
// within SavedView's bounds with gridSize² cells.
bool isValidList(const QList<SavedView>& views);

// `views` with `view` (its name trimmed) in place of the one of the same name,
// or after the others when there is none. The caller refuses an empty name
// before getting here; one that is empty once trimmed leaves `views` as it is.
QList<SavedView> withView(QList<SavedView> views, SavedView view);

// `views` without the one named `name`, if any.
QList<SavedView> withoutView(QList<SavedView> views, const QString& name);

} // namespace SavedViews
