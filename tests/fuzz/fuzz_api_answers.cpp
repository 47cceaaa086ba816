// libFuzzer target for the server's answers as the application reads them.
//
// Input: one byte choosing how the request ended (a status, a time-out, a
// broken connection), then the body. Every reader of ApiAnswers gets the same
// answer; the records it builds are checked against the JSON itself: a record
// is read exactly when every known key has its type, integers are taken
// exactly or refused, and nothing but a successful answer yields data.

#include "core/api/api_answers.h"
#include "core/api/json_body.h"
#include "fuzz_check.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QVariant>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>

using fuzz::require;

namespace {

// Each input becomes one HttpResponse, and that same answer is passed to the ApiAnswers readers in
// turn. The entry point works out once whether the answer counts as a success and hands this to
// the checks as `served`, the verdict the readers must agree with. The record models are checked
// through checkRecord, which decides from a Field table whether the JSON should be readable and
// what each member should hold. Tables, value lists and default lists are tied together by
// position alone, so a change to one must be made in the others. A mismatch ends in require, which
// aborts the run.
struct Ending {
    HttpError error;
    int status;
};

// The first input byte modulo 12 picks an entry: byte 14 gives 14 % 12 = 2, a Status error with
// 400. File is paired with 200, so a reader judging by the status alone and one judging by the
// error see different things there.
constexpr Ending endings[] = {
    {HttpError::None, 200},         {HttpError::None, 204},         {HttpError::Status, 400},
    {HttpError::Status, 401},       {HttpError::Status, 429},       {HttpError::Status, 500},
    {HttpError::Connection, 0},     {HttpError::ConnectTimeout, 0}, {HttpError::ReceiveTimeout, 0},
    {HttpError::OverallTimeout, 0}, {HttpError::File, 200},         {HttpError::Other, 0},
};

// The optional kinds are tested and converted just like their plain forms; they mark members held
// in a std::optional, whose default is an empty QVariant. Int32 differs from Int64 by an added
// range test.
enum class Kind { Text, Flag, Int32, Int64, OptionalText, OptionalInt64 };

struct Field {
    const char* key;
    Kind kind;
    // When false, the key may be missing or null. A present value of the wrong type still makes
    // the whole record unreadable.
    bool required = false;
};

// The integer a JSON number names exactly, if it names one: whole, and not
// past what a 64-bit integer holds.
std::optional<qint64> exactInteger(const QJsonValue& value) {
    if (!value.isDouble())
        return std::nullopt;
    // The variant keeps the form in which Qt stored the number. An integer such as
    // 9007199254740993 arrives as LongLong and is returned unrounded, where a trip through double
    // would change its last digit.
    const QVariant stored = value.toVariant();
    if (stored.typeId() == QMetaType::LongLong)
        return stored.toLongLong();
    const double d = stored.toDouble();
    // The upper bound is exclusive because 0x1p63 is one more than the largest qint64, while
    // -0x1p63 fits exactly. Without these tests the cast below would be undefined for large
    // values; 2.5 is refused because truncation gives 2.
    if (!std::isfinite(d) || d != std::trunc(d) || d < -0x1p63 || d >= 0x1p63)
        return std::nullopt;
    return static_cast<qint64>(d);
}

// A key that is missing (undefined) and one that is sent as null count the same, so either leads
// to the default.
bool absent(const QJsonValue& value) {
    return value.isUndefined() || value.isNull();
}

// Nothing is converted to make it fit: the string "25" is not an integer, and the number 1 is not
// a flag.
bool hasType(const QJsonValue& value, Kind kind) {
    switch (kind) {
    case Kind::Text:
    case Kind::OptionalText:
        return value.isString();
    case Kind::Flag:
        return value.isBool();
    case Kind::Int32: {
        const std::optional<qint64> n = exactInteger(value);
        // 2147483648 is a good Int64 but one past the largest int, so it must make an Int32 field
        // unreadable instead of being cut down.
        return n && *n >= std::numeric_limits<int>::min() && *n <= std::numeric_limits<int>::max();
    }
    case Kind::Int64:
    case Kind::OptionalInt64:
        return exactInteger(value).has_value();
    }
    return false;
}

// Call this only after hasType has accepted the value for the same kind; the integer branch
// dereferences exactInteger's result without looking.
QVariant valueOf(const QJsonValue& value, Kind kind) {
    switch (kind) {
    case Kind::Text:
    case Kind::OptionalText:
        return value.toString();
    case Kind::Flag:
        return value.toBool();
    case Kind::Int32:
    case Kind::Int64:
    case Kind::OptionalInt64:
        return QVariant::fromValue(*exactInteger(value));
    }
    return {};
}

// Members of type int widen to qint64 here, so they are compared in the same form that valueOf
// gives for every integer kind.
QVariant integer(qint64 n) {
    return QVariant::fromValue(n);
}

// An empty optional becomes an invalid QVariant, which is what `{}` in a defaults list stands for.
// A present but empty text stays a QString and so remains distinct from no text.
template <typename T> QVariant optional(const std::optional<T>& value) {
    if (!value)
        return {};
    if constexpr (std::is_integral_v<T>)
        return integer(*value);
    else
        return *value;
}

// `fields` are every key the reader knows; the record's values and their
// defaults come in the same order for the first of them (the rest are read
// for their shape only).
void checkRecord(const QJsonValue& json, std::span<const Field> fields, bool read,
                 const QList<QVariant>& values, const QList<QVariant>& defaults) {
    // toObject() turns anything else into an empty object, so the kind of the JSON value has to be
    // noted here; the fields alone can't tell an array from an object with no known keys.
    bool readable = json.isObject();
    const QJsonObject object = json.toObject();
    for (const Field& field : fields) {
        const QJsonValue value = object.value(QLatin1String(field.key));
        // An absent key matters only if it is required, and a present one must have its type. For
        // a camera, `"fps": null` is fine, `"fps": "25"` spoils the record, and so does a missing
        // `id`.
        if (absent(value) ? field.required : !hasType(value, field.kind))
            readable = false;
    }
    require(read == readable, "a record is read exactly when every known key has its type");
    if (!read)
        return;
    // The loop runs over the values, not the fields, which lets a table end with keys checked for
    // shape only. `values` must be no longer than `fields` or `defaults`, since both are indexed
    // by the same position.
    for (qsizetype i = 0; i < values.size(); ++i) {
        const Field& field = fields[static_cast<size_t>(i)];
        const QJsonValue value = object.value(QLatin1String(field.key));
        // A required key can't be absent once the record was read, so its entry in `defaults` is a
        // mere placeholder that keeps the positions aligned.
        const QVariant expected = absent(value) ? defaults[i] : valueOf(value, field.kind);
        require(values[i] == expected, "a read record holds the answer's values, or the defaults");
    }
}

constexpr Field userFields[] = {
    {"id", Kind::Int64, true},     {"username", Kind::Text, true}, {"full_name", Kind::Text},
    {"role", Kind::Text},          {"role_display", Kind::Text},   {"is_admin", Kind::Flag},
    {"store", Kind::OptionalText},
};

void checkUser(const QJsonValue& json) {
    const std::optional<VODUser> user = VODUser::fromJson(json);
    // A missing full name falls back to the username, so that default has to come from the same
    // JSON. If the username is no string, the record is unreadable and this value is never
    // compared.
    const QString username = json.toObject().value(QLatin1String("username")).toString();
    // An unread user gives an empty list; checkRecord returns before it would index into it.
    const QList<QVariant> values =
        user ? QList<QVariant>{integer(user->id), user->username, user->fullName,       user->role,
                               user->roleDisplay, user->isAdmin,  optional(user->store)}
             : QList<QVariant>{};
    checkRecord(json, userFields, user.has_value(), values,
                {{}, {}, username, QStringLiteral("nv"), QStringLiteral("Nhân viên"), false, {}});
    if (user)
        require(VODUser::fromJson(user->toJson()) == user, "a user written out reads back the same");
}

// Only `id` is required. The order must match cameraValues and the defaults in checkCamera.
constexpr Field cameraFields[] = {
    {"id", Kind::Int64, true},
    {"name", Kind::Text},
    {"channel", Kind::Int32},
    {"subtype", Kind::Int32},
    {"location", Kind::Text},
    {"resolution", Kind::Text},
    {"main_resolution", Kind::Text},
    {"sub_resolution", Kind::Text},
    {"fps", Kind::Int32},
    {"codec", Kind::Text},
    {"nvr_id", Kind::OptionalInt64},
    {"nvr_name", Kind::Text},
    {"store_name", Kind::Text},
    {"store_code", Kind::Text},
    {"store_id", Kind::OptionalInt64},
};

QList<QVariant> cameraValues(const VODCamera& c) {
    return {integer(c.id),     c.name,           integer(c.channel), integer(c.subtype), c.location,
            c.resolution,      c.mainResolution, c.subResolution,    integer(c.fps),     c.codec,
            optional(c.nvrId), c.nvrName,        c.storeName,        c.storeCode,        optional(c.storeId)};
}

void checkCamera(const QJsonValue& json) {
    const std::optional<VODCamera> camera = VODCamera::fromJson(json);
    // From `{"id": 7}` a camera must come out with channel 1, subtype 1 and 25 fps, empty texts,
    // and no recorder or store id.
    checkRecord(json, cameraFields, camera.has_value(), camera ? cameraValues(*camera) : QList<QVariant>{},
                {{},
                 QString(),
                 integer(1),
                 integer(1),
                 QString(),
                 QString(),
                 QString(),
                 QString(),
                 integer(25),
                 QString(),
                 {},
                 QString(),
                 QString(),
                 QString(),
                 {}});
}

// The last five keys have no counterpart in sdkValues, yet their types still count: `"channel":
// "2"` must make the connection unreadable.
constexpr Field sdkFields[] = {
    {"camera_id", Kind::Int64, true}, {"nvr_id", Kind::Int64, true},     {"host", Kind::Text},
    {"tcp_port", Kind::Int32},        {"username", Kind::Text},          {"password", Kind::Text},
    {"channel_index", Kind::Int32},   {"camera_name", Kind::Text},       {"nvr_name", Kind::Text},
    {"channel", Kind::Int32},         {"main_stream_type", Kind::Int32}, {"sub_stream_type", Kind::Int32},
};

// Gives the first seven entries of sdkFields in order. The entry point also uses this list to
// compare two connections.
QList<QVariant> sdkValues(const SdkConnection& c) {
    return {integer(c.cameraId), integer(c.nvrId),       c.host, integer(c.tcpPort), c.username,
            c.password,          integer(c.channelIndex)};
}

void checkSdkConnection(const QJsonValue& json) {
    const std::optional<SdkConnection> connection = SdkConnection::fromJson(json);
    checkRecord(json, sdkFields, connection.has_value(),
                connection ? sdkValues(*connection) : QList<QVariant>{},
                {{}, {}, QString(), integer(37777), QString(), QString(), integer(0)});
}

// What the export readers make of ids and texts that may come as numbers:
// the same number, read back exactly, whole ones without exponent or point.
void checkScalarText(const std::optional<QString>& text, const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::String:
        // An empty string that was sent must come back as a present, empty text, not as no text.
        require(text == value.toString(), "a text scalar is taken as it is");
        return;
    case QJsonValue::Bool:
        require(text == (value.toBool() ? QStringLiteral("true") : QStringLiteral("false")),
                "a flag scalar reads true or false");
        return;
    case QJsonValue::Double: {
        require(text.has_value(), "a number scalar gives a text");
        const double d = value.toDouble();
        bool ok = false;
        require(text->toDouble(&ok) == d && ok, "a number scalar's text reads back as the same number");
        static const QRegularExpression whole(QStringLiteral("^-?[0-9]+$"));
        // The limit lies just below 2^53, up to which a double holds every whole number. So 1e6
        // must read as 1000000, while 1e300 may keep its exponent.
        if (d == std::trunc(d) && std::abs(d) < 9.0e15)
            require(whole.match(*text).hasMatch(), "a whole number's text has digits only");
        return;
    }
    default:
        // Null, a missing key, an array and an object all end here.
        require(!text, "no text from a value that is none");
    }
}

