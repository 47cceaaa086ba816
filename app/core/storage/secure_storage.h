#pragma once

#include <QString>

#include <optional>
#include <stdexcept>

// Raised when protected storage cannot be opened or a value cannot be sealed.
class SecureStorageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Small secret texts kept sealed to the current user.
class SecureStorage {
public:
    virtual ~SecureStorage() = default;
    // None when absent, empty, or unreadable (altered, foreign, not Base64, not UTF-8).
    virtual std::optional<QString> read(const QString& name) = 0;
    // Throws SecureStorageError when the value cannot be sealed; the old value then stays.
    virtual void write(const QString& name, const QString& value) = 0;
    // Removing an absent name is not an error.
    virtual void remove(const QString& name) = 0;
};
