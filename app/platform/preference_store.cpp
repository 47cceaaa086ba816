/*
 * Stores preferences through QSettings under escaped keys. Every access must pass its key through
 * settingsKey(), or it would miss entries written by the others. Each write ends in sync(), whose
 * result tells the caller whether the store is still free of errors.
 */
#include "preference_store.h"

#include <QUrl>

namespace {
// Keys like "dpapi_secure:vod_access_token" hold ':' and '/' that QSettings
// would read as groups; escape them so each key stays one flat entry.
QString settingsKey(const QString& key) {
    // "a:b/c" becomes "a%3Ab%2Fc"; percent-encoding yields plain ASCII, so the Latin-1 conversion
    // loses nothing.
    return QString::fromLatin1(QUrl::toPercentEncoding(key));
}
} // namespace

SettingsPreferenceStore::SettingsPreferenceStore()
#ifdef Q_OS_WIN
    : _settings(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                            QStringLiteral("Kalvor"), QStringLiteral("Kalvor")))
#else
    : _settings(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                            QStringLiteral("Kalvor"), QStringLiteral("Kalvor")))
#endif
{
}

SettingsPreferenceStore::SettingsPreferenceStore(const QString& iniPath)
    : _settings(std::make_unique<QSettings>(iniPath, QSettings::IniFormat)) {}

std::optional<QString> SettingsPreferenceStore::getString(const QString& key) const {
    const QVariant value = _settings->value(settingsKey(key));
    // A stored list counts as absent here, because QVariant would turn a list of several texts
    // into an empty string.
    if (!value.isValid() || value.typeId() == QMetaType::QStringList)
        return std::nullopt;
    return value.toString();
}

std::optional<QStringList> SettingsPreferenceStore::getStringList(const QString& key) const {
    const QVariant value = _settings->value(settingsKey(key));
    if (!value.isValid())
        return std::nullopt;
    // An ini file cannot tell a one-element list from a text; both read as a list.
    return value.toStringList();
}

bool SettingsPreferenceStore::setString(const QString& key, const QString& value) {
    _settings->setValue(settingsKey(key), value);
    return sync();
}

bool SettingsPreferenceStore::setStringList(const QString& key, const QStringList& value) {
    _settings->setValue(settingsKey(key), value);
    return sync();
}

bool SettingsPreferenceStore::remove(const QString& key) {
    _settings->remove(settingsKey(key));
    return sync();
}

bool SettingsPreferenceStore::contains(const QString& key) const {
    return _settings->contains(settingsKey(key));
}

// QSettings remembers the first error it met, so false can also stem from an earlier operation.
bool SettingsPreferenceStore::sync() {
    _settings->sync();
    return _settings->status() == QSettings::NoError;
}

// Reports access and parse errors before plain lack of write permission, since they say more about
// the cause. The registration step withholds the store when this text is not empty.
QString SettingsPreferenceStore::problem() const {
    if (_settings->status() == QSettings::AccessError)
        return QStringLiteral("cannot access %1").arg(_settings->fileName());
    if (_settings->status() == QSettings::FormatError)
        return QStringLiteral("cannot parse %1").arg(_settings->fileName());
    if (!_settings->isWritable())
        return QStringLiteral("%1 is not writable").arg(_settings->fileName());
    return {};
}
