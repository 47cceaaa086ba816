// The login screen against a running kalvor-vodsim, offscreen.

#include "api_client_test_access.h"
#include "app.h"
#include "core/api/api_client.h"
#include "core/api/sso_callback.h"
#include "core/providers/app_container.h"
#include "core/providers/auth_notifier.h"
#include "features/auth/login_screen.h"
#include "login_setup.h"
#include "markup_checks.h"
#include "ui/widgets/snack_bar.h"
#include "vodsim_server.h"

#include <QCheckBox>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

using nlohmann::json;

// Drives a LoginScreen, on its own or inside a KalvorApp, and checks both what its widgets show
// and what the simulated server received. LoginScreenTestAccess starts the screen's internal steps
// directly; other tests go through clicks and key presses. Each test builds its own LoginSetup
// against one server that is started once and reset before every test, since the request counts
// must begin at zero. A test either waits for a login to finish or starts it and polls, when it
// needs to look at the state in between.
class LoginScreenTestAccess {
public:
    static QCoro::Task<> login(LoginScreen& screen) { return screen._login(); }
    static QCoro::Task<bool> confirmLoginLocation(LoginScreen& screen) {
        return screen._confirmLoginLocation();
    }
    static bool openExternalSsoLogin(LoginScreen& screen) {
        return screen._openExternalSsoLogin(ssoCallbackAddress());
    }
};

namespace {

// Signs in the user name operator. Tests that need a refusal type another password or keep this
// one and add a server fault.
const QString operatorPassword = QStringLiteral("Kalvor@2026");

// Looks through all descendants by object name and type. Callers use the result unchecked, so both
// must match a widget on the screen.
template <typename T> T* child(QWidget* screen, const char* name) {
    return screen->findChild<T*>(QLatin1String(name));
}

// setText replaces what a field held, so values restored from saved credentials are overwritten,
// not appended to.
void type(LoginScreen& screen, const QString& user, const QString& password) {
    child<QLineEdit>(&screen, "usernameField")->setText(user);
    child<QLineEdit>(&screen, "passwordField")->setText(password);
}

} // namespace

// QtTest runs the private slots as tests, except that a slot ending in _data only fills the rows
// for its partner. The two counters stay outside that section so they are not run as tests.
class TestLoginScreen : public QObject {
    Q_OBJECT

    VodSimServer server;

    // Counts requests that reached the server, whatever the answer was, so a refused sign-in
    // counts too.
    size_t logins() { return server.requestsTo("/api/mobile/login/").size(); }
    // Zero here means no sign-on code was handed in, even if a link carrying one arrived.
    size_t exchanges() { return server.requestsTo("/api/mobile/sso/exchange/").size(); }

private Q_SLOTS:
    // A failure here makes QtTest skip all the tests, which could do nothing without a server.
    void initTestCase() { QVERIFY(server.start()); }
    // Runs before each data row as well as each plain test. Counts such as logins() == 0 and the
    // absence of earlier faults depend on it.
    void init() { server.reset(); }

    // The user name is trimmed before the empty check and before sending, the password is not.
    // Three spaces as the name stop the sign-in with no request, while " operator " with three
    // spaces as the password sends "operator" and the spaces untouched.
    void blankUserNameIsEmptyButBlankPasswordIsNot() {
        LoginSetup s(server.baseUrl());
        LoginScreen screen(s.context());
        type(screen, QStringLiteral("   "), QStringLiteral("x"));
        QCoro::waitFor(LoginScreenTestAccess::login(screen));
        QCOMPARE(SnackBar::currentText(&screen), QStringLiteral("Vui lòng nhập tên đăng nhập và mật khẩu"));
        QCOMPARE(logins(), 0u);

        type(screen, QStringLiteral(" operator "), QStringLiteral("   "));
        QCoro::waitFor(LoginScreenTestAccess::login(screen));
        QCOMPARE(logins(), 1u);
        // The server records the body as a string inside its own JSON, so it has to be parsed a
        // second time.
        const json sent = json::parse(server.requestsTo("/api/mobile/login/")[0]["body"].get<std::string>());
        QCOMPARE(sent["username"].get<std::string>(), std::string("operator"));
        QCOMPARE(sent["password"].get<std::string>(), std::string("   "));
    }

