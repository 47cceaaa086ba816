#pragma once

#include <string>

namespace vodsim {

std::string escapeHtml(const std::string& text);
// Percent-encodes everything but the unreserved URL characters (UTF-8 bytes too).
std::string encodeQueryValue(const std::string& text);

} // namespace vodsim
