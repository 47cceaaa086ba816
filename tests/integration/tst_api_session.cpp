// The API client and the session against a running kalvor-vodsim.

#include "core/api/api_client.h"
#include "core/providers/auth_notifier.h"
#include "core/providers/cameras_provider.h"
#include "core/storage/data_protector.h"
#include "core/storage/dpapi_secure_storage.h"
#include "core/storage/sso_login_hints.h"
#include "fake_location_service.h"
#include "temp_folders.h"
#include "platform/preference_store.h"
#include "vodsim_server.h"

#include <QCoroTask>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using nlohmann::json;

namespace {

const QString operatorPassword = QStringLiteral("Kalvor@2026");

// One client with its own preference file and key, as a fresh installation.
struct Client {
    QTemporaryDir dir;
    TempFolders folders{dir.path()};
    SettingsPreferenceStore preferences{dir.path() + QStringLiteral("/prefs.ini")};
    FakeLocationService location;
    bool storageBroken = false;
    std::unique_ptr<ApiClient> api;
    SsoLoginHints hints{&preferences};
    std::unique_ptr<AuthNotifier> auth;

    explicit Client(const QString& baseUrl) { rebuild(baseUrl); }

    // A new process on the same machine: same files, nothing in memory.
    void rebuild(const QString& baseUrl) {
        auth.reset();
        ApiClient::Dependencies deps;
        deps.preferences = &preferences;
        deps.location = &location;
        deps.baseUrl = baseUrl;
        deps.secureStorage = [this]() -> std::unique_ptr<SecureStorage> {
            if (storageBroken)
                throw SecureStorageError("key file unreadable");
            return std::make_unique<DpapiSecureStorage>(preferences, createPlatformDataProtector(folders));
        };
        api = std::make_unique<ApiClient>(std::move(deps));
        auth = std::make_unique<AuthNotifier>(*api, &hints);
    }

    std::unique_ptr<DpapiSecureStorage> storage() {
        return std::make_unique<DpapiSecureStorage>(preferences, createPlatformDataProtector(folders));
    }
};

LogReport report(const char* action, const char* category, const char* message) {
    LogReport r;
    r.action = QString::fromUtf8(action);
    r.category = QString::fromUtf8(category);
    r.message = QString::fromUtf8(message);
    return r;
}

json body(const json& request) {
    return json::parse(request["body"].get<std::string>());
}

} // namespace

class TestApiSession : public QObject {
    Q_OBJECT

    VodSimServer server;

    bool signIn(Client& c, const QString& user = QStringLiteral("operator"),
                const QString& password = operatorPassword) {
        return QCoro::waitFor(c.auth->login(user, password, std::nullopt, std::nullopt));
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(server.start()); }
    void init() { server.reset(); }

    void noAuthorizationHeaderWithoutAToken() {
        Client c(server.baseUrl());
        QVERIFY(QCoro::waitFor(c.api->getCameras()).isEmpty());
        const json calls = server.requestsTo("/api/mobile/cameras/");
        QCOMPARE(calls.size(), 1u);
        QVERIFY(!calls[0]["headers"].contains("Authorization"));
    }

    void expiredTokenIsRefreshedAndTheRetryAnswers() {
        Client c(server.baseUrl());
        QVERIFY(signIn(c));
        const QString oldAccess = *c.api->accessToken();
        server.expireTokens();

        QCOMPARE(QCoro::waitFor(c.api->getCameras()).size(), 20);
        QVERIFY(c.api->accessToken() != oldAccess);
        auto stored = c.storage();
        QCOMPARE(stored->read(QStringLiteral("vod_access_token")), c.api->accessToken());
        QCOMPARE(stored->read(QStringLiteral("vod_refresh_token")), c.api->refreshToken());

        const json refresh = server.requestsTo("/api/mobile/refresh/");
        QCOMPARE(refresh.size(), 1u);
        QVERIFY(!refresh[0]["headers"].contains("Authorization"));
        const json cameras = server.requestsTo("/api/mobile/cameras/");
        QCOMPARE(cameras.size(), 2u);
        QCOMPARE(cameras[1]["headers"]["Authorization"].get<std::string>(),
                 "Bearer " + c.api->accessToken()->toStdString());
    }

    void refusedRefreshKeepsTokensAndPassesThe401() {
        Client c(server.baseUrl());
        QVERIFY(signIn(c));
        const auto access = c.api->accessToken(), refresh = c.api->refreshToken();
        server.expireTokens();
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
        server.addFault({{"path", "/api/mobile/cameras/"},
                         {"status", 401},
                         {"body", {{"success", false}, {"error", "hết hạn"}}}});
        QVERIFY(QCoro::waitFor(c.api->getCameras()).isEmpty());
        QCOMPARE(server.requestsTo("/api/mobile/cameras/").size(), 2u);
        QCOMPARE(server.requestsTo("/api/mobile/refresh/").size(), 1u);
    }

