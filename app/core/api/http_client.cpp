/*
 * Sends one HTTP request and folds whatever ends it into a single HttpResponse. HttpClient::send
 * merges client defaults with per-request values, then attaches helpers to the reply: ReplyWatch
 * may abort it and remembers why, and BodyFile, when a path is given, moves a successful body to
 * disk. Both work from the reply's signals while the coroutine is suspended. Once the reply has
 * finished, send asks the helpers for their reasons before it looks at Qt's own error, because an
 * abort they caused appears there merely as a cancelled operation.
 */
#include "http_client.h"

#include "json_body.h"

#include <QCoroNetworkReply>
#include <QFile>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace {

// Watches one reply and aborts it when a limit runs out, the answer's body
// grows too long or the caller cancels, remembering why. The time limits'
// phases follow the transfer: connecting until the first bytes go out, sending
// until the whole body has gone, then receiving.
class ReplyWatch final : public QObject {
public:
    // The watch is a child of the reply, so both go together and `_reply` stays valid for as long
    // as the watch exists.
    ReplyWatch(QNetworkReply* reply, const HttpTimeouts& t, qint64 bodySize, std::optional<qint64> maxBody)
        : QObject(reply)
        , _reply(reply)
        , _timeouts(t)
        , _bodyPending(bodySize > 0)
        , _maxBody(maxBody) {
        arm(_connect, t.connect, HttpError::ConnectTimeout);
        arm(_overall, t.overall, HttpError::OverallTimeout);
        connect(reply, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64 total) {
            // A total of zero or less says nothing about how far a body has got, so it must not
            // move the phases on.
            if (total <= 0)
                return;
            _connect.stop();
            if (sent < total) {
                // Armed by the first partial report and left running by later ones, so the limit
                // covers the whole upload: 100 of 400 bytes starts it, 200 of 400 changes nothing,
                // 400 of 400 ends the phase.
                if (!_send.isActive())
                    arm(_send, _timeouts.send, HttpError::SendTimeout);
                return;
            }
            _bodyPending = false;
            startReceiving();
        });
        // Qt reports the request as sent once its first bytes are written,
        // while a large body may still be on its way.
        connect(reply, &QNetworkReply::requestSent, this, [this] {
            _connect.stop();
            if (!_bodyPending)
                startReceiving();
        });
        connect(reply, &QNetworkReply::metaDataChanged, this, [this] {
            heardFrom();
            const QVariant length = _reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid())
                checkLength(length.toLongLong());
        });
        connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64) {
            heardFrom();
            checkLength(received);
        });
    }

    // Ends the request as Cancelled from the event loop: the stop may be
    // requested from inside a caller that must not see the request end under it.
    void cancel() {
        // The queued call runs in the thread this object lives in, and Qt drops it if the object
        // is destroyed first.
        QMetaObject::invokeMethod(
            this, [this] { end(HttpError::Cancelled); }, Qt::QueuedConnection);
    }

    HttpError reason() const { return _reason; }

private:
    void startReceiving() {
        _send.stop();
        // Both uploadProgress and requestSent can lead here; the flag lets the first arm the limit
        // and keeps a later one from restarting it.
        if (!_receiving) {
            _receiving = true;
            arm(_receive, _timeouts.receive, HttpError::ReceiveTimeout);
        }
    }

    // Makes the receive limit one on silence, not on total time: with 10 s, bytes arriving after 9
    // s move the expiry to 19 s. An inactive timer stays off, since the phase has not begun or has
    // no limit.
    void heardFrom() {
        if (_receive.isActive())
            _receive.start();
    }

    void checkLength(qint64 bytes) {
        // The limit itself is still allowed: with 100, a body of 100 bytes passes and 101 ends the
        // request.
        if (_maxBody && bytes > *_maxBody)
            end(HttpError::TooLarge);
    }

    void arm(QTimer& timer, const std::optional<std::chrono::milliseconds>& limit, HttpError why) {
        if (!limit)
            return;
        timer.setSingleShot(true);
        // Drops the handler of an earlier arming, so that one expiry never calls end twice.
        timer.disconnect(this);
        connect(&timer, &QTimer::timeout, this, [this, why] { end(why); });
        timer.start(*limit);
    }

    void end(HttpError why) {
        // The first cause wins, and a reply that has already finished keeps its result.
        if (_reason != HttpError::None || _reply->isFinished())
            return;
        // Set before the abort, because abort emits finished and can resume the waiting send,
        // which reads the reason at once.
        _reason = why;
        _reply->abort();
    }

    QNetworkReply* _reply;
    HttpTimeouts _timeouts;
    QTimer _connect, _send, _receive, _overall;
    HttpError _reason = HttpError::None;
    // True until the last byte of a non-empty body is reported sent; keeps requestSent from
    // starting the receive limit too early.
    bool _bodyPending;
    bool _receiving = false;
    std::optional<qint64> _maxBody;
};

