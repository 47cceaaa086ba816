// Single sign-on with the real web view against kalvor-vodsim: the sign-on
// page, its failures, the user-name hints in real pages, and sign-on links.

#include "api_client_test_access.h"
#include "core/api/api_client.h"
#include "core/providers/app_container.h"
#include "core/providers/auth_notifier.h"
#include "features/auth/login_screen.h"
#include "features/auth/sso/sso_web_login_screen.h"
#include "features/auth/sso/web_view_graphics.h"
#include "login_setup.h"
#include "ui/widgets/snack_bar.h"
#include "vodsim_server.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

using nlohmann::json;

// Runs the sign-on flow in a real web engine against a local VodSimServer and checks what the user
// sees and which requests the server received. Some tests start from a LoginScreen and go through
// page, location question and code exchange; others open a SsoWebLoginScreen alone in the Web
// helper, or call its private URL and error rules through the access class. The server is shared
// by the tests and reset before each one, so request counts start at zero. Page loads, scripts and
// dialogs answer asynchronously, hence the many timed waits.
class SsoWebLoginScreenTestAccess {
public:
    static std::optional<SsoWebLoginResult> resultFromUrl(const QUrl& address, const QUrl& apiBaseUrl) {
        return SsoWebLoginScreen::_resultFromUrl(address, apiBaseUrl);
    }
    static QString messageForLoadError(SsoWebLoginScreen::WebErrorStatus status) {
        return SsoWebLoginScreen::_messageForLoadError(status);
    }
    static void handleUrl(SsoWebLoginScreen& screen, const QUrl& address) { screen._handleUrl(address); }
    static void handleLoadError(SsoWebLoginScreen& screen, const QUrl& address,
                                SsoWebLoginScreen::WebErrorStatus status) {
        screen._handleLoadError(address, status);
    }
};

namespace {

QVariant runScript(QWebEnginePage* page, const QString& script) {
    QVariant result;
    // A separate flag marks the answer, because null is a valid script result: getAttribute gives
    // it for a missing attribute.
    bool done = false;
    page->runJavaScript(script, [&](const QVariant& value) {
        result = value;
        done = true;
    });
    // Waiting runs the event loop, which delivers the callback. A timeout gives a text and not an
    // empty value, so a check with isNull() cannot mistake it for a missing attribute.
    if (!QTest::qWaitFor([&] { return done; }, 10000))
        return QStringLiteral("<no answer>");
    return result;
}

// Presses the Ostrel button and sends operator's account with `password`
// from the page that opens over the screen.
bool signOnThroughThePage(LoginScreen& screen, const QString& password) {
    screen.resize(1000, 760);
    screen.show();
    screen.findChild<QPushButton*>(QStringLiteral("ssoButton"))->click();
    SsoWebLoginScreen* web = nullptr;
    // The first wait also stores the page in web, and the || keeps the second from running when
    // nothing was found. Sending the form before loading ends would fail to find its fields.
    if (!QTest::qWaitFor([&] { return (web = screen.window()->findChild<SsoWebLoginScreen*>()); }, 5000) ||
        !QTest::qWaitFor([&] { return !web->isLoading(); }, 15000))
        return false;
    // The password is written as a one-element JSON array and its brackets are cut off: sai
    // becomes ["sai"] and then "sai", a quoted and escaped script literal. The final 'sent' is the
    // value runScript gets back.
    const QString script =
        QStringLiteral("document.getElementById('username').value = 'operator';"
                       "document.getElementById('password').value = %1;"
                       "document.querySelector('form').submit(); 'sent';")
            .arg(QString::fromUtf8(QJsonDocument(QJsonArray{password}).toJson(QJsonDocument::Compact))
                     .mid(1)
                     .chopped(1));
    return runScript(web->view()->page(), script).toString() == QStringLiteral("sent");
}

// Listening without a port number lets the system choose a free one. Once the probe is closed
// nothing listens there, so a connection is refused at once.
QString closedPortUrlText() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1/").arg(port);
}

} // namespace

class TestSsoLogin : public QObject {
    Q_OBJECT

    VodSimServer server;

    // Counts since the last reset, as an unsigned size, which is why the comparisons use 1u.
    size_t exchanges() { return server.requestsTo("/api/mobile/sso/exchange/").size(); }