    void signInTexts_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("expected");
        const QString none;
        QTest::newRow("wrong password")
            << QStringLiteral("sai") << none << QStringLiteral("Tên đăng nhập hoặc mật khẩu không đúng");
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
        QTest::newRow("200 not json")
            << operatorPassword << QStringLiteral(R"({"status":200,"body":"<html>"})")
            << QStringLiteral("Đăng nhập thất bại");
        QTest::newRow("500 html") << operatorPassword << QStringLiteral(R"({"status":500,"body":"<html>"})")
                                  << QStringLiteral("Không thể kết nối server");
        QTest::newRow("success without tokens")
            << operatorPassword << QStringLiteral(R"({"status":200,"body":{"success":true,"user":{}}})")
            << QStringLiteral("Không thể đăng nhập. Vui lòng thử lại.");
        QTest::newRow("user id as text")
            << operatorPassword
            << QStringLiteral(
                   R"({"status":200,"body":{"success":true,"tokens":{"access":"a","refresh":"r"},"user":{"id":"1","username":"x"}}})")
            << QStringLiteral("Không thể đăng nhập. Vui lòng thử lại.");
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
        if (!fault.isEmpty()) {
            json rule = json::parse(fault.toStdString());
            rule["path"] = "/api/mobile/login/";
            rule["count"] = 1;
            server.addFault(rule);
        }
        Client c(server.baseUrl());
        QSignalSpy states(c.auth.get(), &AuthNotifier::changed);
        QVERIFY(!signIn(c, QStringLiteral("operator"), password));
        QCOMPARE(c.auth->state().error, std::optional<QString>(expected));
        QVERIFY(!c.auth->state().isLoading);
        QVERIFY(!c.auth->state().isAuthenticated);
        QVERIFY(states.size() >= 2);
        QVERIFY(states.first().first().value<AuthState>().isLoading);
    }

    void throttledSignInShowsTheServersText() {
        Client c(server.baseUrl());
        for (int i = 0; i < 5; ++i)
            QVERIFY(!signIn(c, QStringLiteral("baove"), QStringLiteral("sai")));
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
        QVERIFY(sent["device_id"].get<std::string>().rfind("kalvor-", 0) == 0);
        QCOMPARE(c.auth->state().user->fullName, QStringLiteral("Nguyễn Văn An"));
        QCOMPARE(c.auth->state().serverUrl, server.baseUrl());
    }

    void restoreWithValidTokensSignsIn() {
        Client c(server.baseUrl());
        QVERIFY(signIn(c));
        c.rebuild(server.baseUrl());
        QVERIFY(c.auth->state().isLoading);
        QCoro::waitFor(c.auth->tryRestoreSession());
        QVERIFY(c.auth->state().isAuthenticated);
        QCOMPARE(c.auth->state().user->username, QStringLiteral("operator"));
    }

    void restoreWithServerDownDeletesTokens() {
        Client c(server.baseUrl());
        QVERIFY(signIn(c));
        const auto deviceId = c.storage()->read(QStringLiteral("vod_device_id"));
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
        QVERIFY(QCoro::waitFor(c.api->initFromStorage()));
        QCoro::waitFor(c.auth->logout());
        QVERIFY(!c.auth->state().isAuthenticated);
        QVERIFY(!c.api->accessToken());
        QVERIFY(!c.storage()->read(QStringLiteral("vod_access_token")));
        QVERIFY(!c.storage()->read(QStringLiteral("vod_refresh_token")));
        QCOMPARE(c.storage()->read(QStringLiteral("vod_device_id")), deviceId);
    }

    void legacyPlainValuesMove() {
        Client c(server.baseUrl());
        c.preferences.setString(QStringLiteral("vod_access_token"), QStringLiteral("plain-a"));
        c.preferences.setString(QStringLiteral("vod_refresh_token"), QStringLiteral("plain-r"));
        c.preferences.setString(QStringLiteral("vod_device_id"), QStringLiteral("no-prefix"));
        QVERIFY(QCoro::waitFor(c.api->initFromStorage()));
        QCOMPARE(c.storage()->read(QStringLiteral("vod_access_token")), QStringLiteral("plain-a"));
        QVERIFY(!c.preferences.contains(QStringLiteral("vod_access_token")));
        QVERIFY(!c.preferences.contains(QStringLiteral("vod_refresh_token")));
        QVERIFY(c.preferences.contains(
            QStringLiteral("vod_device_id"))); // a foreign id is neither used nor removed
        QVERIFY(c.api->_getOrCreateDeviceId().startsWith(QStringLiteral("kalvor-")));

        // Both protected values present: the plain pair is dropped, not used.
        c.preferences.setString(QStringLiteral("vod_access_token"), QStringLiteral("older-a"));
        c.preferences.setString(QStringLiteral("vod_refresh_token"), QStringLiteral("older-r"));
        c.rebuild(server.baseUrl());
        QVERIFY(QCoro::waitFor(c.api->initFromStorage()));
        QCOMPARE(c.api->accessToken(), std::optional<QString>(QStringLiteral("plain-a")));
        QVERIFY(!c.preferences.contains(QStringLiteral("vod_access_token")));

        // Only one plain value: nothing moves, both are removed.
        c.api->clearTokens();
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
        QVERIFY(raw.contains("dpapi_secure"));
        QVERIFY(!raw.contains(c.api->accessToken()->toUtf8()));
        QVERIFY(!raw.contains(c.api->refreshToken()->toUtf8()));
        QVERIFY(!raw.contains(c.api->_getOrCreateDeviceId().toUtf8()));
        QVERIFY(!raw.contains(operatorPassword.toUtf8()));
    }

    void eventReports() {
        Client c(server.baseUrl());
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
        QVERIFY(first.find("camera_id") == std::string::npos);
        QVERIFY(first.find("\"metadata\":{}") != std::string::npos);
        QVERIFY(first.find("\"error\":") == std::string::npos);
        QCOMPARE(body(reports[0])["level"].get<std::string>(), std::string("info"));

        const std::string second = reports[1]["body"];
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
        QCoro::waitFor(c.api->reportLog(report("x", "live", "y")));
    }

    void singleSignOnCodeExchangesOnce() {
        Client c(server.baseUrl());
        const QUrl start = c.api->buildSsoLoginUri(QStringLiteral("kalvor://sso/callback"));
        QVERIFY(start.toString(QUrl::FullyEncoded).contains(QStringLiteral("callback_mode=webview")));
        QVERIFY(!c.api->buildSsoLoginUri(QStringLiteral("kalvor://sso/callback"), false)
                     .toString()
                     .contains(QStringLiteral("callback_mode")));

        const std::string code =
            server.ssoCode(c.api->_getOrCreateDeviceId().toStdString(), "baove", "Baove@2026");
        QVERIFY(!code.empty());
        QVERIFY(QCoro::waitFor(c.auth->completeSsoLogin(QString::fromStdString(code), false)));
        QCOMPARE(c.auth->state().user->username, QStringLiteral("baove"));
        QCOMPARE(c.hints.loadUsernames(), QStringList{QStringLiteral("baove")});
        QVERIFY(!body(server.requestsTo("/api/mobile/sso/exchange/")[0]).contains("lat"));

        QVERIFY(!QCoro::waitFor(c.auth->completeSsoLogin(QString::fromStdString(code), false)));
        QCOMPARE(c.auth->state().error,
                 std::optional<QString>(QStringLiteral("Mã đăng nhập Ostrel không hợp lệ hoặc đã hết hạn")));
    }

    void singleSignOnWithLocation() {
        Client c(server.baseUrl());
        c.location.position = GeoPosition{21.03, 105.85};
        const std::string code = server.ssoCode(c.api->_getOrCreateDeviceId().toStdString(), "operator",
                                                operatorPassword.toStdString());
        QVERIFY(QCoro::waitFor(c.auth->completeSsoLogin(QString::fromStdString(code), true)));
        const json sent = body(server.requestsTo("/api/mobile/sso/exchange/")[0]);
        QCOMPARE(sent["lat"].get<double>(), 21.03);
        QCOMPARE(sent["lng"].get<double>(), 105.85);
    }

    void cameraListFollowsTheSession() {
        Client c(server.baseUrl());
        CamerasProvider cameras(*c.api, *c.auth);
        QCOMPARE(cameras.state().kind, CamerasState::Kind::Data);
        QVERIFY(cameras.state().cameras.isEmpty());

        QVERIFY(signIn(c, QStringLiteral("baove"), QStringLiteral("Baove@2026")));
        QCOMPARE(cameras.state().kind, CamerasState::Kind::Loading);
        QTRY_COMPARE(cameras.state().kind, CamerasState::Kind::Data);
        QCOMPARE(cameras.state().cameras.size(), 6);
        QCOMPARE(cameras.state().cameras.first().name, QStringLiteral("Cổng chính"));

        // A fresh load on demand keeps the list visible until the answer lands.
        server.addFault({{"path", "/api/mobile/cameras/"}, {"status", 500}, {"count", 1}});
        cameras.refresh();
        QCOMPARE(cameras.state().cameras.size(), 6);
        QTRY_VERIFY(cameras.state().cameras.isEmpty());
        QCOMPARE(cameras.state().kind,
                 CamerasState::Kind::Data); // a failed request is an empty list, not an error

        const size_t before = server.requestsTo("/api/mobile/cameras/").size();
        QCoro::waitFor(c.auth->logout());
        QCOMPARE(cameras.state().kind, CamerasState::Kind::Data);
        QVERIFY(cameras.state().cameras.isEmpty());
        QCOMPARE(server.requestsTo("/api/mobile/cameras/").size(), before);
    }

    void cameraListWithOneBadItemIsEmpty() {
        Client c(server.baseUrl());
        QVERIFY(signIn(c));
        server.addFault(
            {{"path", "/api/mobile/cameras/"},
             {"status", 200},
             {"body",
              {{"success", true}, {"data", {{{"id", 1}, {"name", "A"}}, {{"id", "2"}, {"name", "B"}}}}}}});
        QVERIFY(QCoro::waitFor(c.api->getCameras()).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestApiSession)
#include "tst_api_session.moc"
