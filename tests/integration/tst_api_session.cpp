// The API client and the session against a running kalvor-vodsim.

#include "api_client_test_access.h"
#include "core/api/api_client.h"
#include "core/providers/auth_notifier.h"
#include "core/providers/cameras_provider.h"
#include "core/storage/data_protector.h"
#include "core/storage/dpapi_secure_storage.h"
#include "core/storage/sso_login_hints.h"
#include "fake_location_service.h"
#include "platform/preference_store.h"
#include "temp_folders.h"
#include "vodsim_server.h"

#include <QCoroTask>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using nlohmann::json;

namespace {

const QString operatorPassword = QStringLiteral("Kalvor@2026");

// Protected storage whose sealing can be made to fail while reading goes on.
class SealingCanFail final : public SecureStorage {
public:
    // The flag is held by reference, so a test can switch failure on or off after the storage was
    // built. It must outlive this object.
    SealingCanFail(std::unique_ptr<SecureStorage> inner, const bool& fail)
        : _inner(std::move(inner))
        , _fail(fail) {}
    std::optional<QString> read(const QString& name) override { return _inner->read(name); }
    void write(const QString& name, const QString& value) override {
        // Thrown before the inner storage is touched, so the earlier value stays in place.
        if (_fail)
            throw SecureStorageError("sealing failed");
        _inner->write(name, value);
    }
    void remove(const QString& name) override { _inner->remove(name); }

private:
    std::unique_ptr<SecureStorage> _inner;
    const bool& _fail;
};

// One client with its own preference file and key, as a fresh installation.
struct Client {
    // The order of the members matters. The folder comes first because the paths of the next two
    // are taken from it, and it is removed last. `auth` comes after `api` and `hints`, which it
    // uses, so it is destroyed before them.
    QTemporaryDir dir;
    TempFolders folders{dir.path()};
    SettingsPreferenceStore preferences{dir.path() + QStringLiteral("/prefs.ini")};
    FakeLocationService location;
    // Makes the factory in rebuild throw, so the client gets no storage at all. `sealingFails` is
    // milder: reading goes on and only writes throw.
    bool storageBroken = false;
    bool sealingFails = false;
    std::unique_ptr<ApiClient> api;
    SsoLoginHints hints{&preferences};
    std::unique_ptr<AuthNotifier> auth;

    explicit Client(const QString& baseUrl) { rebuild(baseUrl); }

    // A new process on the same machine: same files, nothing in memory.
    void rebuild(const QString& baseUrl) {
        // The notifier refers to the current ApiClient, so it has to go before that client is
        // replaced.
        auth.reset();
        ApiClient::Dependencies deps;
        deps.preferences = &preferences;
        deps.location = &location;
        deps.baseUrl = baseUrl;
        // The lambda reads both flags through `this`, so a flag set after rebuild still counts if
        // the storage is created later, and sealingFails counts even for a storage already in use.
        deps.secureStorage = [this]() -> std::unique_ptr<SecureStorage> {
            if (storageBroken)
                throw SecureStorageError("key file unreadable");
            return std::make_unique<SealingCanFail>(storage(), sealingFails);
        };
        api = std::make_unique<ApiClient>(std::move(deps));
        auth = std::make_unique<AuthNotifier>(*api, &hints);
    }

    // A fresh view of the same preferences that ignores both failure flags. Tests use it to see
    // what was really stored, apart from what the ApiClient holds in memory.
    std::unique_ptr<DpapiSecureStorage> storage() {
        return std::make_unique<DpapiSecureStorage>(preferences, createPlatformDataProtector(folders));
    }
};

// Sets just the three texts; the other fields keep their defaults, which eventReports checks in
// the first report it sends.
LogReport report(const char* action, const char* category, const char* message) {
    LogReport r;
    r.action = QString::fromUtf8(action);
    r.category = QString::fromUtf8(category);
    r.message = QString::fromUtf8(message);
    return r;
}

// The server records a request body as text, so it has to be parsed a second time. Text that is
// not JSON makes parse throw.
json body(const json& request) {
    return json::parse(request["body"].get<std::string>());
}

// Each key appears, in this order.
bool keysInOrder(const std::string& raw, std::initializer_list<const char*> keys) {
    // Compares the first position of each quoted key. In {"a":1,"b":2} the keys stand at 1 and 7,
    // so a, b passes and b, a fails. The raw text is searched because a parsed nlohmann object no
    // longer has the order in which keys were sent.
    size_t last = 0;
    for (const char* key : keys) {
        const size_t at = raw.find(std::string("\"") + key + "\"");
        if (at == std::string::npos || at < last)
            return false;
        last = at;
    }
    return true;
}

// Sent through ApiClient::send by tests that need the status of the answer, which getProfile does
// not show.
HttpRequest profileRequest() {
    HttpRequest r;
    r.path = QStringLiteral("/api/mobile/me/");
    return r;
}

} // namespace

// All tests share one running server, while each builds its own Client with its own folder.
// QCoro::waitFor runs the event loop until a coroutine ends, so the tests read as plain sequences;
// where something must happen during a request, the coroutine is started first and awaited later.
class TestApiSession : public QObject {
    Q_OBJECT

    VodSimServer server;

    // A fault written as JSON text in a data table, aimed at `path`; none when empty.
    void addFault(const QString& rule, const std::string& path, int count = 0) {
        // An empty rule lets a data row use the server's ordinary answer.
        if (rule.isEmpty())
            return;
        json parsed = json::parse(rule.toStdString());
        parsed["path"] = path;
        // Without a count the fault goes on answering: retriedRequestAnswered401DoesNotLoop
        // depends on one fault meeting both the request and its retry.
        if (count > 0)
            parsed["count"] = count;
        server.addFault(parsed);
    }

