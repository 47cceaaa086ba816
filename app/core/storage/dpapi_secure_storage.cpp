#include "dpapi_secure_storage.h"

#include "platform/preference_store.h"

#include <QStringDecoder>

namespace {

QString entryKey(const QString& name) {
    return QLatin1String(DpapiSecureStorage::keyPrefix) + name;
}

} // namespace

DpapiSecureStorage::DpapiSecureStorage(PreferenceStore& preferences, std::unique_ptr<DataProtector> protector)
    : _preferences(preferences)
    , _protector(std::move(protector)) {}

std::optional<QString> DpapiSecureStorage::read(const QString& name) {
    const std::optional<QString> stored = _preferences.getString(entryKey(name));
    if (!stored || stored->isEmpty())
        return std::nullopt;
    try {
        return _decrypt(*stored);
    } catch (const SecureStorageError&) {
        // The entry stays: it may open again once the right key is back (a
        // restored profile), and removing it here would lose it for good.
        return std::nullopt;
    }
}

void DpapiSecureStorage::write(const QString& name, const QString& value) {
    // Sealed before anything is touched, so a failure leaves the old value.
    const QString sealed = _encrypt(value);
    if (!_preferences.setString(entryKey(name), sealed))
        throw SecureStorageError("the protected value could not be saved");
}

void DpapiSecureStorage::remove(const QString& name) {
    _preferences.remove(entryKey(name));
}

QString DpapiSecureStorage::_encrypt(const QString& text) {
    const std::optional<QByteArray> blob = _protector->protect(text.toUtf8());
    if (!blob)
        throw SecureStorageError("CryptProtectData failed");
    return QString::fromLatin1(blob->toBase64());
}

QString DpapiSecureStorage::_decrypt(const QString& base64) {
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw SecureStorageError("the protected value is not Base64");
    const std::optional<QByteArray> plain = _protector->unprotect(*decoded);
    if (!plain)
        throw SecureStorageError("CryptUnprotectData failed");
    // Stateless: a sequence cut off at the end counts as an error rather than
    // being held back for more input. ConvertInitialBom keeps a leading U+FEFF
    // that was part of the value.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(*plain);
    if (decoder.hasError())
        throw SecureStorageError("the protected value is not UTF-8");
    return text;
}
