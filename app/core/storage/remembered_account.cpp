/*
 * Saves, forgets and reloads the login pair across two stores: the flag and user name in
 * preferences, the password in protected storage. Each storage step runs inside `ignoringFailure`,
 * so one that throws does not keep the next from running. Both `save` and `load` end by removing
 * the password entry from preferences, where only a clear copy would be.
 */
#include "remembered_account.h"

#include "platform/preference_store.h"
#include "secure_storage.h"

#include <QDebug>

namespace {

const QString rememberEntry = QLatin1String(RememberedAccount::rememberKey);
const QString usernameEntry = QLatin1String(RememberedAccount::usernameKey);
// Names the entry in both stores. DpapiSecureStorage puts its own prefix before the name, so
// removing the clear entry leaves the sealed one alone.
const QString passwordEntry = QLatin1String(RememberedAccount::passwordName);

// Stops std::exception only. What `fn` did before the throw stays done.
template <typename Fn> void ignoringFailure(const char* what, Fn fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        qDebug() << "[Login]" << what << "failed:" << e.what();
    }
}

} // namespace

RememberedAccount::RememberedAccount(PreferenceStore* preferences, std::function<SecureStorage&()> storage)
    : _preferences(preferences)
    , _storage(std::move(storage)) {}

void RememberedAccount::save(bool remember, const QString& username, const QString& password) {
    if (!_preferences)
        return;
    if (remember) {
        ignoringFailure("remembering the user name", [&] {
            _preferences->setString(rememberEntry, QStringLiteral("true"));
            _preferences->setString(usernameEntry, username);
        });
        // `_storage()` is called inside the guarded step because opening the storage may itself
        // throw.
        ignoringFailure("sealing the remembered password",
                        [&] { _storage().write(passwordEntry, password); });
    } else {
        ignoringFailure("forgetting the user name", [&] {
            _preferences->remove(rememberEntry);
            _preferences->remove(usernameEntry);
        });
        ignoringFailure("forgetting the remembered password", [&] { _storage().remove(passwordEntry); });
    }
    // A copy in clear never outlives a save, whatever happened above.
    ignoringFailure("removing the password in clear", [&] { _preferences->remove(passwordEntry); });
}

std::optional<RememberedAccount::Saved> RememberedAccount::load() {
    if (!_preferences)
        return std::nullopt;
    std::optional<Saved> saved;
    ignoringFailure("reading the remembered account", [&] {
        if (_preferences->getString(rememberEntry) != QStringLiteral("true"))
            return;
        // Filled in before the password is read, so a failure further down still returns the user
        // name with an empty password.
        saved = Saved{_preferences->getString(usernameEntry).value_or(QString()), QString()};
        ignoringFailure("reading the remembered password", [&] {
            if (auto sealed = _storage().read(passwordEntry))
                saved->password = *sealed;
        });
        // Reached when the sealed password is missing, empty or unreadable. The clear copy is
        // taken into `saved` before sealing is tried, so a failed write does not lose it for this
        // run.
        if (saved->password.isEmpty()) {
            if (auto legacy = _preferences->getString(passwordEntry)) {
                saved->password = *legacy;
                ignoringFailure("sealing the password of an older version",
                                [&] { _storage().write(passwordEntry, *legacy); });
            }
        }
        // Sealed or not, the clear copy goes: a password that could not be
        // sealed is only in the field, for this run.
        _preferences->remove(passwordEntry);
    });
    return saved;
}