    void enterTwiceSendsOneSignIn() {
        LoginSetup s(server.baseUrl());
        // The delay keeps the first sign-in unanswered while the second Return arrives. The count
        // limits the fault to one request.
        server.addFault({{"path", "/api/mobile/login/"}, {"delay_ms", 300}, {"count", 1}});
        LoginScreen screen(s.context());
        type(screen, QStringLiteral("operator"), QStringLiteral("sai"));
        auto* password = child<QLineEdit>(&screen, "passwordField");
        QTest::keyClick(password, Qt::Key_Return);
        QTest::keyClick(password, Qt::Key_Return);
        // Counting waits until both the auth state and the screen are idle, so the whole sign-in
        // is covered.
        QTRY_VERIFY(!s.container->authProvider()->state().isLoading && !screen.isLoggingIn());
        QCOMPARE(logins(), 1u);
    }

    // The credentials must be saved while the request is still open, and a refused password must
    // stay saved. The 500 ms delay leaves time to look before the answer comes.
    void rememberOnStoresBeforeTheRequestAndSurvivesAFailure() {
        LoginSetup s(server.baseUrl());
        server.addFault({{"path", "/api/mobile/login/"}, {"delay_ms", 500}, {"count", 1}});
        LoginScreen screen(s.context());
        child<QCheckBox>(&screen, "rememberBox")->setChecked(true);
        type(screen, QStringLiteral("operator"), QStringLiteral("sai mật khẩu"));
        // A QCoro task starts at once and carries on after the returned Task is dropped, so the
        // test can continue while the login is in progress.
        LoginScreenTestAccess::login(screen);
        QTRY_VERIFY(screen.isLoggingIn());
        QCOMPARE(s.preferences->getString(QStringLiteral("login_remember")), QStringLiteral("true"));
        QCOMPARE(s.preferences->getString(QStringLiteral("login_username")), QStringLiteral("operator"));
        QCOMPARE(s.storage().read(QStringLiteral("login_password")), QStringLiteral("sai mật khẩu"));

        QTRY_VERIFY(!screen.isLoggingIn());
        QVERIFY(!s.container->authProvider()->state().isAuthenticated);
        QCOMPARE(s.storage().read(QStringLiteral("login_password")), QStringLiteral("sai mật khẩu"));
        // The password may be kept in storage() only. The same key in preferences is the old plain
        // form, which the screen moves out when it is built.
        QVERIFY(!s.preferences->contains(QStringLiteral("login_password")));
    }

    // Both stores are filled first, so an entry left behind in either one shows up. The password
    // is wrong on purpose: clearing must not depend on a successful sign-in.
    void rememberOffRemovesEverything() {
        LoginSetup s(server.baseUrl());
        s.preferences->setString(QStringLiteral("login_remember"), QStringLiteral("true"));
        s.preferences->setString(QStringLiteral("login_username"), QStringLiteral("operator"));
        s.preferences->setString(QStringLiteral("login_password"), QStringLiteral("plain"));
        s.storage().write(QStringLiteral("login_password"), QStringLiteral("sealed"));
        LoginScreen screen(s.context());
        // The saved login_remember value ticks the box when the screen is built, so it has to be
        // unticked here.
        child<QCheckBox>(&screen, "rememberBox")->setChecked(false);
        type(screen, QStringLiteral("operator"), QStringLiteral("sai"));
        QCoro::waitFor(LoginScreenTestAccess::login(screen));
        for (const char* key : {"login_remember", "login_username", "login_password"})
            QVERIFY2(!s.preferences->contains(QString::fromLatin1(key)), key);
        QVERIFY(!s.storage().read(QStringLiteral("login_password")));
    }

    // The move happens while the screen is being built, with no sign-in: the old password fills
    // the field, is written to storage() and disappears from preferences.
    void legacyPlainPasswordIsShownThenSealed() {
        LoginSetup s(server.baseUrl());
        s.preferences->setString(QStringLiteral("login_remember"), QStringLiteral("true"));
        s.preferences->setString(QStringLiteral("login_username"), QStringLiteral("baove"));
        s.preferences->setString(QStringLiteral("login_password"), QStringLiteral("Mật khẩu cũ"));
        LoginScreen screen(s.context());
        QVERIFY(child<QCheckBox>(&screen, "rememberBox")->isChecked());
        QCOMPARE(child<QLineEdit>(&screen, "usernameField")->text(), QStringLiteral("baove"));
        QCOMPARE(child<QLineEdit>(&screen, "passwordField")->text(), QStringLiteral("Mật khẩu cũ"));
        QVERIFY(!s.preferences->contains(QStringLiteral("login_password")));
        QCOMPARE(s.storage().read(QStringLiteral("login_password")), QStringLiteral("Mật khẩu cũ"));
    }

