/*
 * Takes each folder from QStandardPaths::writableLocation, which may return an empty string and
 * does not create the folder, so callers must check and create it themselves.
 */
#include "known_folders.h"

#include <QStandardPaths>

QString QtKnownFolders::applicationSupport() const {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString QtKnownFolders::downloads() const {
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

QString QtKnownFolders::documents() const {
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QString QtKnownFolders::temporary() const {
    return QStandardPaths::writableLocation(QStandardPaths::TempLocation);
}
