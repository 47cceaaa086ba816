#pragma once

#include "core/app_update/app_update_info.h"
#include "core/models/sdk_connection.h"
#include "core/models/vod_camera.h"
#include "core/models/vod_user.h"
#include "http_client.h"

#include <QList>
#include <QString>

#include <optional>
#include <stdexcept>

// What a password sign-in or a single-sign-on code exchange gives.
struct SignInResult {
    bool success = false;
    std::optional<QString> error;
    VODUser user;
};

// The server's answer to an export request.
struct DownloadStart {
    bool success = false;
    std::optional<QString> downloadId, error, filename, message, status;
};

// Where an export stands. Statuses other than "done", "error" and
// "cancelled" mean it is still running.
struct DownloadStatus {
    bool success = false;
    QString status = QStringLiteral("unknown");
    int progress = 0;
    std::optional<QString> error, filename, message;
};

// Raised for answers that claim success but cannot be used; callers show their
// generic text.
class MalformedResponse : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How the server's answers read, each a function of the answer alone: the
// requests, the tokens kept and the generations that make answers stale stay
// with ApiClient. Everything the server sends passes through here.
namespace ApiAnswers {

enum class SignInKind { Password, SingleSignOn };

struct TokenPair {
    QString access;
    QString refresh;
};

// A sign-in answer: the caller's result and, with success only, the pair to
// keep. Throws MalformedResponse when success comes without a token pair or
// a readable user.
struct SignIn {
    SignInResult result;
    std::optional<TokenPair> tokens;
};
SignIn signIn(const HttpResponse& response, SignInKind kind);

// The pair a refresh answer carries; none for any failure.
std::optional<TokenPair> refreshedTokens(const HttpResponse& response);

std::optional<VODUser> profile(const HttpResponse& response);
// Empty for any failure, a partly readable list included.
QList<VODCamera> cameras(const HttpResponse& response);
std::optional<SdkConnection> sdkConnection(const HttpResponse& response);
std::optional<AppUpdateInfo> appUpdate(const HttpResponse& response);

DownloadStart downloadStart(const HttpResponse& response);
DownloadStatus downloadStatus(const HttpResponse& response);
// Why fetching the finished file failed; empty when it did not.
QString downloadFailure(const HttpResponse& response);

} // namespace ApiAnswers
