/*
 * Checks which screen the app shows as the session state changes. Each test builds its own
 * Harness, moves the state through `auth` and looks at the current screen. Most screen checks
 * follow without running the event loop, so the switch has to happen within the state change
 * itself; only the deletion of an old screen is waited for.
 */
#include "app.h"
#include "controlled_auth.h"
#include "core/api/api_client.h"
#include "core/providers/app_container.h"
#include "fake_window_manager.h"
#include "features/auth/login_screen.h"
#include "features/live/live_screen.h"
#include "platform/window_routines.h"

#include <QPointer>
#include <QTest>

namespace {

// Member order matters: `auth` and `api` must be initialised before the container whose factory
// uses them, and `app` comes last so that it goes first.
struct Harness {
    FakeWindowManager window;
    WindowRoutines routines{window};
    ControlledAuth* auth = nullptr;
    ApiClient api{ApiClient::Dependencies{nullptr, {}, nullptr, QStringLiteral("http://server")}};
    AppContainer container{PlatformServices{}, overrides()};

    AppContainer::Overrides overrides() {
        AppContainer::Overrides o;
        o.auth = [this](AppContainer&) {
            auth = new ControlledAuth(api, nullptr);
            return auth;
        };
        return o;
    }
    // The tests use `auth` right after construction, so building the app has to be what makes the
    // container run the factory.
    KalvorApp app{ScreenContext{container, routines}};
};

// False for a null screen as well, since qobject_cast passes null through.
template <typename Screen> bool shows(const Harness& h) {
    return qobject_cast<Screen*>(h.app.currentScreen()) != nullptr;
}

} // namespace

class TestAppRouting : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void coldStartShowsLoadingThenLogin() {
        Harness h;
        QVERIFY(shows<AppLoadingScreen>(h));
        h.auth->signOut();
        QVERIFY(shows<LoginScreen>(h));
    }

    void storedSessionGoesStraightToLive() {
        Harness h;
        QVERIFY(shows<AppLoadingScreen>(h));
        h.auth->signIn();
        QVERIFY(shows<LiveScreen>(h));
    }

    void signInAttemptShowsLoadingThenFreshLoginOrLive() {
        Harness h;
        h.auth->signOut();
        // QPointer turns null when the widget is deleted, which a plain pointer could not show.
        QPointer<QWidget> firstLogin = h.app.currentScreen();

        h.auth->set(h.auth->state().copyWith(true));
        QVERIFY(shows<AppLoadingScreen>(h));
        QTRY_VERIFY(firstLogin.isNull()); // the old screen is gone, not hidden

        // A failed attempt ends loading with a message and without a session, which leads back to
        // login, not to live.
        h.auth->set(h.auth->state().copyWith(false, QStringLiteral("Đăng nhập thất bại")));
        QVERIFY(shows<LoginScreen>(h));

        h.auth->set(h.auth->state().copyWith(true));
        h.auth->signIn();
        QVERIFY(shows<LiveScreen>(h));
    }

    void sameRouteKeepsTheScreen() {
        Harness h;
        h.auth->signOut();
        // A plain pointer is enough, as only identity is compared: setting a message and then
        // another signed-out state must not rebuild the screen, which would lose what the user
        // typed.
        QWidget* login = h.app.currentScreen();
        h.auth->set(h.auth->state().copyWith(false, QStringLiteral("lỗi")));
        h.auth->set(h.auth->state().copyWith(false));
        QCOMPARE(h.app.currentScreen(), login);
    }

    void signOutFromLiveShowsLogin() {
        Harness h;
        h.auth->signIn();
        h.auth->signOut();
        QVERIFY(shows<LoginScreen>(h));
    }

    void loginScreenRestoresTheWindowWhileItExists() {
        Harness h;
        h.auth->signOut();
        h.window.sendRestore();
        // `value(0)` gives an empty string when nothing was recorded, so a missing step fails the
        // comparison instead of reading past the list.
        QCOMPARE(h.window.steps.value(0), QStringLiteral("fullscreen:on"));
        QPointer<QWidget> login = h.app.currentScreen();
        h.auth->signIn();
        // The second restore proves something only once the screen is really deleted; the test
        // then passes by not crashing.
        QTRY_VERIFY(login.isNull());
        h.window.sendRestore(); // must not reach the deleted screen
    }
};

QTEST_MAIN(TestAppRouting)
#include "tst_app_routing.moc"
