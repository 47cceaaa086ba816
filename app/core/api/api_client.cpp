/*
 * Sends the app's requests to the server and keeps the session they run under: the token pair, the
 * device id and the base address. Calls build a request, pass it through send(), which adds the
 * bearer and may refresh once after a 401, and leave the reading of the answer to ApiAnswers.
 * Tokens live in memory and in protected storage, with plain preferences read only to move older
 * values over. _tokenGeneration ties it together: sign-ins and clearTokens() raise it, and work
 * that finds it changed after a wait drops its result instead of touching the newer session.
 */
#include "api_client.h"

#include "core/storage/secure_storage.h"
#include "core/util/naive_time.h"
#include "core/util/with_timeout.h"
#include "json_body.h"
#include "login_location.h"
#include "platform/preference_store.h"

#include <QDebug>
#include <QRandomGenerator>
#include <QUrlQuery>

using namespace std::chrono_literals;

namespace {

const QString accessTokenName = QStringLiteral("vod_access_token");
const QString refreshTokenName = QStringLiteral("vod_refresh_token");
const QString deviceIdName = QStringLiteral("vod_device_id");

HttpRequest jsonPost(const QString& path, const QByteArray& body) {
    HttpRequest r;
    r.method = "POST";
    r.path = path;
    r.body = body;
    return r;
}

// One limit for all four timeouts, so none of them is left open.
HttpTimeouts allOf(std::chrono::milliseconds limit) {
    return HttpTimeouts{limit, limit, limit, limit};
}

} // namespace

