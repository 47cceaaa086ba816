/*
 * Checks the AuthState value and the registration of platform services. copyWith returns a new
 * state in which a loading flag that is not given stays as it was, while an error that is not
 * given is cleared. registerPlatformServices runs a list of steps that fill one PlatformServices,
 * and the services of failed steps stay empty.
 */
#include "core/providers/auth_state.h"
#include "platform/platform_services.h"

#include <QTest>

class TestShellBasics : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void copyWithKeepsSessionAndReplacesError() {
        AuthState signedIn;
        signedIn.isAuthenticated = true;
        signedIn.user = VODUser{7, QStringLiteral("an"), QStringLiteral("Nguyễn An"), {}, {}, false, {}};
        signedIn.serverUrl = QStringLiteral("http://server");
        signedIn.error = QStringLiteral("cũ");

        const AuthState loading = signedIn.copyWith(true);
        QVERIFY(loading.isLoading);
        QVERIFY(!loading.error); // no error given: none kept
        QCOMPARE(loading.user, signedIn.user);
        QVERIFY(loading.isAuthenticated);
        QCOMPARE(loading.serverUrl, signedIn.serverUrl);

        // For the loading flag nullopt means no change, so a caller that reports a failure has to
        // pass false as well to end the loading state.
        const AuthState failed = loading.copyWith(std::nullopt, QStringLiteral("Đăng nhập thất bại"));
        QVERIFY(failed.isLoading); // kept when not given
        QCOMPARE(failed.error, std::optional<QString>(QStringLiteral("Đăng nhập thất bại")));
    }

    void initialStateIsSignedOutAndLoading() {
        const AuthState s = AuthState::initial(QStringLiteral("http://x"));
        QVERIFY(s.isLoading);
        QVERIFY(!s.isAuthenticated);
        QVERIFY(!s.user);
        QVERIFY(!s.error);
        QCOMPARE(s.serverUrl, QStringLiteral("http://x"));
    }

    void failedRegistrationDoesNotStopTheOthers() {
        // A step reports failure by returning a text or by throwing; an empty string means
        // success. The failing steps come first, so the last one shows that the run goes on after
        // both kinds.
        std::vector<PlatformRegistration> steps{
            {QStringLiteral("known folders"),
             [](PlatformServices&) -> QString { return QStringLiteral("boom"); }},
            {QStringLiteral("preferences"),
             [](PlatformServices&) -> QString { throw std::runtime_error("settings broken"); }},
            {QStringLiteral("URL launching"),
             [](PlatformServices& s) -> QString {
                 s.urlLauncher = std::make_shared<DesktopUrlLauncher>();
                 return {};
             }},
        };
        // Has to come before the call, with the exact text: Qt Test also fails the test when an
        // announced message does not appear.
        QTest::ignoreMessage(QtDebugMsg, "[Platform] registering known folders failed: boom");
        QTest::ignoreMessage(QtDebugMsg, "[Platform] registering preferences failed: settings broken");
        const PlatformServices services = registerPlatformServices(steps);
        QVERIFY(!services.knownFolders);
        QVERIFY(!services.preferences);
        QVERIFY(services.urlLauncher);
    }
};

QTEST_GUILESS_MAIN(TestShellBasics)
#include "tst_shell_basics.moc"
