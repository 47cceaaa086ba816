/*
 * Puts an interface between the code that needs user folders and the Qt lookup that finds them, so
 * another implementation can supply different paths.
 */
#pragma once

#include <QString>

// Per-user folders the application reads and writes.
class KnownFolders {
public:
    virtual ~KnownFolders() = default;
    virtual QString applicationSupport() const = 0;
    virtual QString downloads() const = 0;
    virtual QString documents() const = 0;
    virtual QString temporary() const = 0;
};

class QtKnownFolders final : public KnownFolders {
public:
    QString applicationSupport() const override;
    QString downloads() const override;
    QString documents() const override;
    QString temporary() const override;
};