ApiClient::ApiClient(Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , _deps(std::move(dependencies))
    , _baseUrl(_normalizeBaseUrl(_deps.baseUrl)) {
    _httpClient = std::make_unique<HttpClient>(_baseUrl, HttpTimeouts{10s, std::nullopt, 30s, std::nullopt});
    _httpClient->setDefaultHeader("Content-Type", "application/json");
}

ApiClient::~ApiClient() = default;

// Request paths begin with a slash, so the base loses one at its end: "host/" + "/api" would
// otherwise give "host//api".
QString ApiClient::_normalizeBaseUrl(const QString& url) {
    QString trimmed = url.trimmed();
    if (trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    return trimmed;
}

// Opened on first use and then kept. A missing factory and a factory that gives nothing both
// throw, and since _storage stays empty the next call tries again. Each caller has to expect
// SecureStorageError.
SecureStorage& ApiClient::_secureStorage() {
    if (!_storage) {
        if (!_deps.secureStorage)
            throw SecureStorageError("no protected storage");
        _storage = _deps.secureStorage();
        if (!_storage)
            throw SecureStorageError("no protected storage");
    }
    return *_storage;
}

QString ApiClient::_createDeviceId() {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    QString id = QLatin1String(deviceIdPrefix);
    id.reserve(id.size() + deviceIdRandomLength);
    QRandomGenerator* random = QRandomGenerator::system();
    // The alphabet holds 26 + 26 + 10 + 2 = 64 characters, so bounded(64), which gives 0 to 63,
    // reaches each one and never the closing null. A change to the alphabet must change that
    // number too.
    for (int i = 0; i < deviceIdRandomLength; ++i)
        id += QLatin1Char(alphabet[random->bounded(64)]);
    return id;
}

// Looks in memory, then protected storage, then the older preferences, and makes a new id only
// when all three fail. A stored text without the prefix is treated as missing and gets
// overwritten. Storage errors pass to the caller.
QString ApiClient::_getOrCreateDeviceId() {
    if (_deviceId && !_deviceId->isEmpty())
        return *_deviceId;
    const QLatin1String prefix(deviceIdPrefix);
    SecureStorage& storage = _secureStorage();
    if (auto stored = storage.read(deviceIdName); stored && stored->startsWith(prefix)) {
        _deviceId = *stored;
        return *_deviceId;
    }
    if (_deps.preferences) {
        if (auto legacy = _deps.preferences->getString(deviceIdName); legacy && legacy->startsWith(prefix)) {
            // Written to protected storage before it is removed from the preferences: if the write
            // throws, the old copy is still there for the next try.
            storage.write(deviceIdName, *legacy);
            _deps.preferences->remove(deviceIdName);
            _deviceId = *legacy;
            return *_deviceId;
        }
    }
    const QString created = _createDeviceId();
    // The id is kept in memory only after the write succeeded, so an id that could not be stored
    // is not used for requests.
    storage.write(deviceIdName, created);
    _deviceId = created;
    return created;
}

// Memory is set before storage is touched. When storage throws, the new pair is therefore still
// usable for this run, which initFromStorage() counts on for older tokens.
void ApiClient::_saveTokens(const QString& access, const QString& refresh) {
    _accessToken = access;
    _refreshToken = refresh;
    SecureStorage& storage = _secureStorage();
    storage.write(accessTokenName, access);
    storage.write(refreshTokenName, refresh);
}

void ApiClient::clearTokens() {
    // Raised first, so requests and sign-ins still waiting for an answer see that their session is
    // over and neither retry nor store tokens.
    ++_tokenGeneration;
    _accessToken.reset();
    _refreshToken.reset();
    if (_deps.preferences) {
        _deps.preferences->remove(accessTokenName);
        _deps.preferences->remove(refreshTokenName);
    }
    // Memory and preferences are already cleared here, so a storage failure is only logged and the
    // sign-out still holds for this run.
    try {
        SecureStorage& storage = _secureStorage();
        storage.remove(accessTokenName);
        storage.remove(refreshTokenName);
    } catch (const SecureStorageError& e) {
        qDebug() << "[Api] stored tokens could not be removed:" << e.what();
    }
}

// Loads the saved session at start. Storage that cannot be opened ends it with SecureStorageError
// before the preferences are looked at.
QCoro::Task<bool> ApiClient::initFromStorage() {
    SecureStorage& storage = _secureStorage();
    _accessToken = storage.read(accessTokenName);
    _refreshToken = storage.read(refreshTokenName);

    if (_deps.preferences) {
        const auto plainAccess = _deps.preferences->getString(accessTokenName);
        const auto plainRefresh = _deps.preferences->getString(refreshTokenName);
        // Plain tokens are taken only as a full pair and only when the sealed pair is incomplete.
        // They replace both values, so an access token is never joined with a refresh token from
        // the other place.
        if ((!_accessToken || !_refreshToken) && plainAccess && plainRefresh) {
            try {
                _saveTokens(*plainAccess, *plainRefresh);
            } catch (const SecureStorageError& e) {
                // Held in memory for this run; never left in clear for the next.
                qDebug() << "[Api] older tokens not sealed:" << e.what();
            }
        }
        // Removed whether they were used or not, so an outdated plain pair cannot come back later.
        _deps.preferences->remove(accessTokenName);
        _deps.preferences->remove(refreshTokenName);
    }

    _getOrCreateDeviceId();
    _baseUrl = _normalizeBaseUrl(_deps.baseUrl);
    _httpClient->setBaseUrl(_baseUrl);
    // True means only that an access token is stored; whether the server still accepts it shows
    // with the first request.
    co_return _accessToken.has_value();
}

// Without a token the request goes out with no Authorization header, as on a first sign-in.
void ApiClient::applyBearer(HttpRequest& request) const {
    if (_accessToken)
        request.setHeader("Authorization", "Bearer " + _accessToken->toUtf8());
}

QCoro::Task<HttpResponse> ApiClient::send(HttpRequest request) {
    // Taken before the first wait, for comparison after each one. A successful refresh does not
    // raise the number, because it continues the same session.
    const quint64 generation = _tokenGeneration;
    applyBearer(request);
    HttpResponse first = co_await _httpClient->send(request);
    // Refreshing makes sense only for a 401 on a request that allows it, with a refresh token at
    // hand and the session unchanged. Any other answer goes back as it came.
    if (first.status != 401 || !request.refreshOn401 || !_refreshToken || generation != _tokenGeneration)
        co_return first;
    // The generation is compared after the refresh has been awaited, so a sign-out during the
    // refresh stops the repeat from going out.
    if (!co_await _tryRefresh() || generation != _tokenGeneration)
        co_return first;
    request.refreshOn401 = false;
    // Applied again because the refresh has replaced _accessToken; the request still carries the
    // old bearer.
    applyBearer(request);
    HttpResponse retry = co_await _httpClient->send(request);
    // A repeat that fails is dropped and the caller gets the first 401. An export that answers 401
    // and then 500 is thus reported with the 401.
    co_return retry.ok() ? retry : first;
}

QCoro::Task<bool> ApiClient::_tryRefresh() {
    if (!_refreshToken)
        co_return false;
    const quint64 generation = _tokenGeneration;
    // Its own client: no bearer and no refresh of its own. The receive limit
    // keeps a server that accepts and never answers from holding the request
    // that waits on this refresh for ever.
    HttpClient client(_baseUrl, HttpTimeouts{10s, std::nullopt, 30s, std::nullopt});
    HttpRequest request = jsonPost(QStringLiteral("/api/mobile/refresh/"),
                                   JsonBody().add(QStringLiteral("refresh"), *_refreshToken).toJson());
    request.setHeader("Content-Type", "application/json");
    const HttpResponse response = co_await client.send(request);
    // Checked before saving: a pair fetched for an ended session would otherwise overwrite the
    // cleared or newer tokens.
    if (generation != _tokenGeneration)
        co_return false;
    const std::optional<ApiAnswers::TokenPair> tokens = ApiAnswers::refreshedTokens(response);
    if (!tokens)
        co_return false;
    try {
        _saveTokens(tokens->access, tokens->refresh);
    } catch (const SecureStorageError&) {
        // The refresh counts as failed, so the waiting request keeps its 401, although
        // _saveTokens() has already put the new pair in memory for later requests.
        co_return false;
    }
    co_return true;
}

QCoro::Task<SignInResult> ApiClient::signIn(HttpRequest request, ApiAnswers::SignInKind kind,
                                            quint64 generation) {
    // A 401 here is the answer to the sign-in itself; refreshing an older session and sending it
    // again would not help.
    request.refreshOn401 = false;
    const HttpResponse response = co_await send(std::move(request));
    // The caller gave up, signed out or started another sign-in meanwhile:
    // this answer belongs to nobody, and its tokens must not be kept.
    if (generation != _tokenGeneration)
        co_return SignInResult{false, std::nullopt, VODUser::empty()};
    // Throws MalformedResponse for a success that cannot be used, before anything is saved. Saving
    // may throw as well, and both errors reach whoever awaits the sign-in.
    ApiAnswers::SignIn answer = ApiAnswers::signIn(response, kind);
    if (answer.tokens)
        _saveTokens(answer.tokens->access, answer.tokens->refresh);
    co_return answer.result;
}

QCoro::Task<SignInResult> ApiClient::login(QString username, QString password, std::optional<double> latitude,
                                           std::optional<double> longitude) {
    // Raised at the start, so an earlier sign-in still under way becomes stale and cannot store
    // its tokens over this one's.
    const quint64 generation = ++_tokenGeneration;
    const QString deviceId = _getOrCreateDeviceId();
    JsonBody body;
    body.add(QStringLiteral("username"), username)
        .add(QStringLiteral("password"), password)
        .add(QStringLiteral("device_id"), deviceId)
        .add(QStringLiteral("device_name"), QLatin1String(deviceName))
        .add(QStringLiteral("client_type"), QLatin1String(clientType));
    // Each coordinate is sent only when known; the fields are left out and not sent as null.
    if (latitude)
        body.add(QStringLiteral("lat"), *latitude);
    if (longitude)
        body.add(QStringLiteral("lng"), *longitude);
    HttpRequest request = jsonPost(QStringLiteral("/api/mobile/login/"), body.toJson());
    request.timeouts = allOf(3s);
    co_return co_await signIn(std::move(request), ApiAnswers::SignInKind::Password, generation);
}

QCoro::Task<std::optional<VODUser>> ApiClient::getProfile() {
    HttpRequest request;
    request.path = QStringLiteral("/api/mobile/me/");
    const HttpResponse response = co_await send(std::move(request));
    co_return ApiAnswers::profile(response);
}

QCoro::Task<> ApiClient::logout() {
    // The request needs the bearer, so it goes before clearTokens(). Whatever goes wrong with it,
    // a missing device id included, is logged and the local sign-out still follows.
    try {
        const QString deviceId = _getOrCreateDeviceId();
        JsonBody body;
        body.add(QStringLiteral("device_id"), deviceId)
            .add(QStringLiteral("device_name"), QLatin1String(deviceName))
            .add(QStringLiteral("client_type"), QLatin1String(clientType));
        co_await send(jsonPost(QStringLiteral("/api/mobile/logout/"), body.toJson()));
    } catch (const std::exception& e) {
        qDebug() << "[Api] sign-out request not sent:" << e.what();
    }
    clearTokens();
}

QCoro::Task<std::optional<QString>> ApiClient::prepareLoginLocationPermission() {
    if (!_deps.location)
        co_return QStringLiteral("Dịch vụ vị trí Windows đang tắt, desktop sẽ không có GPS đăng nhập");
    // The leading :: picks the free function; the plain name would find this method, which hides
    // it.
    co_return co_await ::prepareLoginLocationPermission(*_deps.location);
}

QCoro::Task<std::optional<GeoPosition>> ApiClient::getLoginPosition(bool checkPermission) {
    if (!_deps.location)
        co_return std::nullopt;
    co_return co_await ::getLoginPosition(*_deps.location, checkPermission);
}

QUrl ApiClient::buildSsoLoginUri(const QString& redirectUri, bool webview) {
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("device_id"), _getOrCreateDeviceId());
    query.addQueryItem(QStringLiteral("device_name"), QLatin1String(deviceName));
    query.addQueryItem(QStringLiteral("client_type"), QLatin1String(clientType));
    if (webview)
        query.addQueryItem(QStringLiteral("callback_mode"), QStringLiteral("webview"));
    query.addQueryItem(QStringLiteral("redirect_uri"), redirectUri);
    QUrl url(_baseUrl + QStringLiteral("/api/mobile/sso/start/"));
    // Encode every reserved character in the values (":" and "/" of the
    // redirect address included), as URL queries usually are.
    QString encoded;
    for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (!encoded.isEmpty())
            encoded += QLatin1Char('&');
        encoded += QString::fromLatin1(QUrl::toPercentEncoding(key)) + QLatin1Char('=') +
                   QString::fromLatin1(QUrl::toPercentEncoding(value));
    }
    url.setQuery(encoded, QUrl::StrictMode);
    return url;
}