    // Covers both ways into a password sign-in, the button and Return in the password field, as
    // each must respect the busy flag.
    void busySingleSignOnBlocksPasswordSignIn() {
        LoginSetup s(server.baseUrl());
        LoginScreen screen(s.context());
        type(screen, QStringLiteral("operator"), operatorPassword);
        screen.setSsoBusy(true);
        QTest::mouseClick(child<QPushButton>(&screen, "loginButton"), Qt::LeftButton);
        QTest::keyClick(child<QLineEdit>(&screen, "passwordField"), Qt::Key_Return);
        // Gives a wrongly started request time to reach the server; a count taken at once could be
        // zero regardless.
        QTest::qWait(100);
        QCOMPARE(logins(), 0u);
        QVERIFY(!screen.isPreparingLogin());
    }

    // The fault column holds a rule as JSON text, and an empty one means the server answers
    // normally. The 429 row uses the right password, so its message can only come from the status.
    void signInErrorsAppearInTheNewCard_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("expected");
        QTest::newRow("wrong password")
            << QStringLiteral("sai") << QString() << QStringLiteral("Tên đăng nhập hoặc mật khẩu không đúng");
        QTest::newRow("429") << operatorPassword
                             << QStringLiteral(R"({"status":429,"body":{"success":false}})")
                             << QStringLiteral("Quá nhiều lần thử. Vui lòng đợi 5 phút.");
    }

    // A sign-in inside the app replaces the login screen with the loading screen and then with a
    // new login screen. The error therefore has to outlive the screen it was caused on.
    void signInErrorsAppearInTheNewCard() {
        QFETCH(QString, password);
        QFETCH(QString, fault);
        QFETCH(QString, expected);
        if (!fault.isEmpty()) {
            json rule = json::parse(fault.toStdString());
            rule["path"] = "/api/mobile/login/";
            server.addFault(rule);
        }
        LoginSetup s(server.baseUrl());
        KalvorApp app(s.context());
        // QPointer becomes null when the screen is deleted, which is how the test later tells that
        // the first one is gone.
        QPointer<LoginScreen> first = qobject_cast<LoginScreen*>(app.currentScreen());
        QVERIFY(first);
        // The app is never shown in this test, so isVisible() would be false for everything.
        // isVisibleTo() tells whether the box itself is hidden.
        QVERIFY(!first->findChild<QFrame*>(QStringLiteral("errorBox"))->isVisibleTo(first));
        type(*first, QStringLiteral("operator"), password);
        LoginScreenTestAccess::login(*first);
        // The loading screen must be seen first, otherwise the next wait would accept the original
        // login screen straight away.
        QTRY_VERIFY(qobject_cast<AppLoadingScreen*>(app.currentScreen()));
        QTRY_VERIFY(qobject_cast<LoginScreen*>(app.currentScreen()));
        QWidget* second = app.currentScreen();
        // A new screen, not the old one kept (the address may be reused).
        QVERIFY(first.isNull());
        QCOMPARE(second->findChild<QLabel*>(QStringLiteral("errorText"))->text(), expected);
        QVERIFY(second->findChild<QFrame*>(QStringLiteral("errorBox"))->isVisibleTo(second));
    }

    // Any page can open a sign-on link. Links are taken only as the answer to
    // a sign-on this instance sent to the system browser, once, within ten
    // minutes (the clock's side is the unit suite's): the one it started
    // with, codes, errors and the same answer again do nothing otherwise.
    void signOnLinksAnswerOnlyOurOwnSignOn() {
        LoginSetup s(server.baseUrl());
        // Codes are requested for this client's own device id, so a link that is ignored is not
        // ignored for belonging to another device.
        const std::string device =
            ApiClientTestAccess::deviceId(*s.container->apiClientProvider()).toStdString();
        const auto codeLink = [&] {
            return QUrl(QStringLiteral("kalvor://sso/callback?code=%1")
                            .arg(QString::fromStdString(
                                server.ssoCode(device, "operator", operatorPassword.toStdString()))));
        };
        // The query decodes to <b>planted</b>, an error text that must not appear while no sign-on
        // is pending.
        const QUrl errorLink(QStringLiteral("kalvor://sso/callback?error=%3Cb%3Eplanted%3C%2Fb%3E"));
        // Waits 200 ms for a late reaction, then requires no visible dialog, no snack bar text, no
        // exchange and no signed-in user. A hidden dialog is allowed.
        const auto nothingHappened = [&](LoginScreen& screen) {
            QTest::qWait(200);
            const QDialog* asked = screen.findChild<QDialog*>();
            return (!asked || !asked->isVisible()) && SnackBar::currentText(&screen).isEmpty() &&
                   exchanges() == 0 && !s.signedIn();
        };

        s.links->initial = codeLink(); // the link a browser started it with
        LoginScreen screen(s.context());
        screen.show();
        QVERIFY(nothingHappened(screen));
        s.links->send(codeLink());
        s.links->send(errorLink);
        QVERIFY(nothingHappened(screen));

        // The browser opened for a sign-on: its answer is taken, once.
        s.browser->opens = true;
        QVERIFY(LoginScreenTestAccess::openExternalSsoLogin(screen));
        // Kept in a variable so that exactly the same link can be sent again after it has been
        // accepted.
        const QUrl answer = codeLink();
        s.links->send(answer);
        // Answering false does not stop the sign-on, which still has to complete.
        answerConsent(&screen, false);
        QTRY_VERIFY_WITH_TIMEOUT(s.signedIn(), 10000);
        QCOMPARE(exchanges(), 1u);
        s.links->send(answer);
        // This link carries a newly requested code, so the unchanged count shows that the pending
        // sign-on was used up, not just the old code.
        s.links->send(codeLink());
        QTest::qWait(200);
        QCOMPARE(exchanges(), 1u);
    }

    // An error that answers our sign-on is shown as it is, markup and all.
    void anErrorAnsweringOurSignOnIsShownAsText() {
        LoginSetup s(server.baseUrl());
        LoginScreen screen(s.context());
        screen.show();
        s.browser->opens = true;
        QVERIFY(LoginScreenTestAccess::openExternalSsoLogin(screen));
        // The link has both a code and an error, and the error wins: "T%E1%BB%AB%20ch%E1%BB%91i"
        // is shown as "Từ chối", while the code is never exchanged and no dialog opens.
        s.links->send(QUrl(QStringLiteral("kalvor://sso/callback?code=abc&error=T%E1%BB%AB%20ch%E1%BB%91i")));
        QTRY_COMPARE(SnackBar::currentText(&screen), QStringLiteral("Từ chối"));
        QVERIFY(!screen.findChild<QDialog*>() || !screen.findChild<QDialog*>()->isVisible());
        QCOMPARE(exchanges(), 0u);
    }

    // Markup from the server or from a link shows as the text it is, in the
    // card's error box and in the snack bar.
    void markupFromOutsideShowsAsText_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("text");
        QTest::newRow("sign-in refused") << QStringLiteral("login") << QStringLiteral("<h1>QQQQ</h1>");
        QTest::newRow("sign-on answered with an error")
            << QStringLiteral("link") << QStringLiteral("<img src=\"x\"><b>Từ chối</b>");
    }
    void markupFromOutsideShowsAsText() {
        QFETCH(QString, path);
        QFETCH(QString, text);
        LoginSetup s(server.baseUrl());
        KalvorApp app(s.context());
        app.show();
        auto* screen = qobject_cast<LoginScreen*>(app.currentScreen());
        QVERIFY(screen);
        if (path == QStringLiteral("login")) {
            // The password is correct, so the refusal and its text come entirely from this fault.
            server.addFault({{"path", "/api/mobile/login/"},
                             {"status", 401},
                             {"body", {{"success", false}, {"error", text.toStdString()}}}});
            type(*screen, QStringLiteral("operator"), operatorPassword);
            LoginScreenTestAccess::login(*screen);
        } else {
            s.browser->opens = true;
            QVERIFY(LoginScreenTestAccess::openExternalSsoLogin(*screen));
            QUrl link(ssoCallbackAddress());
            link.setQuery(QUrlQuery{{QStringLiteral("error"), text}});
            s.links->send(link);
        }
        // The complete text, tags included, must be on a label first. Checking for markup earlier
        // would pass simply because nothing was shown yet.
        QTRY_VERIFY_WITH_TIMEOUT(someLabelShows(text), 10000);
        for (const QString& tag : {QStringLiteral("<h1>"), QStringLiteral("<img"), QStringLiteral("<b>")})
            QCOMPARE(markupReadFrom(tag), QStringList());
    }

    // With the location service off the user is told so but still signed in. The request leaves
    // out lat and lng altogether, and no position is even asked for.
    void locationOffShowsItsTextAndSendsNoPosition() {
        LoginSetup s(server.baseUrl());
        s.location.enabled = false;
        LoginScreen screen(s.context());
        type(screen, QStringLiteral("operator"), operatorPassword);
        QCoro::waitFor(LoginScreenTestAccess::login(screen));
        QCOMPARE(SnackBar::currentText(&screen),
                 QStringLiteral("Dịch vụ vị trí Windows đang tắt, desktop sẽ không có GPS đăng nhập"));
        const json sent = json::parse(server.requestsTo("/api/mobile/login/")[0]["body"].get<std::string>());
        QVERIFY(!sent.contains("lat"));
        QVERIFY(!sent.contains("lng"));
        QCOMPARE(s.location.positionRequests, 0);
        QVERIFY(s.container->authProvider()->state().isAuthenticated);
    }

    void positionIsSentWhenAvailable() {
        LoginSetup s(server.baseUrl());
        // Both numbers are exact in binary, so they come through JSON unchanged.
        s.location.position = GeoPosition{10.5, 106.25};
        LoginScreen screen(s.context());
        type(screen, QStringLiteral("operator"), operatorPassword);
        QCoro::waitFor(LoginScreenTestAccess::login(screen));
        const json sent = json::parse(server.requestsTo("/api/mobile/login/")[0]["body"].get<std::string>());
        QCOMPARE(sent["lat"].get<double>(), 10.5);
        QCOMPARE(sent["lng"].get<double>(), 106.25);
        QCOMPARE(s.location.permissionChecks, 1); // checked once, before the position
    }

    void cardWidthFollowsTheWindow() {
        LoginSetup s(server.baseUrl());
        LoginScreen screen(s.context());
        screen.resize(1000, 800);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        // The layout settles through events after a show or resize, so widths are polled. The card
        // is 420 wide in a 1000 wide window and shrinks to 383 in a 450 wide one.
        QTRY_COMPARE(child<QFrame>(&screen, "loginCard")->width(), 420);
        // The server address fits a card of this width: shown whole, not cut.
        QTRY_COMPARE(child<QLabel>(&screen, "serverLabel")->text(), server.baseUrl());
        screen.resize(450, 800);
        QTRY_COMPARE(child<QFrame>(&screen, "loginCard")->width(), 383);
    }

    void locationConsentAnswers_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("expected");
        QTest::newRow("Cho phép") << QStringLiteral("allowButton") << true;
        QTest::newRow("Bỏ qua") << QStringLiteral("skipButton") << false;
        // No button name means the dialog is closed with the Escape key, which must count as a
        // refusal.
        QTest::newRow("Escape") << QString() << false;
    }

    void locationConsentAnswers() {
        QFETCH(QString, button);
        QFETCH(bool, expected);
        LoginSetup s(server.baseUrl());
        LoginScreen screen(s.context());
        screen.show();
        // Empty until the dialog is answered, which keeps "no answer yet" apart from an answer of
        // false.
        std::optional<bool> answer;
        // The coroutine uses the lambda's captures after it resumes, so the lambda needs a name
        // and must live until the answer arrives. Calling a temporary one would leave those
        // captures dangling.
        auto ask = [&]() -> QCoro::Task<> {
            answer = co_await LoginScreenTestAccess::confirmLoginLocation(screen);
        };
        // Not waited for here, because the answer comes from the key press or click further down
        // and waiting would block before it.
        ask();
        QDialog* dialog = nullptr;
        // The assignment is repeated on each try, so dialog is set as soon as the dialog exists.
        QTRY_VERIFY((dialog = screen.findChild<QDialog*>(QStringLiteral("LocationConsentDialog"))));
        QVERIFY(dialog->isModal());
        if (button.isEmpty())
            QTest::keyClick(dialog, Qt::Key_Escape);
        else
            QTest::mouseClick(dialog->findChild<QPushButton*>(button), Qt::LeftButton);
        QTRY_VERIFY(answer.has_value());
        QCOMPARE(*answer, expected);
    }

    void eyeButtonShowsAndHidesThePassword() {
        LoginSetup s(server.baseUrl());
        LoginScreen screen(s.context());
        auto* password = child<QLineEdit>(&screen, "passwordField");
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        // The toggle is a QAction, not a widget, so it is triggered directly instead of clicked.
        screen.findChild<QAction*>(QStringLiteral("eyeToggle"))->trigger();
        QCOMPARE(password->echoMode(), QLineEdit::Normal);
    }
};

// Supplies main() with the application object that widgets need. The moc file is included after it
// because the Q_OBJECT class is defined in a source file, not a header.
QTEST_MAIN(TestLoginScreen)
#include "tst_login_screen.moc"