// Stricter than checkScalarText: a number or flag gives no text here. An empty string still counts
// as a text, so callers that need words must test for that themselves.
std::optional<QString> textOf(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? std::optional(value.toString()) : std::nullopt;
}

bool isHttps(const QUrl& link) {
    return link.isValid() && link.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
           !link.host().isEmpty();
}

void checkSignIn(const HttpResponse& response, ApiAnswers::SignInKind kind, bool served) {
    std::optional<ApiAnswers::SignIn> answer;
    try {
        answer = ApiAnswers::signIn(response, kind);
    } catch (const MalformedResponse&) {
        // The exception is allowed only when the answer claims success. `answer` was never filled
        // then, so there is nothing further to check.
        require(served, "only an answer claiming success is malformed");
        return;
    }
    const SignInResult& result = answer->result;
    require(result.success == served, "a sign-in succeeds exactly when the server says so");
    require(answer->tokens.has_value() == result.success, "tokens come with success only");
    const QJsonObject body = response.json.toObject();
    if (result.success) {
        const QJsonObject tokens = body.value(QLatin1String("tokens")).toObject();
        // Dereferencing the tokens relies on the check above, which has already aborted if a
        // success came without them.
        require(answer->tokens->access == tokens.value(QLatin1String("access")).toString() &&
                    answer->tokens->refresh == tokens.value(QLatin1String("refresh")).toString(),
                "the tokens kept are the ones sent");
        require(result.user == VODUser::fromJson(body.value(QLatin1String("user"))),
                "the signed-in user is the one sent");
        return;
    }
    require(result.user == VODUser::empty(), "a failed sign-in has no user");
    // A request that went through but was turned down by the server is held to no particular error
    // text.
    if (response.ok())
        return;
    const std::optional<QString> serverText = textOf(body, "error");
    // An overall time-out is left out of this rule: even if a body with an `error` text is
    // present, the result only has to carry some non-empty reason. For the other failures even an
    // empty server text must be kept.
    if (serverText && response.error != HttpError::OverallTimeout)
        require(result.error == serverText, "the server's own text wins");
    else
        require(result.error && !result.error->isEmpty(), "a failed request says why");
}