    // A web screen with its own window, and its result once it closes.
    struct Web {
        // Members are destroyed in reverse order, so screen must stay declared after host. The
        // other way round host would delete its child first and the unique_ptr would delete it
        // again.
        QWidget host;
        std::unique_ptr<SsoWebLoginScreen> screen;
        // The outer optional is empty until the page closes; the inner one is empty when it closed
        // without a result, as after the close button.
        std::optional<std::optional<SsoWebLoginResult>> result;
        int closes = 0;
        Web(const QUrl& start, const QUrl& base, const QString& folder, const QStringList& names = {}) {
            host.resize(900, 700);
            host.show();
            screen = std::make_unique<SsoWebLoginScreen>(start, base, folder, names, &host);
            screen->setGeometry(host.rect());
            screen->show();
            // The handler writes to this object, so a Web must not be moved. It counts each
            // signal, which lets a test notice a second one.
            QObject::connect(screen.get(), &SsoWebLoginScreen::finished, screen.get(),
                             [this](std::optional<SsoWebLoginResult> r) {
                                 result = r;
                                 ++closes;
                             });
        }
        // Completion ends the wait too, since a page that has reached its result need not finish
        // loading.
        bool loaded() {
            return QTest::qWaitFor([this] { return !screen->isLoading() || screen->isCompleted(); }, 15000);
        }
    };

private Q_SLOTS:
    void initTestCase() { QVERIFY(server.start()); }
    // Runs before each test function, so requests of an earlier test are not counted.
    void init() { server.reset(); }

    // The Ostrel button opens the page over the login screen; signing in
    // there closes it with a code, which is exchanged for a session.
    void signInThroughTheEmbeddedPage() {
        LoginSetup s(server.baseUrl());
        LoginScreen screen(s.context());
        QVERIFY(signOnThroughThePage(screen, QStringLiteral("Kalvor@2026")));
        answerConsent(&screen, false);
        QTRY_VERIFY_WITH_TIMEOUT(s.signedIn(), 10000);
        QCOMPARE(exchanges(), 1u);
        const json sent =
            json::parse(server.requestsTo("/api/mobile/sso/exchange/")[0]["body"].get<std::string>());
        QVERIFY(!sent.contains("lat") && !sent.contains("lng"));
        QCOMPARE(s.location.permissionRequests, 0);
        const auto starts = server.requestsTo("/api/mobile/sso/start/");
        QCOMPARE(starts[0]["query"]["callback_mode"].get<std::string>(), std::string("webview"));
#if defined(Q_OS_LINUX)
        // The page was drawn without a graphics driver in the process.
        QFile maps(QStringLiteral("/proc/self/maps"));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        QVERIFY2(!mapped.contains("_dri.so") && !mapped.contains("libLLVM") &&
                     !mapped.contains("libGLX_mesa"),
                 "an OpenGL driver is loaded");
#endif
    }

    void pageErrorIsShownAsAMessage() {
        LoginSetup s(server.baseUrl());
        LoginScreen screen(s.context());
        // A wrong password still submits the form, so the helper succeeds. The failure comes back
        // from the page as a message, no code is exchanged and the button is usable again.
        QVERIFY(signOnThroughThePage(screen, QStringLiteral("sai")));
        QTRY_COMPARE_WITH_TIMEOUT(SnackBar::currentText(&screen),
                                  QStringLiteral("Tài khoản hoặc mật khẩu Ostrel không đúng"), 10000);
        QVERIFY(!screen.isSsoBusy());
        QCOMPARE(exchanges(), 0u);
    }

    void refusedConnectionOffersRetry() {
        QTemporaryDir dir;
        const QUrl start(closedPortUrlText());
        // The start address is dead while the API base is live, so the error comes from loading
        // the page.
        Web w(start, QUrl(server.baseUrl()), dir.path());
        QTRY_VERIFY_WITH_TIMEOUT(!w.screen->loadError().isEmpty(), 15000);
        QCOMPARE(w.screen->loadError(),
                 QStringLiteral(
                     "Không kết nối được đến server đăng nhập. Vui lòng thử lại hoặc mở bằng trình duyệt."));
        QVERIFY(w.screen->findChild<QWidget*>(QStringLiteral("ssoErrorPanel"))->isVisible());
        int starts = 0;
        QObject::connect(w.screen->view()->page(), &QWebEnginePage::loadStarted, [&] { ++starts; });
        w.screen->findChild<QPushButton*>(QStringLiteral("ssoRetry"))->click();
        // The error text is already set from the first attempt, so it alone would prove nothing; a
        // counted loadStarted shows that the retry really loaded again.
        QTRY_VERIFY_WITH_TIMEOUT(starts >= 1 && !w.screen->loadError().isEmpty(), 15000);
        QCOMPARE(w.closes, 0);
        w.screen->findChild<QPushButton*>(QStringLiteral("ssoClose"))->click();
        QCOMPARE(w.closes, 1);
        // The outer optional is set and the inner one empty: closed by the user, with no code.
        QVERIFY(!*w.result);
    }

