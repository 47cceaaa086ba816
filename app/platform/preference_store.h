#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// Per-user key-value store of texts and lists of texts.
class PreferenceStore {
public:
    virtual ~PreferenceStore() = default;
    virtual std::optional<QString> getString(const QString& key) const = 0;
    virtual std::optional<QStringList> getStringList(const QString& key) const = 0;
    virtual bool setString(const QString& key, const QString& value) = 0;
    virtual bool setStringList(const QString& key, const QStringList& value) = 0;
    virtual bool remove(const QString& key) = 0;
    virtual bool contains(const QString& key) const = 0;
};

// QSettings in ini form (the registry on Windows), flushed on every write so a
// crash loses nothing.
class SettingsPreferenceStore final : public PreferenceStore {
public:
    SettingsPreferenceStore();
    explicit SettingsPreferenceStore(const QString& iniPath);

    std::optional<QString> getString(const QString& key) const override;
    std::optional<QStringList> getStringList(const QString& key) const override;
    bool setString(const QString& key, const QString& value) override;
    bool setStringList(const QString& key, const QStringList& value) override;
    bool remove(const QString& key) override;
    bool contains(const QString& key) const override;

    QString location() const { return _settings->fileName(); }
    // Empty when the store can be read and written, else why not.
    QString problem() const;

private:
    bool sync();
    std::unique_ptr<QSettings> _settings;
};
