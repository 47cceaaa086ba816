/*
 * Keeps a user's named camera grids in a small JSON file and edits lists of them in memory. Saving
 * checks the list, turns each view into JSON and swaps the new file in whole. Loading runs the
 * other way and applies the same isValidList to what it read. The store holds nothing but its
 * folder and works on complete lists, so changing one view means loading the list, passing it
 * through withView or withoutView, and saving the result.
 */
#include "saved_views.h"

#include "core/models/json_fields.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSet>

namespace {

// listFromJson accepts this number alone, so raising it makes load set aside the files already
// written.
constexpr int fileVersion = 1;

QString unreadableMessage() {
    return QStringLiteral("Không đọc được các bố cục đã lưu, danh sách đã được làm mới");
}

QString saveFailedMessage() {
    return QStringLiteral("Không lưu được bố cục");
}

QString nameKey(const QString& name) {
    return name.trimmed().normalized(QString::NormalizationForm_C).toCaseFolded();
}

bool isValidView(const SavedView& view) {
    // The bounds must come before the product: a grid of 100000 read from a file would overflow
    // int when squared, and && stops before that. A grid size of 3 needs 9 cells.
    return !view.name.trimmed().isEmpty() && view.gridSize >= SavedView::minGridSize &&
           view.gridSize <= SavedView::maxGridSize && view.cells.size() == view.gridSize * view.gridSize;
}

QJsonObject toJson(const SavedView& view) {
    QJsonArray cells;
    // An empty cell is written as null to hold its place, since a camera's position in the grid is
    // its index in this array.
    for (const std::optional<qint64>& cell : view.cells)
        cells.append(cell ? QJsonValue(*cell) : QJsonValue(QJsonValue::Null));
    return {{QStringLiteral("name"), view.name.trimmed()},
            {QStringLiteral("grid"), view.gridSize},
            {QStringLiteral("cells"), cells}};
}

// The view an entry of the file stands for; shape only, the grid and cell
// count are checked with the rest of the list.
std::optional<SavedView> viewFromJson(const QJsonValue& entry) {
    if (!entry.isObject())
        return std::nullopt;
    const QJsonObject object = entry.toObject();
    const std::optional<QString> name = JsonFields::as<QString>(object.value(QLatin1String("name")));
    const std::optional<int> grid = JsonFields::as<int>(object.value(QLatin1String("grid")));
    const QJsonValue cells = object.value(QLatin1String("cells"));
    if (!name || !grid || !cells.isArray())
        return std::nullopt;
    SavedView view{name->trimmed(), *grid, {}};
    for (const QJsonValue& cell : cells.toArray()) {
        // null is an empty cell. Anything else that is not an id refuses the whole view, because
        // dropping the cell would shift the ones after it.
        if (cell.isNull()) {
            view.cells.append(std::nullopt);
        } else if (const std::optional<qint64> id = JsonFields::as<qint64>(cell)) {
            view.cells.append(id);
        } else {
            return std::nullopt;
        }
    }
    return view;
}

std::optional<QList<SavedView>> listFromJson(const QByteArray& bytes) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject root = document.object();
    if (JsonFields::as<int>(root.value(QLatin1String("version"))) != fileVersion)
        return std::nullopt;
    const QJsonValue entries = root.value(QLatin1String("views"));
    if (!entries.isArray())
        return std::nullopt;
    QList<SavedView> views;
    for (const QJsonValue& entry : entries.toArray()) {
        std::optional<SavedView> view = viewFromJson(entry);
        // One bad entry gives up the whole list; load then sets the file aside with its bytes
        // intact.
        if (!view)
            return std::nullopt;
        views.append(std::move(*view));
    }
    if (!SavedViews::isValidList(views))
        return std::nullopt;
    return views;
}