    // Only the server's own completion address (or the application's link)
    // ends the page; seen twice it still ends it once.
    void completionAddresses() {
        QTemporaryDir dir;
        const QUrl base(server.baseUrl());
        // Same scheme, port and path as the real completion address, under another host name.
        // Loading it must leave the page open.
        QUrl elsewhere(base);
        elsewhere.setHost(QStringLiteral("localhost"));
        elsewhere.setPath(QStringLiteral("/api/mobile/sso/complete/"));
        elsewhere.setQuery(QStringLiteral("code=stolen"));
        Web w(elsewhere, base, dir.path());
        QVERIFY(w.loaded());
        QCOMPARE(w.closes, 0);

        // The code is percent-encoded here: %2B becomes a plus sign and %20 a space, giving "a+b
        // c".
        QUrl own(base.toString() + QStringLiteral("/api/mobile/sso/complete/?code=a%2Bb%20c"));
        // One address can arrive both as a navigation and as a failed load. The second report must
        // be ignored, or the result would be delivered twice.
        SsoWebLoginScreenTestAccess::handleUrl(*w.screen, own);
        SsoWebLoginScreenTestAccess::handleLoadError(*w.screen, own,
                                                     SsoWebLoginScreen::WebErrorStatus::UnexpectedError);
        QCOMPARE(w.closes, 1);
        QCOMPARE(w.result->value().code, QStringLiteral("a+b c"));
    }

