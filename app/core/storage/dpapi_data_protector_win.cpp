/*
 * Adapts the Qt byte arrays of DataProtector to the plain strings of the dpapi functions, passing
 * a missing result on as none.
 */
#include "dpapi_data_protector_win.h"

#include "dpapi_win.h"

namespace {

// Copies nothing: the view is valid only while `bytes` lives and stays unchanged.
std::string_view view(const QByteArray& bytes) {
    return {bytes.constData(), static_cast<size_t>(bytes.size())};
}

std::optional<QByteArray> toBytes(const std::optional<std::string>& bytes) {
    if (!bytes)
        return std::nullopt;
    return QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size()));
}

} // namespace

std::optional<QByteArray> DpapiDataProtector::protect(const QByteArray& plain) {
    return toBytes(dpapi::protect(view(plain)));
}

std::optional<QByteArray> DpapiDataProtector::unprotect(const QByteArray& blob) {
    return toBytes(dpapi::unprotect(view(blob)));
}