QCoro::Task<SignInResult> ApiClient::exchangeSsoCode(QString code, bool includeLocation) {
    // Raised before the position is looked up, so a sign-out during that wait also makes the
    // answer of this exchange stale.
    const quint64 generation = ++_tokenGeneration;
    const QString deviceId = _getOrCreateDeviceId();
    std::optional<GeoPosition> position;
    if (includeLocation) {
        // Permission check and position together get 5 s, so that with the
        // exchange's own 5 s the whole sign-in fits the caller's 10 s.
        try {
            // The awaited value is an optional around getLoginPosition's own optional; value_or
            // folds an empty outer one into "no position".
            position = (co_await withTimeout(getLoginPosition(true), 5s)).value_or(std::nullopt);
        } catch (...) {
            // The position is an extra: without it the exchange goes on and lat and lng are left
            // out.
            position.reset();
        }
    }
    JsonBody body;
    body.add(QStringLiteral("code"), code)
        .add(QStringLiteral("device_id"), deviceId)
        .add(QStringLiteral("device_name"), QLatin1String(deviceName))
        .add(QStringLiteral("client_type"), QLatin1String(clientType));
    if (position) {
        body.add(QStringLiteral("lat"), position->latitude);
        body.add(QStringLiteral("lng"), position->longitude);
    }
    HttpRequest request = jsonPost(QStringLiteral("/api/mobile/sso/exchange/"), body.toJson());
    request.timeouts = allOf(5s);
    co_return co_await signIn(std::move(request), ApiAnswers::SignInKind::SingleSignOn, generation);
}

