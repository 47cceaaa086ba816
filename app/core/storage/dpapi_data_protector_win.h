#pragma once

#include "data_protector.h"

// The Windows data-protection API: blobs open only for the same user account.
class DpapiDataProtector final : public DataProtector {
public:
    std::optional<QByteArray> protect(const QByteArray& plain) override;
    std::optional<QByteArray> unprotect(const QByteArray& blob) override;
};
