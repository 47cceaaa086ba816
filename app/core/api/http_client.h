#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QJsonValue>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <utility>

struct HttpTimeouts {
    using ms = std::chrono::milliseconds;
    std::optional<ms> connect; // until the request has gone out
    std::optional<ms> send;    // while the body is being uploaded
    std::optional<ms> receive; // silence while waiting for and reading the answer
    std::optional<ms> overall; // the whole call
};

struct HttpRequest {
    QByteArray method = "GET";
    QString path; // relative to the base URL
    QUrlQuery query;
    std::optional<QByteArray> body;
    QList<std::pair<QByteArray, QByteArray>> headers;
    // Per-request limits; unset ones fall back to the client's defaults.
    HttpTimeouts timeouts;
    // Whether a 401 may start a token refresh and a re-send. Off for the single
    // re-send after a refresh (its own 401 is final) and for sign-in requests,
    // whose 401 answers the credentials, not a token.
    bool refreshOn401 = true;
    // With a path, a 2xx body goes straight into that file (created afresh,
    // or emptied, when such an answer starts) and never into memory; other
    // answers keep their body in memory as usual. `received` hears the bytes
    // written so far and the announced total (-1 when unknown).
    std::optional<QString> saveBodyTo;
    std::function<void(qint64 received, qint64 total)> received;
    // The longest body taken. A longer one ends the request as TooLarge: an
    // announced length at once, before any of the body is read, and a body
    // without one as soon as it grows past the limit.
    std::optional<qint64> maxBodyBytes;
    // A stop request ends the request as Cancelled.
    std::stop_token stop;

    void setHeader(const QByteArray& name, const QByteArray& value);
};

enum class HttpError {
    None,
    Status,         // the server answered with a status outside 200..299
    ConnectTimeout, // no connection (or request not sent) in time
    SendTimeout,
    ReceiveTimeout,
    OverallTimeout, // the request's own overall limit ran out
    Connection,     // refused, unreachable, reset, cut, or a body shorter than announced
    File,           // the body could not be written to its file
    TooLarge,       // the body is longer than the request's maxBodyBytes
    Cancelled,      // the request's stop token asked for it
    Other,
};

struct HttpResponse {
    HttpError error = HttpError::None;
    int status = 0; // 0 when no answer came
    QByteArray body;
    QJsonValue json; // the body decoded, Undefined when it is not JSON
    QString errorText;
    // Where a 3xx answer points, resolved against the request's address;
    // redirects are never followed by the client itself.
    QUrl redirectTarget;

    bool ok() const { return error == HttpError::None; }
    bool isTimeout() const {
        return error == HttpError::ConnectTimeout || error == HttpError::SendTimeout ||
               error == HttpError::ReceiveTimeout;
    }
};

// One HTTP client with a base URL, default headers and default time-outs.
// Statuses outside 200..299 are failures, with the answer kept.
class HttpClient final : public QObject {
    Q_OBJECT
public:
    HttpClient(QString baseUrl, HttpTimeouts defaults, QObject* parent = nullptr);

    void setBaseUrl(const QString& baseUrl) { _baseUrl = baseUrl; }
    const QString& baseUrl() const { return _baseUrl; }
    void setDefaultHeader(const QByteArray& name, const QByteArray& value);
    // Certificates trusted besides the system's, for this client alone.
    void addCaCertificates(const QList<QSslCertificate>& certificates);

    QCoro::Task<HttpResponse> send(HttpRequest request);

private:
    QString _baseUrl;
    HttpTimeouts _defaults;
    QList<std::pair<QByteArray, QByteArray>> _defaultHeaders;
    std::optional<QSslConfiguration> _ssl;
    QNetworkAccessManager _network;
};
