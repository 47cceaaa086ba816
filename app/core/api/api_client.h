#pragma once

#include "api_answers.h"
#include "http_client.h"
#include "platform/location_service.h"

#include <QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class PreferenceStore;
class SecureStorage;

// One client event for the server's log.
struct LogReport {
    QString action;
    QString category;
    QString message;
    QString level = QStringLiteral("info");
    std::optional<qint64> cameraId;
    std::optional<QString> error;
    std::optional<QString> stacktrace;
    QJsonObject metadata;
};

// The one client of the server's mobile API: base URL, bearer token, silent
// refresh on 401, token persistence and the device identity.
class ApiClient final : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        PreferenceStore* preferences = nullptr; // plain store, for legacy values; may be null
        // Opens protected storage on first need; may throw SecureStorageError.
        std::function<std::unique_ptr<SecureStorage>()> secureStorage;
        LocationService* location = nullptr; // may be null: no location then
        QString baseUrl;                     // before normalisation
    };

    static constexpr const char* deviceName = "VOD OSKAV Desktop App";
    static constexpr const char* clientType = "desktop";
    static constexpr const char* deviceIdPrefix = "kalvor-";
    static constexpr int deviceIdRandomLength = 1012;

    explicit ApiClient(Dependencies dependencies, QObject* parent = nullptr);
    ~ApiClient() override;

    const QString& baseUrl() const { return _baseUrl; }
    const std::optional<QString>& accessToken() const { return _accessToken; }
    const std::optional<QString>& refreshToken() const { return _refreshToken; }

    // Tokens and device id from storage (moving legacy plain values); true when
    // an access token is now held. Throws SecureStorageError when storage
    // cannot be opened.
    QCoro::Task<bool> initFromStorage();
    // Forgets the tokens in memory and in storage; work on the old token state
    // still in flight becomes stale.
    void clearTokens();
    // Makes every refresh, re-send and sign-in in flight stale without touching
    // the tokens: none of them will store a pair. For callers that gave up
    // waiting for a sign-in.
    void dropPendingTokenWork() { ++_tokenGeneration; }

    QCoro::Task<SignInResult> login(QString username, QString password, std::optional<double> latitude,
                                    std::optional<double> longitude);
    QCoro::Task<std::optional<VODUser>> getProfile();
    QCoro::Task<> logout();

    QCoro::Task<std::optional<QString>> prepareLoginLocationPermission();
    QCoro::Task<std::optional<GeoPosition>> getLoginPosition(bool checkPermission = true);

    QUrl buildSsoLoginUri(const QString& redirectUri, bool webview = true);
    QCoro::Task<SignInResult> exchangeSsoCode(QString code, bool includeLocation);

    QCoro::Task<QList<VODCamera>> getCameras();
    // The camera's recorder record, or none for any failure (the callers
    // show their own texts).
    QCoro::Task<std::optional<SdkConnection>> getSdkConnection(qint64 cameraId);

    // Exports cut on the server from a camera's recording: start one, ask how
    // far it is, fetch the finished file. Times are naive local values.
    QCoro::Task<DownloadStart> startDownload(qint64 cameraId, QDateTime start, QDateTime end);
    QCoro::Task<DownloadStatus> getDownloadStatus(QString id);
    // Streams the file into `path` (the body of each attempt starts the file
    // afresh; a refused attempt writes nothing). Empty on success, else why
    // not; a body shorter than announced is a failure.
    QCoro::Task<QString> downloadFile(QString id, QString path,
                                      std::function<void(qint64 received, qint64 total)> progress);

    // What the server says about newer desktop versions; none for any
    // failure. Also asked before sign-in.
    QCoro::Task<std::optional<AppUpdateInfo>> checkAppUpdate();

    // Fire and forget: never throws, nothing sent while signed out.
    QCoro::Task<> reportLog(LogReport report);

    // Protected storage, opened on first need (the login screen keeps the
    // remembered password there too). Throws SecureStorageError when it
    // cannot be opened.
    SecureStorage& secureStorage() { return _secureStorage(); }

    // Every API request goes through here: bearer token, then one refresh and
    // re-send on a 401.
    QCoro::Task<HttpResponse> send(HttpRequest request);

private:
    friend class ApiClientTestAccess;
    // Keeps both in memory, then persists them; throws SecureStorageError when
    // persisting fails (the pair is held in memory all the same).
    void _saveTokens(const QString& access, const QString& refresh);
    QCoro::Task<bool> _tryRefresh();
    QString _getOrCreateDeviceId();
    static QString _createDeviceId();
    static QString _normalizeBaseUrl(const QString& url);
    SecureStorage& _secureStorage();

    void applyBearer(HttpRequest& request) const;
    QCoro::Task<SignInResult> signIn(HttpRequest request, ApiAnswers::SignInKind kind, quint64 generation);

    Dependencies _deps;
    QString _baseUrl;
    std::unique_ptr<HttpClient> _httpClient;
    std::unique_ptr<SecureStorage> _storage;
    std::optional<QString> _accessToken;
    std::optional<QString> _refreshToken;
    std::optional<QString> _deviceId;
    // Advanced by clearTokens, by every sign-in and by dropPendingTokenWork. A
    // refresh, re-send or sign-in that started under an older value neither
    // stores tokens nor sends again: a late answer must not bring back a
    // session that was ended.
    quint64 _tokenGeneration = 0;
};
