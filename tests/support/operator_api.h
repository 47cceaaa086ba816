#pragma once

// An API client signed in as the demo seed's operator on a kalvor-vodsim,
// with a preference file and key of its own.

#include "core/api/api_client.h"
#include "core/storage/data_protector.h"
#include "core/storage/dpapi_secure_storage.h"
#include "core/video/vid_relay.h"
#include "features/camera/camera_context.h"
#include "platform/preference_store.h"
#include "temp_folders.h"

#include <QCoroTask>
#include <QTemporaryDir>

#include <memory>

struct OperatorApi {
    QTemporaryDir dir;
    TempFolders folders{dir.path()};
    SettingsPreferenceStore preferences{dir.path() + QStringLiteral("/prefs.ini")};
    std::unique_ptr<ApiClient> api;

    // True when the sign-in went through.
    bool signIn(const QString& baseUrl) {
        ApiClient::Dependencies deps;
        deps.preferences = &preferences;
        deps.baseUrl = baseUrl;
        deps.secureStorage = [this]() -> std::unique_ptr<SecureStorage> {
            return std::make_unique<DpapiSecureStorage>(preferences, createPlatformDataProtector(folders));
        };
        api = std::make_unique<ApiClient>(std::move(deps));
        return QCoro::waitFor(api->login(QStringLiteral("operator"), QStringLiteral("Kalvor@2026"),
                                         std::nullopt, std::nullopt))
            .success;
    }

    // Cells and players over the real bridge, with this client's connections
    // and event reports.
    CameraContext cameraContext() const {
        CameraContext c;
        c.bridge = [](QString* error) -> VidRelayApi* { return VidRelay::instance(error); };
        ApiClient* client = api.get();
        c.report = [client](LogReport r) { client->reportLog(std::move(r)); };
        c.fetchConnection = [client](qint64 id) { return client->getSdkConnection(id); };
        return c;
    }
};
