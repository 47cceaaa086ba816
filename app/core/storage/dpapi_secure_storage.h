#pragma once

#include "data_protector.h"
#include "secure_storage.h"

#include <memory>

class PreferenceStore;

// Protected values as entries of the plain preference store: key
// "dpapi_secure:" + name, value the sealed blob in Base64. Nothing in clear.
class DpapiSecureStorage final : public SecureStorage {
public:
    static constexpr const char* keyPrefix = "dpapi_secure:";

    DpapiSecureStorage(PreferenceStore& preferences, std::unique_ptr<DataProtector> protector);

    std::optional<QString> read(const QString& name) override;
    void write(const QString& name, const QString& value) override;
    void remove(const QString& name) override;

private:
    // Throw SecureStorageError on failure.
    QString _encrypt(const QString& text);
    QString _decrypt(const QString& base64);

    PreferenceStore& _preferences;
    std::unique_ptr<DataProtector> _protector;
};