    // Blocks until the login has finished and passes no coordinates.
    bool signIn(Client& c, const QString& user = QStringLiteral("operator"),
                const QString& password = operatorPassword) {
        return QCoro::waitFor(c.auth->login(user, password, std::nullopt, std::nullopt));
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(server.start()); }
    // The tests compare exact numbers of requests, so what an earlier test sent or configured must
    // be gone.
    void init() { server.reset(); }

    void noAuthorizationHeaderWithoutAToken() {
        Client c(server.baseUrl());
        QVERIFY(QCoro::waitFor(c.api->getCameras()).isEmpty());
        const json calls = server.requestsTo("/api/mobile/cameras/");
        QCOMPARE(calls.size(), 1u);
        // The header must be missing altogether, not present with an empty token.
        QVERIFY(!calls[0]["headers"].contains("Authorization"));
    }

    void expiredTokenIsRefreshedAndTheRetryAnswers() {
        Client c(server.baseUrl());
        QVERIFY(signIn(c));
        // Copied now, because the refresh replaces the token inside the client.
        const QString oldAccess = *c.api->accessToken();
        server.expireTokens();

        QCOMPARE(QCoro::waitFor(c.api->getCameras()).size(), 20);
        QVERIFY(c.api->accessToken() != oldAccess);
        // The new pair must be in storage as well as in memory, or the next start would load
        // tokens that have been replaced.
        auto stored = c.storage();
        QCOMPARE(stored->read(QStringLiteral("vod_access_token")), c.api->accessToken());
        QCOMPARE(stored->read(QStringLiteral("vod_refresh_token")), c.api->refreshToken());

        const json refresh = server.requestsTo("/api/mobile/refresh/");
        QCOMPARE(refresh.size(), 1u);
        // The refresh goes out without the expired access token in its header.
        QVERIFY(!refresh[0]["headers"].contains("Authorization"));
        const json cameras = server.requestsTo("/api/mobile/cameras/");
        // Two requests: the one refused for the expired token, and the retry, which must carry the
        // new token.
        QCOMPARE(cameras.size(), 2u);
        QCOMPARE(cameras[1]["headers"]["Authorization"].get<std::string>(),
                 "Bearer " + c.api->accessToken()->toStdString());
    }

    void refusedRefreshKeepsTokensAndPassesThe401() {
        Client c(server.baseUrl());
        QVERIFY(signIn(c));
        const auto access = c.api->accessToken(), refresh = c.api->refreshToken();
        server.expireTokens();
        // The refusal comes with HTTP status 200, so the client has to look at `success` and not
        // just at the status.
        server.addFault({{"path", "/api/mobile/refresh/"}, {"status", 200}, {"body", {{"success", false}}}});

        QVERIFY(!QCoro::waitFor(c.api->getProfile()));
        QCOMPARE(c.api->accessToken(), access);
        QCOMPARE(c.api->refreshToken(), refresh);
        QCOMPARE(c.storage()->read(QStringLiteral("vod_access_token")), access);
        QCOMPARE(c.auth->state().isAuthenticated, true); // a failed refresh does not sign out
    }

    void retriedRequestAnswered401DoesNotLoop() {
        Client c(server.baseUrl());
        QVERIFY(signIn(c));
        // The refresh itself works here, yet the path still answers 401 to the new token. One
        // refresh and one retry are allowed; another round would show up as a third camera request
        // or a second refresh.
        server.addFault({{"path", "/api/mobile/cameras/"},
                         {"status", 401},
                         {"body", {{"success", false}, {"error", "hết hạn"}}}});
        QVERIFY(QCoro::waitFor(c.api->getCameras()).isEmpty());
        QCOMPARE(server.requestsTo("/api/mobile/cameras/").size(), 2u);
        QCOMPARE(server.requestsTo("/api/mobile/refresh/").size(), 1u);
    }

