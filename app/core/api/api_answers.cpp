/*
 * Turns raw HTTP answers into the typed results the client hands on, keeping no state between
 * calls. Most readers first want both a good HTTP status and a body whose success field is true,
 * then pick out their payload; anything less becomes an empty value or a result with an error
 * text. Sign-in is stricter and throws when a claimed success lacks its tokens or user. The texts
 * made here are shown in Vietnamese, and a text from the server usually comes before them.
 */
#include "api_answers.h"

#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace ApiAnswers {
namespace {

const QString textTimeout = QStringLiteral("Server không phản hồi (timeout)");
const QString textTooManyAttempts = QStringLiteral("Quá nhiều lần thử. Vui lòng đợi 5 phút.");

// Only the JSON value true counts: a 1 or the text "true" is read as a failure.
bool isSuccess(const QJsonValue& json) {
    return json.isObject() && json.toObject().value(QStringLiteral("success")) == QJsonValue(true);
}

// An error that is present but not a text, such as a number or an object, counts as none, so
// callers fall back to their own wording.
std::optional<QString> errorField(const QJsonValue& json) {
    if (!json.isObject())
        return std::nullopt;
    const QJsonValue error = json.toObject().value(QStringLiteral("error"));
    if (!error.isString())
        return std::nullopt;
    return error.toString();
}

// Ids and other scalars the server may send as numbers or texts.
std::optional<QString> scalarText(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double: {
        const double d = value.toDouble();
        // Whole numbers below 9.0e15 are exact in a double and fit a qint64, so an id of 42 reads
        // "42" with no exponent or fraction. Others get 17 digits, enough to keep the double's
        // value: 1.5 stays "1.5".
        if (d == std::floor(d) && std::abs(d) < 9.0e15)
            return QString::number(qint64(d));
        return QString::number(d, 'g', 17);
    }
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    default:
        return std::nullopt;
    }
}

std::optional<QString> textField(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

QString failureText(const HttpResponse& response, SignInKind kind) {
    // The order of these tests decides the text. A 429 is read as too many attempts for passwords
    // only, and an overall timeout wins over whatever the body holds. The other timeouts and a
    // lost connection come after the server's own error text, so they speak only when there is
    // none.
    if (kind == SignInKind::Password && response.status == 429)
        return errorField(response.json).value_or(textTooManyAttempts);
    if (response.error == HttpError::OverallTimeout)
        return textTimeout;
    if (auto error = errorField(response.json))
        return *error;
    if (response.isTimeout())
        return textTimeout;
    if (response.error == HttpError::Connection)
        return kind == SignInKind::Password
                   ? QStringLiteral("Không thể kết nối tới server. Kiểm tra URL và mạng.")
                   : QStringLiteral("Không thể kết nối tới server. Kiểm tra mạng.");
    return kind == SignInKind::Password ? QStringLiteral("Không thể kết nối server")
                                        : QStringLiteral("Không thể hoàn tất đăng nhập Ostrel");
}

std::optional<TokenPair> tokenPair(const QJsonValue& tokens) {
    // toObject() gives an empty object for any other type, so these reads are harmless before the
    // type test below. Half a pair counts as no pair.
    const QJsonValue access = tokens.toObject().value(QStringLiteral("access"));
    const QJsonValue refresh = tokens.toObject().value(QStringLiteral("refresh"));
    if (!tokens.isObject() || !access.isString() || !refresh.isString())
        return std::nullopt;
    return TokenPair{access.toString(), refresh.toString()};
}

// The payload of a successful answer; Undefined for any failure.
QJsonValue successData(const HttpResponse& response, const QString& key) {
    if (!response.ok() || !isSuccess(response.json))
        return {};
    return response.json.toObject().value(key);
}

} // namespace

SignIn signIn(const HttpResponse& response, SignInKind kind) {
    if (!response.ok())
        return {{false, failureText(response, kind), VODUser::empty()}, std::nullopt};
    // The server answered properly but refused: its own text is passed on, and with no readable
    // text the error stays unset, unlike the branch above, which always has one.
    if (!isSuccess(response.json))
        return {{false, errorField(response.json), VODUser::empty()}, std::nullopt};
    const QJsonObject body = response.json.toObject();
    std::optional<TokenPair> tokens = tokenPair(body.value(QStringLiteral("tokens")));
    // Both parts are checked before anything is returned, so the caller never gets tokens to store
    // for a user that could not be read.
    if (!tokens)
        throw MalformedResponse("sign-in answer without a token pair");
    const std::optional<VODUser> user = VODUser::fromJson(body.value(QStringLiteral("user")));
    if (!user)
        throw MalformedResponse("sign-in answer without a readable user");
    return {{true, std::nullopt, *user}, std::move(tokens)};
}

