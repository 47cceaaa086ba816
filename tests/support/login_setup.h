/*
 * LoginSetup wires an AppContainer to a temporary folder and to test doubles for the browser,
 * links, location and window, while the API client and its encrypted storage are the real classes.
 * The constructor fills the services and overrides first, builds the container, then runs the
 * event loop until the auth state stops loading. Tests then build screens from context() and steer
 * them through the doubles.
 */
#pragma once

// A fresh installation talking to kalvor-vodsim, for the login screen's
// suites: its own preference file and key, no system browser, sign-on links
// sent by hand.

#include "core/api/api_client.h"
#include "core/providers/app_container.h"
#include "core/providers/auth_notifier.h"
#include "core/storage/data_protector.h"
#include "core/storage/dpapi_secure_storage.h"
#include "fake_location_service.h"
#include "fake_window_manager.h"
#include "no_browser.h"
#include "platform/window_routines.h"
#include "screen_context.h"
#include "temp_folders.h"

#include <QDialog>
#include <QTemporaryDir>
#include <QTest>

class ManualLinks final : public DeepLinks {
public:
    std::optional<QUrl> initial;
    // Read at each call, so a value set after LoginSetup is built still counts for later calls.
    std::optional<QUrl> initialLink() const override { return initial; }
    void send(const QUrl& link) { Q_EMIT linkReceived(link); }
};

// Answers the location question with "Bỏ qua" (reject) or "Cho phép".
inline void answerConsent(QWidget* screen, bool allow) {
    // The dialog may open on a later turn of the event loop. On a timeout the macro returns from
    // this helper only, and the calling test carries on with the failure recorded.
    QTRY_VERIFY(screen->findChild<QDialog*>() && screen->findChild<QDialog*>()->isVisible());
    QDialog* dialog = screen->findChild<QDialog*>();
    allow ? dialog->accept() : dialog->reject();
}

struct LoginSetup {
    // Declared first because `folders` and `preferences` take their paths from it; it is also
    // destroyed last, which removes the folder after its users are gone.
    QTemporaryDir dir;
    TempFolders folders{dir.path()};
    std::shared_ptr<SettingsPreferenceStore> preferences =
        std::make_shared<SettingsPreferenceStore>(dir.path() + QStringLiteral("/prefs.ini"));
    std::shared_ptr<ManualLinks> links = std::make_shared<ManualLinks>();
    std::shared_ptr<NoBrowser> browser = std::make_shared<NoBrowser>();
    FakeLocationService location;
    FakeWindowManager window;
    WindowRoutines routines{window};
    // Declared last so that it is destroyed first: the overrides hand it pointers to `location`
    // and `preferences`.
    std::unique_ptr<AppContainer> container;

    explicit LoginSetup(const QString& baseUrl) {
        PlatformServices services;
        services.preferences = preferences;
        services.urlLauncher = browser;
        services.knownFolders = std::make_shared<TempFolders>(dir.path());
        services.deepLinks = links;
        AppContainer::Overrides overrides;
        overrides.location = [this](AppContainer&) { return &location; };
        overrides.api = [this, baseUrl](AppContainer& c) {
            ApiClient::Dependencies deps;
            deps.preferences = preferences.get();
            deps.location = c.locationService();
            deps.baseUrl = baseUrl;
            // Captures `this` and refers to `preferences` and `folders`, so the storage it makes
            // must not outlive this struct.
            deps.secureStorage = [this]() -> std::unique_ptr<SecureStorage> {
                return std::make_unique<DpapiSecureStorage>(*preferences,
                                                            createPlatformDataProtector(folders));
            };
            return new ApiClient(std::move(deps));
        };
        container = std::make_unique<AppContainer>(services, overrides);
        // Settle the (empty) restore before the screens are built.
        QTRY_VERIFY(!container->authProvider()->state().isLoading);
    }

    SecureStorage& storage() { return container->apiClientProvider()->secureStorage(); }
    ScreenContext context() { return ScreenContext{*container, routines}; }
    bool signedIn() { return container->authProvider()->state().isAuthenticated; }
};
