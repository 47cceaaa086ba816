// kalvor-sign-installer: makes installer signing keys, signs installers and
// checks a signature the way the application's updater does.

#include "installer_signing.h"

#include <iostream>
#include <stdexcept>

namespace {

// Exit code 2 marks a wrong command line; operations that fail return 1.
int usage() {
    std::cerr << "usage: kalvor-sign-installer keygen SECRET_FILE        (prints the public key)\n"
                 "       kalvor-sign-installer sign SECRET_FILE INSTALLER   (writes INSTALLER.sig)\n"
                 "       kalvor-sign-installer verify PUBLIC_KEY_HEX INSTALLER\n";
    return 2;
}

int verify(const std::string& publicKeyHex, const std::string& installer) {
    const auto key = signing::publicKeyFromHex(publicKeyHex);
    if (!key) {
        std::cerr << "kalvor-sign-installer: the public key must be 64 hex characters\n";
        return 1;
    }
    // Either read may throw, for instance when the .sig file is missing; main catches it and
    // returns 1. Exit code 0 therefore means that the signature matched.
    if (!signing::verify(*key, signing::readFile(installer),
                         signing::readFile(signing::signaturePath(installer)))) {
        std::cerr << "kalvor-sign-installer: " << installer << ": the signature does not match\n";
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Must come before any key work. Only a negative result is a failure: sodium_init returns 1
    // when the library is already running.
    if (sodium_init() < 0) {
        std::cerr << "kalvor-sign-installer: libsodium failed to start\n";
        return 1;
    }
    const std::string command = argc > 1 ? argv[1] : "";
    try {
        if (command == "keygen" && argc == 3) {
            // The public key is printed only after the secret file is complete. It goes alone to
            // standard output, so a script can capture it.
            std::cout << signing::toHex(signing::createKeyFile(argv[2]).publicKey) << '\n';
            return 0;
        }
        if (command == "sign" && argc == 4) {
            const std::string installer = argv[3];
            const signing::KeyPair key = signing::readKeyFile(argv[2]);
            // The arguments are evaluated before writeFile opens its target, so an unreadable
            // installer leaves an existing .sig untouched.
            signing::writeFile(signing::signaturePath(installer),
                               signing::sign(key, signing::readFile(installer)));
            return 0;
        }
        if (command == "verify" && argc == 4)
            return verify(argv[2], argv[3]);
    } catch (const std::runtime_error& e) {
        std::cerr << "kalvor-sign-installer: " << e.what() << '\n';
        return 1;
    }
    // Reached for an unknown command as well as for a known one with the wrong number of
    // arguments.
    return usage();
}