std::optional<TokenPair> refreshedTokens(const HttpResponse& response) {
    return tokenPair(successData(response, QStringLiteral("tokens")));
}

std::optional<VODUser> profile(const HttpResponse& response) {
    if (!response.ok() || !isSuccess(response.json))
        return std::nullopt;
    return VODUser::fromJson(response.json.toObject().value(QStringLiteral("user")));
}

QList<VODCamera> cameras(const HttpResponse& response) {
    if (!response.ok() || !isSuccess(response.json))
        return {};
    return VODCamera::listFromJson(response.json.toObject().value(QStringLiteral("data")))
        .value_or(QList<VODCamera>{});
}

std::optional<SdkConnection> sdkConnection(const HttpResponse& response) {
    const QJsonValue data = successData(response, QStringLiteral("data"));
    // A failed answer and a missing or mistyped data field look the same here: neither is an
    // object.
    if (!data.isObject())
        return std::nullopt;
    return SdkConnection::fromJson(data);
}

std::optional<AppUpdateInfo> appUpdate(const HttpResponse& response) {
    const QJsonValue data = successData(response, QStringLiteral("data"));
    if (!data.isObject())
        return std::nullopt;
    return AppUpdateInfo::fromJson(data.toObject());
}

DownloadStart downloadStart(const HttpResponse& response) {
    DownloadStart result;
    if (!response.ok()) {
        // A JSON object without an error text leaves the error unset; the generic text is for
        // bodies that are no object at all.
        result.error = response.json.isObject() ? errorField(response.json)
                                                : QStringLiteral("Không thể bắt đầu tải video");
        return result;
    }
    const QJsonObject answer = response.json.toObject();
    if (!isSuccess(response.json)) {
        // Wider than errorField: an error sent as the number 7 still comes through as "7".
        result.error = scalarText(answer.value(QStringLiteral("error")));
        return result;
    }
    result.success = true;
    // The id may come as a number or a text; 15 and "15" both give "15". Success does not depend
    // on it, so callers can meet a success with no id.
    result.downloadId = scalarText(answer.value(QStringLiteral("download_id")));
    result.filename = textField(answer, "filename");
    result.status = textField(answer, "status");
    result.message = textField(answer, "message");
    return result;
}

DownloadStatus downloadStatus(const HttpResponse& response) {
    DownloadStatus result;
    if (!response.ok()) {
        // Failing to ask is reported as status "error", one of the values that end an export, and
        // not as one still running.
        result.status = QStringLiteral("error");
        result.error = response.json.isObject() ? errorField(response.json)
                                                : QStringLiteral("Không thể kiểm tra trạng thái tải");
        return result;
    }
    if (!isSuccess(response.json)) {
        result.status = QStringLiteral("error");
        result.error = scalarText(response.json.toObject().value(QStringLiteral("error")));
        return result;
    }
    // A missing data object reads as an empty one: the result is then a success with status
    // "unknown" and progress 0.
    const QJsonObject data = response.json.toObject().value(QStringLiteral("data")).toObject();
    result.success = true;
    result.status = textField(data, "status").value_or(QStringLiteral("unknown"));
    const double progress = data.value(QStringLiteral("progress")).toDouble();
    // Converting a double outside the range of int is undefined, so it is clamped first: 1e12
    // becomes 1000000000, and 45.7 is cut to 45. The limits guard the conversion only and do not
    // hold the value to 0 to 100.
    result.progress = std::isfinite(progress) ? int(std::clamp(progress, -1.0e9, 1.0e9)) : 0;
    result.message = textField(data, "message");
    result.filename = textField(data, "filename");
    return result;
}

QString downloadFailure(const HttpResponse& response) {
    if (response.ok())
        return QString();
    // An empty text would read as a fetched file.
    if (const std::optional<QString> error = errorField(response.json); error && !error->isEmpty())
        return *error;
    // The transport's own text comes next, and the bare status last, as in "HTTP 404".
    return response.errorText.isEmpty() ? QStringLiteral("HTTP %1").arg(response.status) : response.errorText;
}

} // namespace ApiAnswers
