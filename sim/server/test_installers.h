#pragma once

// The installers offered to the application's updater: one signed, one
// without a signature and one whose bytes no longer match its signature.

#include "installer_signing.h"

#include <map>
#include <string>

namespace vodsim {

// File name → path, for every file a client may fetch under /installers/.
using InstallerFiles = std::map<std::string, std::string>;

// Writes the installers and their signatures into `dir`; throws
// std::runtime_error (or std::filesystem::filesystem_error).
InstallerFiles writeTestInstallers(const std::string& dir, const signing::KeyPair& key);

} // namespace vodsim
