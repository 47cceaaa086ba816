/*
 * Composes each known folder's path from one root and creates none of them, so a caller that needs
 * a folder must make it.
 */
#pragma once

#include "platform/known_folders.h"

// Known folders under one test folder.
class TempFolders final : public KnownFolders {
public:
    // The root comes without a trailing slash, as each path adds its own.
    explicit TempFolders(QString root)
        : _root(std::move(root)) {}
    QString applicationSupport() const override { return _root + QStringLiteral("/support"); }
    QString downloads() const override { return _root + QStringLiteral("/Downloads"); }
    QString documents() const override { return _root + QStringLiteral("/Documents"); }
    QString temporary() const override { return _root + QStringLiteral("/tmp"); }

private:
    QString _root;
};