    void completionAddressRules_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("completes");
        // Port 443 is the default of https, so the address equals a base that names no port.
        QTest::newRow("default port") << "https://vod.example"
                                      << "https://vod.example:443/api/mobile/sso/complete/?code=1" << true;
        QTest::newRow("other port") << "https://vod.example"
                                    << "https://vod.example:8443/api/mobile/sso/complete/?code=1" << false;
        // A path in the base must come before the completion path. This row has no code and still
        // completes, as the test asks just whether there is a result.
        QTest::newRow("path prefix") << "https://vod.example/vod"
                                     << "https://vod.example/vod/api/mobile/sso/complete/" << true;
        QTest::newRow("prefix missing") << "https://vod.example/vod"
                                        << "https://vod.example/api/mobile/sso/complete/" << false;
        QTest::newRow("other scheme") << "https://vod.example"
                                      << "http://vod.example/api/mobile/sso/complete/" << false;
        QTest::newRow("application link") << "https://vod.example"
                                          << "kalvor://sso/callback?code=1" << true;
        // The application's link is matched exactly; a trailing slash is enough to reject it.
        QTest::newRow("link with slash") << "https://vod.example"
                                         << "kalvor://sso/callback/?code=1" << false;
    }
    void completionAddressRules() {
        QFETCH(QString, base);
        QFETCH(QString, address);
        QFETCH(bool, completes);
        QCOMPARE(SsoWebLoginScreenTestAccess::resultFromUrl(QUrl(address), QUrl(base)).has_value(),
                 completes);
    }

    void loadErrorTexts() {
        using S = SsoWebLoginScreen::WebErrorStatus;
        // The mapping takes the error domain together with the number, so both are given in each
        // case.
        const auto connection = QWebEngineLoadingInfo::ConnectionErrorDomain;
        QCOMPARE(SsoWebLoginScreen::webErrorStatus(connection, -102), S::CannotConnect);
        QCOMPARE(SsoWebLoginScreen::webErrorStatus(QWebEngineLoadingInfo::CertificateErrorDomain, -202),
                 S::CertificateIsInvalid);
        QCOMPARE(SsoWebLoginScreen::webErrorStatus(connection, -3), S::OperationCanceled);
        QCOMPARE(SsoWebLoginScreen::webErrorStatus(connection, -310), S::RedirectFailed);
        // An expired certificate gets the general certificate text, which, unlike the timeout
        // text, offers neither a retry nor the browser.
        QCOMPARE(SsoWebLoginScreenTestAccess::messageForLoadError(S::CertificateExpired),
                 QStringLiteral("Chứng chỉ bảo mật của server đăng nhập không hợp lệ."));
        QCOMPARE(
            SsoWebLoginScreenTestAccess::messageForLoadError(S::Timeout),
            QStringLiteral("Server đăng nhập phản hồi quá lâu. Vui lòng thử lại hoặc mở bằng trình duyệt."));
    }

    // The user names go only to the pages of the server and of the sign-on's
    // start: the same sign-on page from another origin, reached in the view,
    // gets no script and learns no name.
    void hintsStayOffOtherSites() {
        VodSimServer other;
        QVERIFY(other.start());
        const QString startPath =
            QStringLiteral("/api/mobile/sso/start/"
                           "?device_id=t&redirect_uri=kalvor%3A%2F%2Fsso%2Fcallback&callback_mode=webview");
        for (const bool ours : {true, false}) {
            QTemporaryDir dir;
            Web w(QUrl(server.baseUrl() + startPath), QUrl(server.baseUrl()), dir.path(),
                  {QStringLiteral("bình")});
            QVERIFY(w.loaded());
            QWebEnginePage* page = w.screen->view()->page();
            if (!ours) {
                bool loaded = false;
                QObject::connect(page, &QWebEnginePage::loadFinished, [&] { loaded = true; });
                page->load(QUrl(other.baseUrl() + startPath));
                QTRY_VERIFY_WITH_TIMEOUT(loaded, 10000);
                QCOMPARE(page->url().port(), QUrl(other.baseUrl()).port());
            }
            const QString list = QStringLiteral("document.getElementById('username').getAttribute('list')");
            if (ours) {
                QTRY_COMPARE_WITH_TIMEOUT(runScript(page, list).toString(),
                                          QStringLiteral("__kalvor_sso_account_hints"), 5000);
            } else {
                QTest::qWait(300);
                QVERIFY(runScript(page, list).isNull());
                QVERIFY(
                    runScript(page, QStringLiteral("document.getElementById('__kalvor_sso_account_hints')"))
                        .isNull());
                QVERIFY(runScript(page, QStringLiteral("window.localStorage.getItem('kalvor_sso_usernames')"))
                            .isNull());
            }
        }
    }

    // The hint script in real pages: where it offers the list and where not.
    void hintScriptInRealPages() {
        QTemporaryDir dir;
        const QUrl base(server.baseUrl());
        // The first name holds quotes, a closing script tag and a tag of its own. It must pass
        // through the script source into the list unchanged and without becoming markup.
        const QStringList names{QStringLiteral("an\"'</script><b>x"), QStringLiteral("Bình")};
        Web w(QUrl(QStringLiteral("about:blank")), base, dir.path(), names);
        QVERIFY(w.loaded());
        QWebEnginePage* page = w.screen->view()->page();
        bool loaded = false;
        // Connected before setHtml, so that the end of this load cannot be missed or confused with
        // that of the blank page.
        QObject::connect(page, &QWebEnginePage::loadFinished, [&] { loaded = true; });
        // Three cases: an e-mail field that should get the list, a search-like field that should
        // not, and a text field that its name and autocomplete mark as a password. The base
        // argument gives the page the server's address.
        page->setHtml(QStringLiteral(R"(<html><body>
            <input id="email" name="email" type="text">
            <input id="q" name="q" type="text">
            <form><input id="pw" name="password" type="text" autocomplete="current-password">
                  <input id="real" type="password"></form>
            </body></html>)"),
                      base);
        QTRY_VERIFY_WITH_TIMEOUT(loaded, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(
            runScript(page, QStringLiteral("document.getElementById('email').getAttribute('list')"))
                .toString(),
            QStringLiteral("__kalvor_sso_account_hints"), 5000);
        QVERIFY(
            runScript(page, QStringLiteral("document.getElementById('q').getAttribute('list')")).isNull());
        QVERIFY(
            runScript(page, QStringLiteral("document.getElementById('pw').getAttribute('list')")).isNull());
        QCOMPARE(runScript(page,
                           QStringLiteral("Array.from(document.querySelectorAll('#__kalvor_sso_account_hints "
                                          "option')).map(o => o.value)"))
                     .toStringList(),
                 names);
        // No b element may exist, which shows the name with the tag was inserted as text.
        QCOMPARE(runScript(page, QStringLiteral("document.querySelectorAll('b').length")).toInt(), 0);

        // A page that never stops changing: the hints apply at most every 50 ms.
        const QVariant applies = runScript(page, QStringLiteral(R"(
            window.__applies = 0;
            const original = document.querySelectorAll.bind(document);
            document.querySelectorAll = (s) => { if (s === 'form') window.__applies++; return original(s); };
            const churn = setInterval(() => document.body.appendChild(document.createElement('span')), 2);
            setTimeout(() => clearInterval(churn), 1000); 0;)"));
        QCOMPARE(applies.toInt(), 0);
        // The page changes for 1000 ms; the extra 300 ms let a pass that was put off at the end
        // still run.
        QTest::qWait(1300);
        const int count = runScript(page, QStringLiteral("window.__applies")).toInt();
        // Each search for 'form' stands for one pass. At 50 ms apart, 1000 ms allow about 20, so
        // 24 leaves a little room, while a pass for each change every 2 ms would give hundreds.
        // The lower bound shows that the passes go on during the changes.
        QVERIFY2(count >= 5 && count <= 24, qPrintable(QString::number(count)));
    }
};

int main(int argc, char** argv) {
    renderWebViewsInSoftware();
    QApplication app(argc, argv);
    TestSsoLogin test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sso_login.moc"