// Moves a 2xx body from the reply into its file as it arrives, so that a
// large body never sits in memory; other bodies stay in the reply.
class BodyFile final {
public:
    BodyFile(QNetworkReply* reply, QString path, std::function<void(qint64, qint64)> received)
        : _reply(reply)
        , _file(std::move(path))
        , _received(std::move(received)) {
        reply->setReadBufferSize(1 << 20); // the socket waits while the disk is behind
        _readyRead = QObject::connect(reply, &QNetworkReply::readyRead, reply, [this] { drain(); });
    }
    // The reply outlives this object, as send only schedules its deletion; a late readyRead must
    // not reach a destroyed BodyFile.
    ~BodyFile() { QObject::disconnect(_readyRead); }
    BodyFile(const BodyFile&) = delete;
    BodyFile& operator=(const BodyFile&) = delete;

    // Runs on each readyRead and once more from send after the end. Bodies outside 2xx are left in
    // the reply, where send reads them into memory.
    void drain() {
        if (!_error.isEmpty() || !successful())
            return;
        // Opened only once a 2xx status is known, so a refused request leaves an existing file
        // untouched. The last call from send creates the file even for an empty body.
        if (!_file.isOpen() && !_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            fail(_file.errorString());
            return;
        }
        while (_reply->bytesAvailable() > 0) {
            const QByteArray chunk = _reply->read(256 * 1024);
            if (_file.write(chunk) != chunk.size()) {
                fail(_file.errorString());
                return;
            }
            _written += chunk.size();
        }
        // Because of that last call the same count can be reported twice.
        if (_received)
            _received(_written, announced());
        // QFile buffers its writes, so a full disk may show only when the rest is flushed.
        if (_reply->isFinished() && !_file.flush())
            fail(_file.errorString());
    }

    const QString& error() const { return _error; }
    qint64 written() const { return _written; }
    qint64 announced() const {
        const QVariant length = _reply->header(QNetworkRequest::ContentLengthHeader);
        return length.isValid() ? length.toLongLong() : -1;
    }
    // Without an announced length there is nothing to compare with, and the body counts as
    // complete.
    bool complete() const { return announced() < 0 || announced() == _written; }

private:
    bool successful() const {
        const int status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        return status >= 200 && status <= 299;
    }
    void fail(const QString& why) {
        // An empty `_error` means success, so a failure without a text needs one.
        _error = why.isEmpty() ? QStringLiteral("write failed") : why;
        _reply->abort();
    }

    QNetworkReply* _reply;
    QFile _file;
    std::function<void(qint64, qint64)> _received;
    qint64 _written = 0;
    QString _error;
    QMetaObject::Connection _readyRead;
};

// Separates a broken connection and Qt's own time-outs from the rest. HTTP error statuses such as
// 404 also fall under Other here; send turns them into Status.
HttpError classify(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
        return HttpError::Connection;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
        return HttpError::ReceiveTimeout;
    default:
        return HttpError::Other;
    }
}

// An unset limit means the default applies, so a request can replace a default but not switch it
// off.
std::optional<std::chrono::milliseconds> pick(const std::optional<std::chrono::milliseconds>& own,
                                              const std::optional<std::chrono::milliseconds>& fallback) {
    return own ? own : fallback;
}

} // namespace

void HttpRequest::setHeader(const QByteArray& name, const QByteArray& value) {
    for (auto& header : headers) {
        // Header names ignore case: setting `authorization` replaces the value of an existing
        // `Authorization`, which keeps its place and spelling.
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            header.second = value;
            return;
        }
    }
    headers.append({name, value});
}

HttpClient::HttpClient(QString baseUrl, HttpTimeouts defaults, QObject* parent)
    : QObject(parent)
    , _baseUrl(std::move(baseUrl))
    , _defaults(defaults) {
    // Our own timers decide when to give up.
    _network.setTransferTimeout(0);
}

