#include "data_protector.h"

#include "platform/known_folders.h"
#include "secure_storage.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
#include "dpapi_data_protector_win.h"
#else
#include "sodium_data_protector.h"
#endif

std::unique_ptr<DataProtector> createPlatformDataProtector(const KnownFolders& folders) {
#ifdef Q_OS_WIN
    // The system keeps the key with the user's account; no folder is needed.
    Q_UNUSED(folders);
    return std::make_unique<DpapiDataProtector>();
#else
    const QString folder = folders.applicationSupport();
    // A relative key path would follow the working directory and silently
    // produce a different key from one start to the next.
    if (folder.isEmpty())
        throw SecureStorageError("no application-support folder for the protected-storage key");
    return std::make_unique<SodiumDataProtector>(folder + QStringLiteral("/secure-storage.key"));
#endif
}
