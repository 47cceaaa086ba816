// kalvor-sign-installer run as a release script runs it.

#include "sim_process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>

namespace {

// exitCode stays -1 when the tool did not end by a normal exit, for example after a signal, so it
// matches no expected code.
struct ToolRun {
    int exitCode = -1;
    std::string out;
};

// Test folders have plain names, so the arguments need no shell quoting.
ToolRun run(const std::string& args) {
    const std::string command = KALVOR_BIN_DIR "/kalvor-sign-installer " + args + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ToolRun result;
    char buffer[256];
    // Reads to the end of the output before pclose, so the tool cannot block on a full pipe.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        result.out.append(buffer, n);
    const int status = pclose(pipe);
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}

TEST(SignInstallerTool, SignaturesVerifyUntilTheInstallerChanges) {
    const std::string dir = makeTempDir("sign-installer");
    const std::string secret = dir + "/secret.txt", installer = dir + "/setup.exe";

    const ToolRun keygen = run("keygen " + secret);
    ASSERT_EQ(keygen.exitCode, 0);
    const std::string publicKey = keygen.out.substr(0, keygen.out.find('\n'));
    EXPECT_EQ(publicKey.size(), 64u);
    using std::filesystem::perms;
    // The mask perms::all is 0777, so the file must have exactly mode 0600: nobody but the owner
    // may read the secret key.
    EXPECT_EQ(std::filesystem::status(secret).permissions() & perms::all,
              perms::owner_read | perms::owner_write);
    // Were the key replaced, the signature below would not match the printed public key.
    EXPECT_EQ(run("keygen " + secret).exitCode, 1) << "an existing key is never replaced";

    std::ofstream(installer, std::ios::binary) << "installer bytes";
    ASSERT_EQ(run("sign " + secret + " " + installer).exitCode, 0);
    EXPECT_EQ(std::filesystem::file_size(installer + ".sig"), 64u);
    EXPECT_EQ(run("verify " + publicKey + " " + installer).exitCode, 0);

    // One letter changes and the length stays at 15 bytes, so only a check of the content can
    // notice. The temporary stream closes at the end of the statement, before the tool reads the
    // file.
    std::ofstream(installer, std::ios::binary) << "installer bytez";
    EXPECT_EQ(run("verify " + publicKey + " " + installer).exitCode, 1);
    std::filesystem::remove_all(dir);
}

} // namespace