// Keeps the bytes for whoever wants to look at them later, out of the way of
// the next save.
void moveAside(const QString& path) {
    const QString aside = path + QStringLiteral(".bad");
    // QFile::rename does not replace an existing file, so an older ".bad" has to go first.
    QFile::remove(aside);
    if (!QFile::rename(path, aside))
        qDebug() << "[Views] could not move the unreadable" << path << "aside";
}

} // namespace

SavedViewsStore::SavedViewsStore(QString folder)
    : _folder(std::move(folder)) {}

QString SavedViewsStore::_filePath(const QString& serverUrl, qint64 userId) const {
    // The address holds ':' and '/', and comes from outside: it never names
    // the file itself.
    const QByteArray key = serverUrl.toUtf8() + '\n' + QByteArray::number(userId);
    const QByteArray digest = QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex();
    return QDir(_folder).filePath(QString::fromLatin1(digest) + QStringLiteral(".json"));
}

SavedViewsLoad SavedViewsStore::load(const QString& serverUrl, qint64 userId) const {
    if (_folder.isEmpty() || QDir::isRelativePath(_folder))
        return {};
    const QString path = _filePath(serverUrl, userId);
    const QFileInfo info(path);
    // Having no file yet is normal and gives an empty list without a message. A link that points
    // nowhere goes on, fails to open and is moved aside.
    if (!info.exists() && !info.isSymLink())
        return {};
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        if (std::optional<QList<SavedView>> views = listFromJson(file.readAll()))
            return {std::move(*views), std::nullopt};
    }
    // Closed before the move, since Windows refuses to rename a file that is still open here.
    file.close();
    moveAside(path);
    return {{}, unreadableMessage()};
}

std::optional<QString> SavedViewsStore::save(const QString& serverUrl, qint64 userId,
                                             const QList<SavedView>& views) const {
    if (_folder.isEmpty() || QDir::isRelativePath(_folder) || !SavedViews::isValidList(views))
        return saveFailedMessage();
    // A folder that cannot be made shows as a file that cannot be opened.
    QDir().mkpath(_folder);
    QJsonArray entries;
    for (const SavedView& view : views)
        entries.append(toJson(view));
    const QJsonObject root{{QStringLiteral("version"), fileVersion}, {QStringLiteral("views"), entries}};
    QSaveFile file(_filePath(serverUrl, userId));
    // Unbuffered, so that a short write (a full disk, a quota) shows in what
    // write() returns: a buffered one is flushed by commit(), which then keeps
    // the truncated file as if it were whole. Leaving without commit() throws
    // the temporary file away.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return saveFailedMessage();
    const QByteArray bytes = QJsonDocument(root).toJson(QJsonDocument::Compact);
    if (file.write(bytes) != bytes.size() || !file.commit())
        return saveFailedMessage();
    return std::nullopt;
}

namespace SavedViews {

bool sameName(const QString& a, const QString& b) {
    return nameKey(a) == nameKey(b);
}

bool isValidList(const QList<SavedView>& views) {
    // An empty list passes, so the removal of the last view can be saved. The set holds folded
    // keys, which makes "Lobby" and "lobby " clash.
    QSet<QString> names;
    for (const SavedView& view : views) {
        if (!isValidView(view))
            return false;
        const QString key = nameKey(view.name);
        if (names.contains(key))
            return false;
        names.insert(key);
    }
    return true;
}

QList<SavedView> withView(QList<SavedView> views, SavedView view) {
    view.name = view.name.trimmed();
    if (view.name.isEmpty())
        return views;
    for (SavedView& existing : views) {
        if (sameName(existing.name, view.name)) {
            // The new view takes the old one's position in the list and brings its own spelling of
            // the name.
            existing = std::move(view);
            return views;
        }
    }
    views.append(std::move(view));
    return views;
}

QList<SavedView> withoutView(QList<SavedView> views, const QString& name) {
    // `views` is this function's own copy, so the caller's list stays as it was until the result
    // is assigned.
    views.removeIf([&](const SavedView& view) { return sameName(view.name, name); });
    return views;
}

} // namespace SavedViews
