#pragma once

#include <QString>

#include <functional>
#include <optional>

class PreferenceStore;
class SecureStorage;

// The account the login screen remembers on this machine: the flag and the
// user name in the plain preference store, the password sealed in protected
// storage. Older versions kept the password in clear; it is sealed on first
// read. Storage failures are logged and otherwise ignored: remembering is a
// convenience and never stops a sign-in.
class RememberedAccount {
public:
    struct Saved {
        QString username;
        QString password;
    };

    // `preferences` may be null; `storage` opens protected storage and may
    // throw SecureStorageError.
    RememberedAccount(PreferenceStore* preferences, std::function<SecureStorage&()> storage);

    static constexpr const char* rememberKey = "login_remember";
    static constexpr const char* usernameKey = "login_username";
    static constexpr const char* passwordName = "login_password";

    // Remember the pair, or forget whatever was remembered.
    void save(bool remember, const QString& username, const QString& password);
    // None unless the account is remembered. A password that could not be
    // read is empty.
    std::optional<Saved> load();

private:
    PreferenceStore* _preferences;
    std::function<SecureStorage&()> _storage;
};
