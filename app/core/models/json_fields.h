#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringView>

#include <limits>
#include <optional>
#include <utility>

namespace JsonFields {

// The integer a JSON number stands for, when it is whole and fits in `Int`.
// 1.5, "1" and 2^40 for an int are all refused rather than truncated, so a
// server sending a different shape is noticed instead of silently misread.
template <typename Int> std::optional<Int> integral(const QJsonValue& value) {
    if (!value.isDouble())
        return std::nullopt;
    // toInteger() falls back to its argument when the number is fractional or
    // out of qint64's range; two different fallbacks tell that case apart
    // from a genuine value without going through a lossy double.
    const qint64 number = value.toInteger(0);
    if (number != value.toInteger(1))
        return std::nullopt;
    if (number < qint64(std::numeric_limits<Int>::min()) || number > qint64(std::numeric_limits<Int>::max()))
        return std::nullopt;
    return Int(number);
}

template <typename T> std::optional<T> as(const QJsonValue& value);

template <> inline std::optional<QString> as<QString>(const QJsonValue& value) {
    return value.isString() ? std::optional(value.toString()) : std::nullopt;
}

template <> inline std::optional<bool> as<bool>(const QJsonValue& value) {
    return value.isBool() ? std::optional(value.toBool()) : std::nullopt;
}

template <> inline std::optional<int> as<int>(const QJsonValue& value) {
    return integral<int>(value);
}

template <> inline std::optional<qint64> as<qint64>(const QJsonValue& value) {
    return integral<qint64>(value);
}

// Reads typed keys of one object into a record whose members already hold
// their defaults. An absent or null key leaves the member as it is; a key of
// another JSON type, or a missing required one, spoils the whole record, which
// ok() then reports. Reading carries on after a failure so callers can read
// every field unconditionally and check once at the end.
class Reader {
public:
    explicit Reader(QJsonObject object)
        : _object(std::move(object)) {}

    template <typename T> void field(QStringView key, T& out) {
        if (std::optional<T> value = take<T>(key))
            out = std::move(*value);
    }

    // For members that are themselves "a value or none", where null means none.
    template <typename T> void field(QStringView key, std::optional<T>& out) {
        if (std::optional<T> value = take<T>(key))
            out = std::move(value);
    }

    template <typename T> void requiredField(QStringView key, T& out) {
        if (isAbsent(_object.value(key)))
            _ok = false;
        else
            field(key, out);
    }

    bool ok() const { return _ok; }

private:
    static bool isAbsent(const QJsonValue& value) { return value.isUndefined() || value.isNull(); }

    template <typename T> std::optional<T> take(QStringView key) {
        const QJsonValue value = _object.value(key);
        if (isAbsent(value))
            return std::nullopt;
        std::optional<T> parsed = as<T>(value);
        if (!parsed)
            _ok = false;
        return parsed;
    }

    QJsonObject _object;
    bool _ok = true;
};

} // namespace JsonFields
