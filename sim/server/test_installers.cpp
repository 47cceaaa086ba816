#include "test_installers.h"

#include <filesystem>

namespace vodsim {

namespace {

// Started by the updater on a test machine, it only leaves a trace behind.
const char* const script = R"sh(#!/bin/sh
# Kalvor test installer: leaves a marker so a test can see it was started.
# The marker appears whole: a watcher may read it the moment it exists.
marker="${KALVOR_INSTALLER_MARKER:-${TMPDIR:-/tmp}/kalvor-test-installer-ran}"
printf '%s\n' "$0" > "$marker.$$" && mv -f "$marker.$$" "$marker"
)sh";

// Every installer can run, so a test that finds no marker knows the updater
// refused to start it rather than failed to.
void makeExecutable(const std::string& path) {
    using std::filesystem::perms;
    std::filesystem::permissions(path, perms::owner_all | perms::group_read | perms::group_exec |
                                           perms::others_read | perms::others_exec);
}

} // namespace

InstallerFiles writeTestInstallers(const std::string& dir, const signing::KeyPair& key) {
    std::filesystem::create_directories(dir);
    const std::string genuine = script;
    const std::string genuineSignature = signing::sign(key, genuine);
    // The changed byte sits in the comment: the tampered installer still runs
    // like the genuine one, only its signature tells them apart.
    std::string tampered = genuine;
    tampered[tampered.find("Kalvor")] = 'k';

    struct File {
        const char* name;
        const std::string& bytes;
        bool installer;
    };
    const File layout[] = {
        {"kalvor-setup.exe", genuine, true},
        {"kalvor-setup.exe.sig", genuineSignature, false},
        {"kalvor-setup-unsigned.exe", genuine, true},
        {"kalvor-setup-tampered.exe", tampered, true},
        {"kalvor-setup-tampered.exe.sig", genuineSignature, false},
    };
    InstallerFiles files;
    for (const File& file : layout) {
        const std::string path = dir + "/" + file.name;
        signing::writeFile(path, file.bytes);
        if (file.installer)
            makeExecutable(path);
        files.emplace(file.name, path);
    }
    return files;
}

} // namespace vodsim
