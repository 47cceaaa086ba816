#pragma once

// Driving the whole application the way an operator does, for the
// end-to-end test and the pipeline benchmark.

#include "app.h"
#include "app_shell.h"
#include "fake_location_service.h"
#include "features/auth/login_screen.h"
#include "features/live/live_screen.h"
#include "no_browser.h"
#include "platform/preference_store.h"
#include "temp_folders.h"
#include "ui/theme/app_theme.h"

#include <QAbstractButton>
#include <QDir>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The whole application as `main` builds it, in a home folder of its own,
// talking to the server at `serverUrl`. No browser; a location service that
// answers at once.
struct ScratchApp {
    QTemporaryDir home;
    std::shared_ptr<TempFolders> folders = std::make_shared<TempFolders>(home.path());
    FakeLocationService location;
    std::unique_ptr<AppShell> shell;

    void start(const QString& serverUrl) {
        qputenv("KALVOR_SERVER_URL", serverUrl.toUtf8());
        QDir().mkpath(folders->downloads());
        PlatformServices services;
        services.knownFolders = folders;
        services.preferences =
            std::make_shared<SettingsPreferenceStore>(home.filePath(QStringLiteral("prefs.ini")));
        services.urlLauncher = std::make_shared<NoBrowser>();
        AppContainer::Overrides overrides;
        overrides.location = [this](AppContainer&) { return &location; };
        AppTheme::apply();
        shell = std::make_unique<AppShell>(std::move(services), overrides);
    }
};

template <typename Screen> Screen* shownScreen(AppShell& shell) {
    return qobject_cast<Screen*>(shell.root()->currentScreen());
}

// Types the credentials into the login screen and presses "Đăng nhập"; true
// once the live screen is up.
inline bool signInThroughLoginScreen(AppShell& shell, const QString& user, const QString& password) {
    if (!QTest::qWaitFor([&] { return shownScreen<LoginScreen>(shell) != nullptr; }, 15000))
        return false;
    LoginScreen* login = shownScreen<LoginScreen>(shell);
    auto* userField = login->findChild<QLineEdit*>(QStringLiteral("usernameField"));
    auto* passwordField = login->findChild<QLineEdit*>(QStringLiteral("passwordField"));
    auto* button = login->findChild<QAbstractButton*>(QStringLiteral("loginButton"));
    if (!userField || !passwordField || !button)
        return false;
    QTest::keyClicks(userField, user);
    QTest::keyClicks(passwordField, password);
    QTest::mouseClick(button, Qt::LeftButton);
    return QTest::qWaitFor([&] { return shownScreen<LiveScreen>(shell) != nullptr; }, 15000);
}
