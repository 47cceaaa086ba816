#include "dpapi_win.h"

#include <windows.h>

#include <wincrypt.h>

namespace dpapi {

namespace {

// The label stored inside every blob; it is not secret and nothing checks it.
constexpr const wchar_t* blobDescription = L"VOD-OSKAV";

// Frees memory that the data-protection API allocated, on every path out.
// Memory that held a secret is wiped first, so it does not linger in the heap.
class LocalMemory {
public:
    explicit LocalMemory(void* memory, DWORD wipeSize = 0)
        : _memory(memory)
        , _wipeSize(wipeSize) {}
    ~LocalMemory() {
        if (!_memory)
            return;
        if (_wipeSize)
            SecureZeroMemory(_memory, _wipeSize);
        LocalFree(_memory);
    }
    LocalMemory(const LocalMemory&) = delete;
    LocalMemory& operator=(const LocalMemory&) = delete;

private:
    void* _memory;
    DWORD _wipeSize;
};

bool toBlob(std::string_view bytes, DATA_BLOB& blob) {
    if (bytes.size() > MAXDWORD)
        return false;
    blob.cbData = static_cast<DWORD>(bytes.size());
    blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
    return true;
}

} // namespace

std::optional<std::string> protect(std::string_view plain) {
    DATA_BLOB in{};
    if (!toBlob(plain, in))
        return std::nullopt;
    DATA_BLOB out{};
    if (!CryptProtectData(&in, blobDescription, nullptr, nullptr, nullptr, 0, &out))
        return std::nullopt;
    LocalMemory sealed(out.pbData);
    return std::string(reinterpret_cast<const char*>(out.pbData), out.cbData);
}

std::optional<std::string> unprotect(std::string_view blob) {
    DATA_BLOB in{};
    if (!toBlob(blob, in))
        return std::nullopt;
    DATA_BLOB out{};
    LPWSTR description = nullptr;
    const BOOL opened = CryptUnprotectData(&in, &description, nullptr, nullptr, nullptr, 0, &out);
    LocalMemory descriptionMemory(description);
    if (!opened)
        return std::nullopt;
    LocalMemory plain(out.pbData, out.cbData);
    return std::string(reinterpret_cast<const char*>(out.pbData), out.cbData);
}

} // namespace dpapi