void checkExports(const HttpResponse& response, bool served) {
    const QJsonObject body = response.json.toObject();

    const DownloadStart start = ApiAnswers::downloadStart(response);
    require(start.success == served, "an export starts exactly when the server says so");
    if (start.success) {
        checkScalarText(start.downloadId, body.value(QLatin1String("download_id")));
        require(start.filename == textOf(body, "filename") && start.status == textOf(body, "status") &&
                    start.message == textOf(body, "message"),
                "the start's texts are the ones sent");
    } else if (response.ok()) {
        // On a request that went through, `error` is read as a scalar, so the number 5 must give
        // the text "5". On a failed request, below, only a real string is kept and a number gives
        // no text.
        checkScalarText(start.error, body.value(QLatin1String("error")));
    } else if (response.json.isObject()) {
        require(start.error == textOf(body, "error"), "a refused start keeps the server's text");
    } else {
        require(start.error && !start.error->isEmpty(), "a failed start says why");
    }

    const DownloadStatus status = ApiAnswers::downloadStatus(response);
    require(status.success == served, "a status is read exactly when the server says so");
    require(status.progress >= -1000000000 && status.progress <= 1000000000, "progress stays in range");
    if (!status.success) {
        require(status.status == QLatin1String("error") && status.progress == 0,
                "a failed status reads as an error at 0");
        return;
    }
    // If `data` is missing or no object, this is empty, and the status must read "unknown" with
    // progress 0.
    const QJsonObject data = body.value(QLatin1String("data")).toObject();
    require(status.status == textOf(data, "status").value_or(QStringLiteral("unknown")),
            "the status is the one sent, else unknown");
    const QJsonValue progress = data.value(QLatin1String("progress"));
    const std::optional<qint64> whole = exactInteger(progress);
    if (progress.isUndefined())
        require(status.progress == 0, "no progress reads 0");
    else if (whole && *whole >= -1000000000 && *whole <= 1000000000)
        require(status.progress == *whole, "a whole progress is taken as it is");
}

