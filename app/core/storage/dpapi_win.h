#pragma once

// The Windows data-protection API on plain bytes, without Qt, so that it can
// be built and tested on its own.

#include <optional>
#include <string>
#include <string_view>

namespace dpapi {

// A blob that only the same user account can open again.
std::optional<std::string> protect(std::string_view plain);
// The bytes sealed in `blob`; none when the blob was altered or is another
// account's.
std::optional<std::string> unprotect(std::string_view blob);

} // namespace dpapi