    // Each row gives a password, an optional fault for the login request and the text the user
    // must see. Rows with a `fault` use the right password, so the fault alone decides the
    // outcome.
    void signInTexts_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("expected");
        const QString none;
        QTest::newRow("wrong password")
            << QStringLiteral("sai") << none << QStringLiteral("Tên đăng nhập hoặc mật khẩu không đúng");
        // A text from the server is shown as it is; the next row leaves it out and gets the
        // client's own text for status 429.
        QTest::newRow("429 with error")
            << operatorPassword
            << QStringLiteral(R"({"status":429,"body":{"success":false,"error":"Chậm lại"}})")
            << QStringLiteral("Chậm lại");
        QTest::newRow("429 without error")
            << operatorPassword << QStringLiteral(R"({"status":429,"body":{"success":false}})")
            << QStringLiteral("Quá nhiều lần thử. Vui lòng đợi 5 phút.");
        QTest::newRow("200 success false")
            << operatorPassword << QStringLiteral(R"({"status":200,"body":{"success":false}})")
            << QStringLiteral("Đăng nhập thất bại");
        // The body is a JSON string in the rule, and the answer is then not the object the client
        // expects. It counts as a failed login, while the same body with status 500 is reported as
        // a connection problem.
        QTest::newRow("200 not json")
            << operatorPassword << QStringLiteral(R"({"status":200,"body":"<html>"})")
            << QStringLiteral("Đăng nhập thất bại");
        QTest::newRow("500 html") << operatorPassword << QStringLiteral(R"({"status":500,"body":"<html>"})")
                                  << QStringLiteral("Không thể kết nối server");
        QTest::newRow("success without tokens")
            << operatorPassword << QStringLiteral(R"({"status":200,"body":{"success":true,"user":{}}})")
            << QStringLiteral("Không thể đăng nhập. Vui lòng thử lại.");
        // The tokens are usable here, but the id is text where a number is expected. The whole
        // sign-in must fail rather than leave a session with half a user.
        QTest::newRow("user id as text")
            << operatorPassword
            << QStringLiteral(
                   R"({"status":200,"body":{"success":true,"tokens":{"access":"a","refresh":"r"},"user":{"id":"1","username":"x"}}})")
            << QStringLiteral("Không thể đăng nhập. Vui lòng thử lại.");
        // The client has to give up before the 4 s are over; an answer arriving in time would sign
        // the user in and fail the test.
        QTest::newRow("silent for 4 s") << operatorPassword << QStringLiteral(R"({"delay_ms":4000})")
                                        << QStringLiteral("Server không phản hồi (timeout)");
        QTest::newRow("connection cut")
            << operatorPassword << QStringLiteral(R"({"drop":true})")
            << QStringLiteral("Không thể kết nối tới server. Kiểm tra URL và mạng.");
    }

    void signInTexts() {
        QFETCH(QString, password);
        QFETCH(QString, fault);
        QFETCH(QString, expected);
        addFault(fault, "/api/mobile/login/", 1);
        Client c(server.baseUrl());
        // Connected before the sign-in, so that the first change, to loading, is recorded too.
        QSignalSpy states(c.auth.get(), &AuthNotifier::changed);
        QVERIFY(!signIn(c, QStringLiteral("operator"), password));
        QCOMPARE(c.auth->state().error, std::optional<QString>(expected));
        QVERIFY(!c.auth->state().isLoading);
        QVERIFY(!c.auth->state().isAuthenticated);
        // At least two changes are needed: one to loading and one to the final result.
        QVERIFY(states.size() >= 2);
        QVERIFY(states.first().first().value<AuthState>().isLoading);
    }

    void throttledSignInShowsTheServersText() {
        Client c(server.baseUrl());
        for (int i = 0; i < 5; ++i)
            QVERIFY(!signIn(c, QStringLiteral("baove"), QStringLiteral("sai")));
        // The sixth attempt uses the right password, so its failure can come only from the limit
        // on attempts and not from the password check.
        QVERIFY(!signIn(c, QStringLiteral("baove"), QStringLiteral("Baove@2026")));
        QCOMPARE(c.auth->state().error,
                 std::optional<QString>(
                     QStringLiteral("Bạn đã đăng nhập sai quá nhiều lần. Vui lòng thử lại sau 5 phút.")));
    }

    void unreachableServerTexts() {
        Client c(closedPortUrl());
        QVERIFY(!signIn(c));
        QCOMPARE(c.auth->state().error, std::optional<QString>(QStringLiteral(
                                            "Không thể kết nối tới server. Kiểm tra URL và mạng.")));
    }

    void signInSendsTheDeviceIdentityInOrder() {
        Client c(server.baseUrl());
        QVERIFY(QCoro::waitFor(c.auth->login(QStringLiteral("operator"), operatorPassword, 10.75, 106.5)));
        const std::string raw = server.requestsTo("/api/mobile/login/")[0]["body"];
        // The quotes belong to the search text, so a key is not found inside a longer word. Unlike
        // keysInOrder, the loop below names the key that is missing or out of place.
        const char* keys[] = {"\"username\"",    "\"password\"", "\"device_id\"", "\"device_name\"",
                              "\"client_type\"", "\"lat\"",      "\"lng\""};
        size_t last = 0;
        for (const char* key : keys) {
            const size_t at = raw.find(key);
            QVERIFY2(at != std::string::npos && at >= last, key);
            last = at;
        }
        const json sent = json::parse(raw);
        QCOMPARE(sent["lat"].get<double>(), 10.75);
        // rfind with position 0 can match only at the very start, so this tests for a prefix.
        QVERIFY(sent["device_id"].get<std::string>().rfind("kalvor-", 0) == 0);
        QCOMPARE(c.auth->state().user->fullName, QStringLiteral("Nguyễn Văn An"));
        QCOMPARE(c.auth->state().serverUrl, server.baseUrl());
    }

    void restoreWithValidTokensSignsIn() {
        Client c(server.baseUrl());
        QVERIFY(signIn(c));
        c.rebuild(server.baseUrl());
        // A rebuilt client starts in the loading state and leaves it when tryRestoreSession has
        // decided.
        QVERIFY(c.auth->state().isLoading);
        QCoro::waitFor(c.auth->tryRestoreSession());
        QVERIFY(c.auth->state().isAuthenticated);
        QCOMPARE(c.auth->state().user->username, QStringLiteral("operator"));
    }

    void restoreWithServerDownDeletesTokens() {
        Client c(server.baseUrl());
        QVERIFY(signIn(c));
        const auto deviceId = c.storage()->read(QStringLiteral("vod_device_id"));
        // Same files, but an address nobody listens on: the tokens can be read and then not
        // confirmed. They are deleted in that case, while the device id stays, since it belongs to
        // the installation and not to the session.
        c.rebuild(closedPortUrl());
        QCoro::waitFor(c.auth->tryRestoreSession());
        QVERIFY(!c.auth->state().isAuthenticated);
        QVERIFY(!c.auth->state().isLoading);
        QVERIFY(!c.storage()->read(QStringLiteral("vod_access_token")));
        QVERIFY(!c.storage()->read(QStringLiteral("vod_refresh_token")));
        QCOMPARE(c.storage()->read(QStringLiteral("vod_device_id")), deviceId);
    }

    void restoreWithUnreadableStorageKeepsTokens() {
        Client c(server.baseUrl());
        QVERIFY(signIn(c));
        const auto access = c.storage()->read(QStringLiteral("vod_access_token"));
        // Set before rebuild so the new client cannot get at its storage from the start. Compare
        // restoreWithServerDownDeletesTokens: tokens that could not be read are left alone, so a
        // later start can still use them.
        c.storageBroken = true;
        c.rebuild(server.baseUrl());
        QCoro::waitFor(c.auth->tryRestoreSession());
        QVERIFY(!c.auth->state().isAuthenticated);
        QVERIFY(!c.auth->state().isLoading);
        c.storageBroken = false;
        QCOMPARE(c.storage()->read(QStringLiteral("vod_access_token")), access);
    }

    void restoreWithSilentServerGivesUpAfterTheLimit() {
        Client c(server.baseUrl());
        QVERIFY(signIn(c));
        // The delay of 8 s is longer than the 6 s a restore may take. Giving up this way deletes
        // the tokens, just as an unreachable server does.
        server.addFault({{"path", "/api/mobile/me/"}, {"delay_ms", 8000}, {"count", 1}});
        c.rebuild(server.baseUrl());
        QCoro::waitFor(c.auth->tryRestoreSession());
        QVERIFY(!c.auth->state().isAuthenticated);
        QVERIFY(!c.storage()->read(QStringLiteral("vod_access_token")));
    }

    void signOutWithServerUnreachable() {
        Client c(server.baseUrl());
        QVERIFY(signIn(c));
        const auto deviceId = c.storage()->read(QStringLiteral("vod_device_id"));
        c.rebuild(closedPortUrl());
        // Loads the tokens into memory without contacting the server, so logout has a session to
        // end.
        QVERIFY(QCoro::waitFor(c.api->initFromStorage()));
        // The server cannot be told, but the local side must be cleared all the same: memory and
        // storage lose both tokens, and the device id remains.
        QCoro::waitFor(c.auth->logout());
        QVERIFY(!c.auth->state().isAuthenticated);
        QVERIFY(!c.api->accessToken());
        QVERIFY(!c.storage()->read(QStringLiteral("vod_access_token")));
        QVERIFY(!c.storage()->read(QStringLiteral("vod_refresh_token")));
        QCOMPARE(c.storage()->read(QStringLiteral("vod_device_id")), deviceId);
    }

    void legacyPlainValuesMove() {
        Client c(server.baseUrl());
        // Puts values straight into the preferences, unprotected. initFromStorage is expected to
        // move the token pair into protected storage and remove the plain copies.
        c.preferences.setString(QStringLiteral("vod_access_token"), QStringLiteral("plain-a"));
        c.preferences.setString(QStringLiteral("vod_refresh_token"), QStringLiteral("plain-r"));
        c.preferences.setString(QStringLiteral("vod_device_id"), QStringLiteral("no-prefix"));
        QVERIFY(QCoro::waitFor(c.api->initFromStorage()));
        QCOMPARE(c.storage()->read(QStringLiteral("vod_access_token")), QStringLiteral("plain-a"));
        QVERIFY(!c.preferences.contains(QStringLiteral("vod_access_token")));
        QVERIFY(!c.preferences.contains(QStringLiteral("vod_refresh_token")));
        QVERIFY(c.preferences.contains(
            QStringLiteral("vod_device_id"))); // a foreign id is neither used nor removed
        // The stored id lacks the prefix, so the client has to use one of its own.
        QVERIFY(ApiClientTestAccess::deviceId(*c.api).startsWith(QStringLiteral("kalvor-")));

        // Both protected values present: the plain pair is dropped, not used.
        c.preferences.setString(QStringLiteral("vod_access_token"), QStringLiteral("older-a"));
        c.preferences.setString(QStringLiteral("vod_refresh_token"), QStringLiteral("older-r"));
        c.rebuild(server.baseUrl());
        QVERIFY(QCoro::waitFor(c.api->initFromStorage()));
        // The value moved in the first part wins over the older plain one.
        QCOMPARE(c.api->accessToken(), std::optional<QString>(QStringLiteral("plain-a")));
        QVERIFY(!c.preferences.contains(QStringLiteral("vod_access_token")));

        // Only one plain value: nothing moves, both are removed.
        c.api->clearTokens();
        // The protected pair has just been cleared, so this single token is all there is. Half a
        // pair makes no session, and initFromStorage returns false.
        c.preferences.setString(QStringLiteral("vod_access_token"), QStringLiteral("lonely"));
        c.rebuild(server.baseUrl());
        QVERIFY(!QCoro::waitFor(c.api->initFromStorage()));
        QVERIFY(!c.preferences.contains(QStringLiteral("vod_access_token")));
    }

    void preferenceFileHoldsNoSecretInClear() {
        Client c(server.baseUrl());
        QVERIFY(signIn(c));
        QFile file(c.preferences.location());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray raw = file.readAll();
        // Shows that protected values were written to this file at all; without it the checks
        // below would also pass on an empty file.
        QVERIFY(raw.contains("dpapi_secure"));
        // The raw bytes are searched, so a secret would be found under whatever key it was stored.
        QVERIFY(!raw.contains(c.api->accessToken()->toUtf8()));
        QVERIFY(!raw.contains(c.api->refreshToken()->toUtf8()));
        QVERIFY(!raw.contains(ApiClientTestAccess::deviceId(*c.api).toUtf8()));
        QVERIFY(!raw.contains(operatorPassword.toUtf8()));
    }

    void eventReports() {
        Client c(server.baseUrl());
        // Sent before the sign-in, so the request count must stay at zero. The same report is
        // repeated afterwards and then does arrive.
        QCoro::waitFor(c.api->reportLog(report("sdk_live_stop", "live", "Desktop live stopped")));
        QCOMPARE(server.requestsTo("/api/mobile/logs/report/").size(), 0u); // nothing without a token

        QVERIFY(signIn(c));
        QCoro::waitFor(c.api->reportLog(report("sdk_live_stop", "live", "Desktop live stopped")));
        LogReport withCamera = report("sdk_live_fail", "app_error", "Desktop live failed to start");
        withCamera.level = QStringLiteral("error");
        withCamera.cameraId = 101;
        withCamera.error = QStringLiteral("login refused");
        withCamera.metadata = QJsonObject{{QStringLiteral("mode"), QStringLiteral("grid")}};
        QCoro::waitFor(c.api->reportLog(withCamera));

        const json reports = server.requestsTo("/api/mobile/logs/report/");
        QCOMPARE(reports.size(), 2u);
        const std::string first = reports[0]["body"];
        // Without a camera or an error those keys are left out, whereas `metadata` is sent even
        // when empty, as {}.
        QVERIFY(first.find("camera_id") == std::string::npos);
        QVERIFY(first.find("\"metadata\":{}") != std::string::npos);
        QVERIFY(first.find("\"error\":") == std::string::npos);
        QCOMPARE(body(reports[0])["level"].get<std::string>(), std::string("info"));

        const std::string second = reports[1]["body"];
        // The colon is part of each search text. The level of this report has the value "error",
        // and a search for the bare word would stop there instead of at the key `error`, which
        // comes last.
        const char* order[] = {
            "\"category\":",  "\"action\":",      "\"level\":",       "\"message\":",  "\"camera_id\":",
            "\"device_id\":", "\"device_name\":", "\"client_type\":", "\"metadata\":", "\"error\":"};
        size_t last = 0;
        for (const char* key : order) {
            const size_t at = second.find(key);
            QVERIFY2(at != std::string::npos && at >= last, key);
            last = at;
        }
        QCOMPARE(body(reports[1])["camera_id"].get<int>(), 101);
    }

    void reportToADownServerDoesNotRaise() {
        Client c(server.baseUrl());
        QVERIFY(signIn(c));
        c.rebuild(closedPortUrl());
        QVERIFY(QCoro::waitFor(c.api->initFromStorage()));
        // There is nothing to compare: an exception from the coroutine would come out of waitFor
        // and fail the test.
        QCoro::waitFor(c.api->reportLog(report("x", "live", "y")));
    }

    void singleSignOnCodeExchangesOnce() {
        Client c(server.baseUrl());
        const QUrl start = c.api->buildSsoLoginUri(QStringLiteral("kalvor://sso/callback"));
        QVERIFY(start.toString(QUrl::FullyEncoded).contains(QStringLiteral("callback_mode=webview")));
        // With false as second argument the parameter is missing entirely.
        QVERIFY(!c.api->buildSsoLoginUri(QStringLiteral("kalvor://sso/callback"), false)
                     .toString()
                     .contains(QStringLiteral("callback_mode")));

        // The code is issued for this client's device id, the same one the client sends with the
        // exchange.
        const std::string code =
            server.ssoCode(ApiClientTestAccess::deviceId(*c.api).toStdString(), "baove", "Baove@2026");
        QVERIFY(!code.empty());
        QVERIFY(QCoro::waitFor(c.auth->completeSsoLogin(QString::fromStdString(code), false)));
        QCOMPARE(c.auth->state().user->username, QStringLiteral("baove"));
        // A successful sign-in also leaves the user name among the login hints.
        QCOMPARE(c.hints.loadUsernames(), QStringList{QStringLiteral("baove")});
        QVERIFY(!body(server.requestsTo("/api/mobile/sso/exchange/")[0]).contains("lat"));

        // The same code a second time: the server accepts it once, and the user gets the text for
        // an invalid or expired code.
        QVERIFY(!QCoro::waitFor(c.auth->completeSsoLogin(QString::fromStdString(code), false)));
        QCOMPARE(c.auth->state().error,
                 std::optional<QString>(QStringLiteral("Mã đăng nhập Ostrel không hợp lệ hoặc đã hết hạn")));
    }

    void singleSignOnWithLocation() {
        Client c(server.baseUrl());
        // The fake service answers with this position, and the `true` passed to completeSsoLogin
        // asks for it to be sent.
        c.location.position = GeoPosition{21.03, 105.85};
        const std::string code = server.ssoCode(ApiClientTestAccess::deviceId(*c.api).toStdString(),
                                                "operator", operatorPassword.toStdString());
        QVERIFY(QCoro::waitFor(c.auth->completeSsoLogin(QString::fromStdString(code), true)));
        const json request = server.requestsTo("/api/mobile/sso/exchange/")[0];
        QVERIFY(
            keysInOrder(request["body"], {"code", "device_id", "device_name", "client_type", "lat", "lng"}));
        const json sent = body(request);
        QCOMPARE(sent["lat"].get<double>(), 21.03);
        QCOMPARE(sent["lng"].get<double>(), 105.85);
    }

    void cameraListFollowsTheSession() {
        Client c(server.baseUrl());
        // Created before the sign-in, so the test sees the provider react to the change of
        // session. Signed out, its state is an empty list and not loading.
        CamerasProvider cameras(*c.api, *c.auth);
        QCOMPARE(cameras.state().kind, CamerasState::Kind::Data);
        QVERIFY(cameras.state().cameras.isEmpty());

        QVERIFY(signIn(c, QStringLiteral("baove"), QStringLiteral("Baove@2026")));
        // Checked without running the event loop again: loading must begin together with the
        // sign-in. The next line then lets the loop run until the answer is in.
        QCOMPARE(cameras.state().kind, CamerasState::Kind::Loading);
        QTRY_COMPARE(cameras.state().kind, CamerasState::Kind::Data);
        QCOMPARE(cameras.state().cameras.size(), 6);
        QCOMPARE(cameras.state().cameras.first().name, QStringLiteral("Cổng chính"));

        // A fresh load on demand keeps the list visible until the answer lands.
        server.addFault({{"path", "/api/mobile/cameras/"}, {"status", 500}, {"count", 1}});
        cameras.refresh();
        // The request is still on its way here, so the six cameras must still be shown. They
        // disappear only when the status 500 arrives.
        QCOMPARE(cameras.state().cameras.size(), 6);
        QTRY_VERIFY(cameras.state().cameras.isEmpty());
        QCOMPARE(cameras.state().kind,
                 CamerasState::Kind::Data); // a failed request is an empty list, not an error

        // Taken before the logout, so that the last check proves signing out causes no further
        // list request.
        const size_t before = server.requestsTo("/api/mobile/cameras/").size();
        QCoro::waitFor(c.auth->logout());
        QCOMPARE(cameras.state().kind, CamerasState::Kind::Data);
        QVERIFY(cameras.state().cameras.isEmpty());
        QCOMPARE(server.requestsTo("/api/mobile/cameras/").size(), before);
    }

    void cameraListWithOneBadItemIsEmpty() {
        Client c(server.baseUrl());
        QVERIFY(signIn(c));
        // The second item has the text "2" as its id, where a number is expected. One such item
        // makes the whole list empty; the good first item is not kept by itself.
        server.addFault(
            {{"path", "/api/mobile/cameras/"},
             {"status", 200},
             {"body",
              {{"success", true}, {"data", {{{"id", 1}, {"name", "A"}}, {{"id", "2"}, {"name", "B"}}}}}}});
        QVERIFY(QCoro::waitFor(c.api->getCameras()).isEmpty());
    }

    // --- Refresh ---------------------------------------------------------

    void refreshThatCannotBeUsed_data() {
        // The last two columns tell memory and storage apart: whether the client holds a new
        // access token afterwards, and whether a new one was written.
        QTest::addColumn<QString>("refreshFault");
        QTest::addColumn<QString>("retryFault");
        QTest::addColumn<bool>("sealingFails");
        QTest::addColumn<bool>("newPairInMemory");
        QTest::addColumn<bool>("newPairStored");
        const QString none;
        QTest::newRow("answer without tokens")
            << QStringLiteral(R"({"status":200,"body":{"success":true}})") << none << false << false << false;
        QTest::newRow("tokens of the wrong type")
            << QStringLiteral(R"({"status":200,"body":{"success":true,"tokens":{"access":7,"refresh":"r"}}})")
            << none << false << false << false;
        // Only the writing failed: the pair is held, the caller still gets the 401.
        QTest::newRow("storage write fails") << none << none << true << true << false;
        // The re-send failed: the first failure is what the caller sees.
        QTest::newRow("retry answered 500")
            << none << QStringLiteral(R"({"status":500,"body":{"success":false,"error":"lỗi"}})") << false
            << true << true;
    }

    void refreshThatCannotBeUsed() {
        QFETCH(QString, refreshFault);
        QFETCH(QString, retryFault);
        QFETCH(bool, sealingFails);
        QFETCH(bool, newPairInMemory);
        QFETCH(bool, newPairStored);
        Client c(server.baseUrl());
        QVERIFY(signIn(c));
        const auto access = c.api->accessToken();
        server.expireTokens();
        addFault(refreshFault, "/api/mobile/refresh/");
        if (!retryFault.isEmpty()) {
            // The retry row needs two different answers from one path: first a single 401 that
            // starts the refresh, then the fault meant for the retry.
            server.addFault({{"path", "/api/mobile/me/"}, {"status", 401}, {"count", 1}});
            addFault(retryFault, "/api/mobile/me/");
        }
        // Set only now, because the sign-in above had to be able to store its tokens.
        c.sealingFails = sealingFails;

        const HttpResponse answer = QCoro::waitFor(c.api->send(profileRequest()));
        // In every row the caller gets the original 401, even where the refresh worked and the
        // retry was answered with 500.
        QCOMPARE(answer.status, 401);
        QCOMPARE(server.requestsTo("/api/mobile/refresh/").size(), 1u);
        // Compares whether the token changed with whether the row expects it to. When sealing
        // fails, memory has the new token while storage still has the old one.
        QCOMPARE(c.api->accessToken() != access, newPairInMemory);
        QCOMPARE(c.storage()->read(QStringLiteral("vod_access_token")) != access, newPairStored);
    }

    // --- Token state after the session ended -----------------------------

    // Restore: /me/ answers 401, the refresh is slow, the 6 s limit ends the
    // session; the refresh that lands afterwards must not sign anyone in.
    void refreshLandingAfterRestoreGaveUpIsDropped() {
        Client c(server.baseUrl());
        QVERIFY(signIn(c));
        server.expireTokens();
        // The refresh answers after 6.5 s, about half a second after the 6 s limit has ended the
        // restore.
        server.addFault({{"path", "/api/mobile/refresh/"}, {"delay_ms", 6500}, {"count", 1}});
        c.rebuild(server.baseUrl());
        QCoro::waitFor(c.auth->tryRestoreSession());
        QVERIFY(!c.auth->state().isAuthenticated);
        QTest::qWait(1500); // the refresh has answered by now

        QVERIFY(!c.api->accessToken());
        QVERIFY(!c.storage()->read(QStringLiteral("vod_access_token")));
        QVERIFY(!c.storage()->read(QStringLiteral("vod_refresh_token")));
        // A refresh that was accepted would have repeated the profile request, giving two.
        QCOMPARE(server.requestsTo("/api/mobile/me/").size(), 1u); // and nothing was sent again
    }

    void refreshLandingAfterSignOutIsDropped() {
        Client c(server.baseUrl());
        QVERIFY(signIn(c));
        server.expireTokens();
        server.addFault({{"path", "/api/mobile/refresh/"}, {"delay_ms", 1500}, {"count", 1}});
        // The server misses the sign-out, so the refresh in flight still
        // succeeds there; only the client can drop it.
        server.addFault({{"path", "/api/mobile/logout/"}, {"status", 503}, {"count", 1}});
        // Started but not awaited, so the test can sign out while the refresh caused by this
        // request is pending.
        auto cameras = c.api->getCameras();
        // Waits until the server has received the refresh. Signing out earlier would test a
        // different case, with no refresh in flight.
        QTRY_COMPARE(server.requestsTo("/api/mobile/refresh/").size(), 1u);
        QCoro::waitFor(c.auth->logout());

        // The coroutine must still end, with an empty list, and must not send the camera request
        // again.
        QVERIFY(QCoro::waitFor(std::move(cameras)).isEmpty());
        QVERIFY(!c.api->accessToken());
        QVERIFY(!c.storage()->read(QStringLiteral("vod_access_token")));
        QCOMPARE(server.requestsTo("/api/mobile/cameras/").size(), 1u);
    }

    // A previous user's tokens are still held (a restore that finished after
    // its limit); a wrong password must not refresh and keep them.
    void wrongPasswordDoesNotRefreshStaleTokens() {
        Client c(server.baseUrl());
        QVERIFY(signIn(c));
        const auto stale = c.storage()->read(QStringLiteral("vod_access_token"));
        server.expireTokens();

        QVERIFY(!signIn(c, QStringLiteral("baove"), QStringLiteral("sai")));
        QCOMPARE(c.auth->state().error,
                 std::optional<QString>(QStringLiteral("Tên đăng nhập hoặc mật khẩu không đúng")));
        // A 401 to a login means a wrong password, not an expired token, so it must not start a
        // refresh with the tokens of the earlier user.
        QCOMPARE(server.requestsTo("/api/mobile/refresh/").size(), 0u);
        QCOMPARE(c.storage()->read(QStringLiteral("vod_access_token")), stale);
    }

    void legacyTokensThatCannotBeSealedLeaveTheClearStore() {
        Client c(server.baseUrl());
        ApiClientTestAccess::deviceId(*c.api); // already sealed, so only the tokens need writing
        c.preferences.setString(QStringLiteral("vod_access_token"), QStringLiteral("plain-a"));
        c.preferences.setString(QStringLiteral("vod_refresh_token"), QStringLiteral("plain-r"));
        c.sealingFails = true;
        c.rebuild(server.baseUrl());

        // Still succeeds: the pair is used from memory for this run. Since the plain copies go and
        // nothing could be sealed, a later start finds no tokens.
        QVERIFY(QCoro::waitFor(c.api->initFromStorage()));
        QCOMPARE(c.api->accessToken(), std::optional<QString>(QStringLiteral("plain-a")));
        QVERIFY(!c.preferences.contains(QStringLiteral("vod_access_token")));
        QVERIFY(!c.preferences.contains(QStringLiteral("vod_refresh_token")));
        QVERIFY(!c.storage()->read(QStringLiteral("vod_access_token")));
    }

    void signingOutWhileTheCameraListLoadsLeavesItEmpty() {
        Client c(server.baseUrl());
        CamerasProvider cameras(*c.api, *c.auth);
        // Added before the sign-in, because signing in is what makes the provider request the
        // list.
        server.addFault({{"path", "/api/mobile/cameras/"}, {"delay_ms", 800}, {"count", 1}});
        // Missed by the server, so the list request still gets its answer.
        server.addFault({{"path", "/api/mobile/logout/"}, {"status", 503}, {"count", 1}});
        QVERIFY(signIn(c));
        QCOMPARE(cameras.state().kind, CamerasState::Kind::Loading);
        QCoro::waitFor(c.auth->logout());
        // 1.2 s is more than the 0.8 s delay, so the late answer has had its chance to fill the
        // list.
        QTest::qWait(1200); // the list request has answered by now
        QCOMPARE(cameras.state().kind, CamerasState::Kind::Data);
        QVERIFY(cameras.state().cameras.isEmpty());
    }

    // --- App version ----------------------------------------------------

    // Asked before sign-in, with the build's version arriving intact ("+"
    // is not a blank), and no answer for a failure.
    void appVersionCheck() {
        Client c(server.baseUrl());
        const std::optional<AppUpdateInfo> same = QCoro::waitFor(c.api->checkAppUpdate());
        QVERIFY(same);
        QCOMPARE(same->currentVersion, QStringLiteral("1.0.3+4"));
        QVERIFY(!same->updateAvailable && !same->updateRequired && !same->downloadUrl);
        // The query is looked up in the last recorded request, after the server has parsed it.
        const auto asked = server.requestsTo("/api/mobile/app-version/");
        QCOMPARE(asked.back()["query"]["platform"].get<std::string>(), std::string("desktop"));

        server.configure({{"app_version",
                           {{"current_version", "1.0.3+4"},
                            {"latest_version", "1.0.4"},
                            {"update_available", true},
                            {"update_required", true},
                            {"download_url", "https://vod.example/Setup.exe"}}}});
        // The same call now has to report the update as required and supply a download address.
        const std::optional<AppUpdateInfo> newer = QCoro::waitFor(c.api->checkAppUpdate());
        QVERIFY(newer && newer->updateRequired && newer->downloadUrl);
        server.configure({{"app_version", nullptr}});

        server.addFault({{"path", "/api/mobile/app-version/"}, {"status", 503}, {"count", 1}});
        // A failed check gives no value at all, which callers can tell from an answer saying that
        // no update is available.
        QVERIFY(!QCoro::waitFor(c.api->checkAppUpdate()));
    }

    // --- Single sign-on --------------------------------------------------

    void startAddressKeysAndEncoding() {
        Client c(server.baseUrl());
        const QString deviceId = ApiClientTestAccess::deviceId(*c.api);
        const QString query =
            c.api->buildSsoLoginUri(QStringLiteral("kalvor://sso/callback")).query(QUrl::FullyEncoded);
        // The whole query is compared, so a change in key order or encoding fails. Blanks must be
        // %20, and the redirect address is encoded completely: "://" becomes %3A%2F%2F.
        QCOMPARE(query,
                 QStringLiteral("device_id=") + deviceId +
                     QStringLiteral("&device_name=VOD%20OSKAV%20Desktop%20App&client_type=desktop"
                                    "&callback_mode=webview&redirect_uri=kalvor%3A%2F%2Fsso%2Fcallback"));
    }

    // The counterpart of signInTexts for the code exchange. The texts differ from those of the
    // password login, and serverDown replaces the server by an address that refuses connections.
    void exchangeTexts_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("serverDown");
        QTest::addColumn<QString>("expected");
        QTest::newRow("silent for 6 s") << QStringLiteral(R"({"delay_ms":6000})") << false
                                        << QStringLiteral("Server không phản hồi (timeout)");
        QTest::newRow("refused connection")
            << QString() << true << QStringLiteral("Không thể kết nối tới server. Kiểm tra mạng.");
        QTest::newRow("connection cut") << QStringLiteral(R"({"drop":true})") << false
                                        << QStringLiteral("Không thể kết nối tới server. Kiểm tra mạng.");
        QTest::newRow("html error page")
            << QStringLiteral(R"({"status":502,"body":"<html>Bad gateway</html>"})") << false
            << QStringLiteral("Không thể hoàn tất đăng nhập Ostrel");
        // Here status 429 has no text of its own, unlike in the password login. If the server
        // supplies one, as in the next row, it is shown.
        QTest::newRow("429 is an ordinary error")
            << QStringLiteral(R"({"status":429,"body":{"success":false}})") << false
            << QStringLiteral("Không thể hoàn tất đăng nhập Ostrel");
        QTest::newRow("429 with a text")
            << QStringLiteral(R"({"status":429,"body":{"success":false,"error":"Chậm lại"}})") << false
            << QStringLiteral("Chậm lại");
        QTest::newRow("success false without a text")
            << QStringLiteral(R"({"status":200,"body":{"success":false}})") << false
            << QStringLiteral("Đăng nhập Ostrel thất bại");
        // Tokens arrive but no user does. The exchange fails, and the check at the end of
        // exchangeTexts makes sure the access token was not kept.
        QTest::newRow("success without a user")
            << QStringLiteral(
                   R"({"status":200,"body":{"success":true,"tokens":{"access":"a","refresh":"r"}}})")
            << false << QStringLiteral("Không thể hoàn tất đăng nhập Ostrel. Vui lòng thử lại.");
    }

    void exchangeTexts() {
        QFETCH(QString, fault);
        QFETCH(bool, serverDown);
        QFETCH(QString, expected);
        addFault(fault, "/api/mobile/sso/exchange/", 1);
        Client c(serverDown ? closedPortUrl() : server.baseUrl());
        QVERIFY(!QCoro::waitFor(c.auth->completeSsoLogin(QStringLiteral("one-time"), false)));
        QCOMPARE(c.auth->state().error, std::optional<QString>(expected));
        QVERIFY(!c.auth->state().isLoading);
        QVERIFY(!c.api->accessToken());
    }

    // A permission prompt nobody answers must not eat the caller's 10 s.
    void unansweredPermissionStillLetsTheExchangeFinish() {
        Client c(server.baseUrl());
        // The permission takes 11 s, longer than the caller's whole 10 s. The exchange must
        // therefore stop waiting for it and go out without coordinates.
        c.location.permissionDelay = std::chrono::seconds(11);
        const std::string code = server.ssoCode(ApiClientTestAccess::deviceId(*c.api).toStdString(),
                                                "operator", operatorPassword.toStdString());
        QVERIFY(QCoro::waitFor(c.auth->completeSsoLogin(QString::fromStdString(code), true)));
        QVERIFY(!body(server.requestsTo("/api/mobile/sso/exchange/")[0]).contains("lat"));
    }

    void exchangeLandingAfterTheCallerGaveUpKeepsNoSession() {
        Client c(server.baseUrl());
        const std::string code = server.ssoCode(ApiClientTestAccess::deviceId(*c.api).toStdString(),
                                                "operator", operatorPassword.toStdString());
        server.addFault({{"path", "/api/mobile/sso/exchange/"}, {"delay_ms", 1000}, {"count", 1}});
        auto exchange = c.api->exchangeSsoCode(QString::fromStdString(code), false);
        // The request has to be at the server before the work is dropped, so that a real answer
        // with tokens is still to come.
        QTRY_COMPARE(server.requestsTo("/api/mobile/sso/exchange/").size(), 1u);
        c.api->dropPendingTokenWork();

        // The server accepted the code, but the answer lands after dropPendingTokenWork. It must
        // be reported as a failure and leave no token in memory or storage.
        QVERIFY(!QCoro::waitFor(std::move(exchange)).success);
        QVERIFY(!c.api->accessToken());
        QVERIFY(!c.storage()->read(QStringLiteral("vod_access_token")));
    }
};

// Runs with a QCoreApplication, so no display is needed. The .moc include below is required
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestApiSession)
#include "tst_api_session.moc"
