// The application shell as main builds it: the window, its manager, the
// routines, the container and the root, and their teardown.

#include "app.h"
#include "app_shell.h"
#include "controlled_auth.h"
#include "core/api/api_client.h"
#include "features/auth/login_screen.h"
#include "features/live/live_screen.h"
#include "live_window.h"
#include "login_setup.h"

#include <QAbstractButton>
#include <QRegularExpression>
#include <QTest>

namespace {

AppContainer::Overrides offlineSession(ControlledAuth*& auth) {
    AppContainer::Overrides o;
    o.api = [](AppContainer&) {
        return new ApiClient(
            ApiClient::Dependencies{nullptr, {}, nullptr, QStringLiteral("http://127.0.0.1:9")});
    };
    o.auth = [&auth](AppContainer& c) {
        auth = new ControlledAuth(*c.apiClientProvider(), nullptr);
        return auth;
    };
    return o;
}

} // namespace

class TestAppShell : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // "Đóng" on the login screen, then the end of main: the login screen
    // unregisters from a window manager that must still be there.
    void closingFromTheLoginScreenTearsDownInOrder() {
        QTest::failOnWarning(QRegularExpression(QStringLiteral("still listen")));
        ControlledAuth* auth = nullptr;
        auto shell = std::make_unique<AppShell>(PlatformServices{}, offlineSession(auth));
        QTRY_VERIFY(shell->window().isVisible());
        auth->signOut();
        auto* login = qobject_cast<LoginScreen*>(shell->root()->currentScreen());
        QVERIFY(login);
        // Let the start-up show step finish its pause before the shell goes.
        QTest::qWait(2 * 200 + 50);

        auto* close = login->findChild<QAbstractButton*>(QStringLiteral("closeButton"));
        QVERIFY(close);
        close->click();
        QTRY_VERIFY(!shell->window().isVisible());
        shell.reset();
    }

    // A later start without a link asks the running instance's window to
    // come to the front: a minimised one is shown again.
    void aLaterStartBringsTheWindowBack() {
        ControlledAuth* auth = nullptr;
        auto links = std::make_shared<ManualLinks>();
        PlatformServices services;
        services.deepLinks = links;
        AppShell shell(services, offlineSession(auth));
        QTRY_VERIFY(shell.window().isVisible());
        QTest::qWait(2 * 200 + 50);
        shell.window().showMinimized();
        QTRY_VERIFY(shell.window().isMinimized());
        Q_EMIT links->activationRequested();
        QTRY_VERIFY(!shell.window().isMinimized() && shell.window().isVisible());
    }

    // "Đóng" on a further live window closes that window only; one still
    // open when the application ends goes before what its screen reads.
    void furtherWindowsCloseOnTheirOwnAndGoWithTheShell() {
        QTest::failOnWarning(QRegularExpression(QStringLiteral("still listen")));
        ControlledAuth* auth = nullptr;
        auto shell = std::make_unique<AppShell>(PlatformServices{}, offlineSession(auth));
        auth->signIn();
        QTRY_VERIFY(qobject_cast<LiveScreen*>(shell->root()->currentScreen()));
        LiveWindow* first = shell->root()->openLiveWindow();
        QTRY_VERIFY(first->isVisible());
        QVERIFY(first->liveScreen() != shell->root()->currentScreen());
        QTest::qWait(2 * 200 + 50); // the show step's pause
        first->findChild<QAbstractButton*>(QStringLiteral("closeButton"))->click();
        QTRY_VERIFY(shell->root()->liveWindows().isEmpty());
        QVERIFY(shell->window().isVisible());

        LiveWindow* second = shell->root()->openLiveWindow();
        QTRY_VERIFY(second->isVisible());
        shell.reset();
    }
};

QTEST_MAIN(TestAppShell)
#include "tst_app_shell.moc"