QCoro::Task<QList<VODCamera>> ApiClient::getCameras() {
    HttpRequest request;
    request.path = QStringLiteral("/api/mobile/cameras/");
    const HttpResponse response = co_await send(std::move(request));
    co_return ApiAnswers::cameras(response);
}

QCoro::Task<std::optional<SdkConnection>> ApiClient::getSdkConnection(qint64 cameraId) {
    HttpRequest request;
    request.path = QStringLiteral("/api/mobile/sdk-connection/%1/").arg(cameraId);
    const HttpResponse response = co_await send(std::move(request));
    co_return ApiAnswers::sdkConnection(response);
}

// The arguments are taken by value, as in the other coroutines here, because a reference could
// dangle once the task is suspended.
QCoro::Task<DownloadStart> ApiClient::startDownload(qint64 cameraId, QDateTime start, QDateTime end) {
    JsonBody body;
    body.add(QStringLiteral("camera_id"), cameraId)
        .add(QStringLiteral("start_time"), NaiveTime::isoText(start))
        .add(QStringLiteral("end_time"), NaiveTime::isoText(end));
    const HttpResponse response =
        co_await send(jsonPost(QStringLiteral("/api/mobile/download/start/"), body.toJson()));
    co_return ApiAnswers::downloadStart(response);
}

