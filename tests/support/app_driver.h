#pragma once

// Driving the whole application the way an operator does, for the
// end-to-end test and the pipeline benchmark.

#include "app.h"
#include "app_shell.h"
#include "features/auth/login_screen.h"
#include "features/live/live_screen.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QTest>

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