void HttpClient::setDefaultHeader(const QByteArray& name, const QByteArray& value) {
    // A name added twice is stored twice, but setRawHeader replaces in send, so the later value
    // goes out.
    _defaultHeaders.append({name, value});
}

void HttpClient::addCaCertificates(const QList<QSslCertificate>& certificates) {
    if (!_ssl)
        _ssl = QSslConfiguration::defaultConfiguration();
    _ssl->addCaCertificates(certificates);
}

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request) {
    // Plain joining, with no slash put in between; with an empty base URL the path can be a
    // complete link.
    QUrl url(_baseUrl + request.path);
    if (!request.query.isEmpty())
        url.setQuery(request.query);
    QNetworkRequest netRequest(url);
    netRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (_ssl)
        netRequest.setSslConfiguration(*_ssl);
    for (const auto& [name, value] : _defaultHeaders)
        netRequest.setRawHeader(name, value);
    // Applied after the defaults, so a request's own value replaces a default of the same name.
    for (const auto& [name, value] : request.headers)
        netRequest.setRawHeader(name, value);

    HttpTimeouts limits;
    limits.connect = pick(request.timeouts.connect, _defaults.connect);
    limits.send = pick(request.timeouts.send, _defaults.send);
    limits.receive = pick(request.timeouts.receive, _defaults.receive);
    limits.overall = pick(request.timeouts.overall, _defaults.overall);

    QNetworkReply* reply = request.body
                               ? _network.sendCustomRequest(netRequest, request.method, *request.body)
                               : _network.sendCustomRequest(netRequest, request.method);
    auto* watch =
        new ReplyWatch(reply, limits, request.body ? request.body->size() : 0, request.maxBodyBytes);
    std::unique_ptr<BodyFile> bodyFile;
    if (request.saveBodyTo)
        bodyFile = std::make_unique<BodyFile>(reply, *request.saveBodyTo, std::move(request.received));
    // If the stop was requested earlier, the callback runs right here; cancel only queues the
    // abort, so the reply is still awaited normally.
    const std::stop_callback cancelling(request.stop, [watch] { watch->cancel(); });
    co_await reply;

    HttpResponse response;
    // A missing attribute converts to 0, the value for no answer.
    response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QUrl location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (location.isValid())
        response.redirectTarget = reply->url().resolved(location);
    if (bodyFile)
        bodyFile->drain();
    // An aborted reply may be closed and can no longer be read; the body then stays empty.
    if (reply->isOpen())
        response.body = reply->readAll();
    response.json = parseJsonBody(response.body);

    // The order matters. If writing fails during a 200 answer, the abort leaves a cancelled error
    // that classify calls Other, and with a status above 0 it would pass for Status. The helpers'
    // reasons therefore come first.
    if (bodyFile && !bodyFile->error().isEmpty()) {
        response.error = HttpError::File;
        response.errorText = bodyFile->error();
    } else if (watch->reason() != HttpError::None) {
        response.error = watch->reason();
        response.errorText = watch->reason() == HttpError::TooLarge    ? QStringLiteral("body too large")
                             : watch->reason() == HttpError::Cancelled ? QStringLiteral("cancelled")
                                                                       : QStringLiteral("time-out");
    } else if (reply->error() != QNetworkReply::NoError) {
        // A 404 becomes Status, a connection closed after a 200 line stays Connection, and a
        // failed TLS handshake with status 0 stays Other.
        const HttpError kind = classify(reply->error());
        // An HTTP error status is the server's answer; a broken transfer is not,
        // even when a status line arrived before the connection was cut.
        response.error = kind == HttpError::Other && response.status > 0 ? HttpError::Status : kind;
        response.errorText = reply->errorString();
    } else if (response.status < 200 || response.status > 299) {
        // Redirects end here too: under the manual policy Qt reports a 302 without an error, and
        // redirectTarget is already filled in.
        response.error = HttpError::Status;
        response.errorText = QStringLiteral("HTTP %1").arg(response.status);
    } else if (bodyFile && !bodyFile->complete()) {
        // The connection ended quietly before the announced length.
        response.error = HttpError::Connection;
        response.errorText = QStringLiteral("incomplete body: %1 of %2 bytes")
                                 .arg(bodyFile->written())
                                 .arg(bodyFile->announced());
    }
    // This code may be running inside the reply's own finished signal, so the reply must not be
    // deleted on the spot.
    reply->deleteLater();
    co_return response;
}