QCoro::Task<DownloadStatus> ApiClient::getDownloadStatus(QString id) {
    HttpRequest request;
    request.path = QStringLiteral("/api/mobile/download/status/");
    request.query.addQueryItem(QStringLiteral("id"), id);
    const HttpResponse response = co_await send(std::move(request));
    co_return ApiAnswers::downloadStatus(response);
}

QCoro::Task<QString> ApiClient::downloadFile(QString id, QString path,
                                             std::function<void(qint64, qint64)> progress) {
    HttpRequest request;
    request.path = QStringLiteral("/api/mobile/download/file/");
    request.query.addQueryItem(QStringLiteral("id"), id);
    // The body goes to this path and not into the response. send() copies the request for each
    // attempt, so a repeat after a 401 keeps the same path and progress callback.
    request.saveBodyTo = path;
    request.received = std::move(progress);
    const HttpResponse response = co_await send(std::move(request));
    // An empty text means the file was fetched; anything else is the reason it was not.
    co_return ApiAnswers::downloadFailure(response);
}

QCoro::Task<std::optional<AppUpdateInfo>> ApiClient::checkAppUpdate() {
    HttpRequest request;
    request.path = QStringLiteral("/api/mobile/app-version/");
    request.query.addQueryItem(QStringLiteral("platform"), QStringLiteral("desktop"));
    // "+" stands for a blank in a query: the version goes fully encoded.
    request.query.addQueryItem(
        QStringLiteral("current_version"),
        QString::fromLatin1(QUrl::toPercentEncoding(QLatin1String(AppUpdateInfo::buildVersion))));
    // A version such as "1.2.0+7" has been added as "1.2.0%2B7" by now.
    const HttpResponse response = co_await send(std::move(request));
    co_return ApiAnswers::appUpdate(response);
}

QCoro::Task<> ApiClient::reportLog(LogReport report) {
    // Signed out there is no bearer to send, so the event is dropped without a request.
    if (!_accessToken)
        co_return;
    try {
        JsonBody body;
        body.add(QStringLiteral("category"), report.category)
            .add(QStringLiteral("action"), report.action)
            .add(QStringLiteral("level"), report.level.isEmpty() ? QStringLiteral("info") : report.level)
            .add(QStringLiteral("message"), report.message);
        if (report.cameraId)
            body.add(QStringLiteral("camera_id"), *report.cameraId);
        body.add(QStringLiteral("device_id"), _getOrCreateDeviceId())
            .add(QStringLiteral("device_name"), QLatin1String(deviceName))
            .add(QStringLiteral("client_type"), QLatin1String(clientType))
            .add(QStringLiteral("metadata"), report.metadata);
        if (report.error)
            body.add(QStringLiteral("error"), *report.error);
        if (report.stacktrace)
            body.add(QStringLiteral("stacktrace"), *report.stacktrace);
        co_await send(jsonPost(QStringLiteral("/api/mobile/logs/report/"), body.toJson()));
    } catch (...) {
        // An event that cannot be delivered is lost; the feature goes on.
    }
}