void checkDownloadFailure(const HttpResponse& response) {
    const QString failure = ApiAnswers::downloadFailure(response);
    if (response.ok()) {
        require(failure.isEmpty(), "a fetched file has no failure");
        return;
    }
    // The caller takes an empty text for a fetched file.
    require(!failure.isEmpty(), "a failed fetch says why");
    const std::optional<QString> serverText = textOf(response.json.toObject(), "error");
    // An empty server text can't be passed on, since the caller would read it as success; the
    // check above then asks for some other reason.
    if (serverText && !serverText->isEmpty())
        require(failure == *serverText, "a failed fetch keeps the server's text");
}

void checkAppUpdate(const HttpResponse& response, bool served) {
    const QJsonValue data = response.json.toObject().value(QLatin1String("data"));
    const std::optional<AppUpdateInfo> info = ApiAnswers::appUpdate(response);
    require(info.has_value() == (served && data.isObject()), "update news come from a successful answer");
    if (!info)
        return;
    const QJsonObject object = data.toObject();
    // The string "true" or the number 1 must count as false here, without making the whole answer
    // unreadable.
    require(info->updateAvailable == (object.value(QLatin1String("update_available")) == QJsonValue(true)) &&
                info->updateRequired == (object.value(QLatin1String("update_required")) == QJsonValue(true)),
            "only a JSON true offers or requires an update");
    if (!info->downloadUrl)
        return;
    const QUrl& link = *info->downloadUrl;
    require(isHttps(link), "an installer link is https with a host");
    // The download fetches the link's text, so that text must name the same place.
    const QUrl fetched(link.toString(QUrl::FullyEncoded));
    require(isHttps(fetched) && fetched.host() == link.host(),
            "an installer link's text names the same host");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    // The top bit of the same byte is used below for the error text. Each half of the byte's range
    // covers all twelve endings: 2 and 134 both pick entry 2, the latter with a text.
    const Ending& ending = endings[data[0] % std::size(endings)];
    HttpResponse response;
    response.error = ending.error;
    response.status = ending.status;
    response.body = QByteArray(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    response.json = parseJsonBody(response.body);
    if (!response.ok() && (data[0] & 0x80))
        response.errorText = QStringLiteral("connection closed");
    require(response.json.isUndefined() || response.json.isObject() || response.json.isArray(),
            "a body reads as an object, an array or nothing");

    const QJsonObject body = response.json.toObject();
    // A body that is no object gives an empty one, whose `success` is undefined and so never
    // equals true.
    const bool served = response.ok() && body.value(QLatin1String("success")) == QJsonValue(true);

    checkSignIn(response, ApiAnswers::SignInKind::Password, served);
    checkSignIn(response, ApiAnswers::SignInKind::SingleSignOn, served);
    checkExports(response, served);
    checkDownloadFailure(response);
    checkAppUpdate(response, served);

    const std::optional<VODUser> profile = ApiAnswers::profile(response);
    require(profile == (served ? VODUser::fromJson(body.value(QLatin1String("user"))) : std::nullopt),
            "the profile is the answer's user");

    const QJsonValue payload = body.value(QLatin1String("data"));
    const QList<VODCamera> cameras = ApiAnswers::cameras(response);
    const std::optional<QList<VODCamera>> list = served ? VODCamera::listFromJson(payload) : std::nullopt;
    // One unreadable item must empty the whole list; a shortened list would hide that cameras are
    // missing.
    require(cameras == list.value_or(QList<VODCamera>{}), "the camera list is all of the answer's or none");
    if (list) {
        const QJsonArray items = payload.toArray();
        require(list->size() == items.size(), "a camera list keeps every camera");
        for (qsizetype i = 0; i < items.size(); ++i)
            require((*list)[i] == VODCamera::fromJson(items[i]), "a camera list keeps the order");
    }

    const std::optional<SdkConnection> sdk = ApiAnswers::sdkConnection(response);
    const std::optional<SdkConnection> expectedSdk =
        served && payload.isObject() ? SdkConnection::fromJson(payload) : std::nullopt;
    require(sdk.has_value() == expectedSdk.has_value() &&
                (!sdk || sdkValues(*sdk) == sdkValues(*expectedSdk)),
            "the recorder record is the answer's data");

    // The models on their own, on whatever objects the answer holds.
    QList<QJsonValue> candidates{response.json, body.value(QLatin1String("user")), payload};
    // The three fixed candidates leave room for nine array items, which bounds the work a long
    // array can cause. Undefined candidates are kept, as the models must refuse them too.
    for (const QJsonValue& item : payload.toArray())
        if (candidates.size() < 12)
            candidates.append(item);
    for (const QJsonValue& candidate : candidates) {
        checkUser(candidate);
        checkCamera(candidate);
        checkSdkConnection(candidate);
    }
    return 0;
}
