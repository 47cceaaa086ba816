/*
 * Holds the sign-in state and publishes each change through `changed`. Restoring, password sign-in
 * and single sign-on follow one path: publish a state for the work in progress, wait for the API
 * client within a time limit, then publish the outcome. Exceptions caught in these three become a
 * signed-out or error state instead of reaching the caller. The client must outlive this object,
 * which keeps a reference to it.
 */
#include "auth_notifier.h"

#include "core/api/api_client.h"
#include "core/storage/sso_login_hints.h"
#include "core/util/with_timeout.h"

#include <QDebug>

using namespace std::chrono_literals;

AuthNotifier::AuthNotifier(ApiClient& api, SsoLoginHints* hints, QObject* parent)
    : QObject(parent)
    , _api(api)
    , _hints(hints)
    , _state(AuthState::initial(api.baseUrl())) {}

void AuthNotifier::setState(AuthState state) {
    // Stored before the signal, so a slot that reads the notifier sees the new state. The signal
    // goes out even when nothing differs.
    _state = std::move(state);
    Q_EMIT changed(_state);
}

void AuthNotifier::publishSignedIn(const VODUser& user) {
    // Starts from a fresh state, so no error or progress of the previous one carries over.
    AuthState s;
    s.isAuthenticated = true;
    s.user = user;
    s.serverUrl = _api.baseUrl();
    setState(std::move(s));
}

void AuthNotifier::publishSignedOut() {
    AuthState s;
    s.serverUrl = _api.baseUrl();
    setState(std::move(s));
}

void AuthNotifier::clearError() {
    setState(_state.copyWith(std::nullopt, std::nullopt));
}

QCoro::Task<> AuthNotifier::tryRestoreSession() {
    setState(_state.copyWith(true));
    try {
        // A timeout counts as no token: if storage needs 5 s, the user is signed out, but
        // clearTokens() is not reached.
        const bool hasToken = (co_await withTimeout(_api.initFromStorage(), 4s)).value_or(false);
        if (hasToken) {
            // A timeout and an answer without a user both end as none here. With both limits used
            // up, a restore takes about 10 s.
            const auto user = (co_await withTimeout(_api.getProfile(), 6s)).value_or(std::nullopt);
            if (user) {
                publishSignedIn(*user);
                co_return;
            }
            // Stored tokens the server no longer honours (or a server that
            // does not answer) end the session for good.
            _api.clearTokens();
        }
    } catch (const std::exception& e) {
        // Unreadable storage: signed out, but what is stored stays for next time.
        qDebug() << "[Auth] session not restored:" << e.what();
    }
    publishSignedOut();
}

QCoro::Task<bool> AuthNotifier::login(QString username, QString password, std::optional<double> latitude,
                                      std::optional<double> longitude) {
    setState(_state.copyWith(true, std::nullopt));
    try {
        const auto result = co_await withTimeout(
            _api.login(std::move(username), std::move(password), latitude, longitude), 6s);
        if (!result) {
            _api.dropPendingTokenWork();
            // Thrown into the handler below, so a timeout shows the same general message as any
            // other exception.
            throw std::runtime_error("sign-in took longer than 6 s");
        }
        if (result->success) {
            publishSignedIn(result->user);
            co_return true;
        }
        // A refusal shows the server's own reason when there is one, and the fixed text otherwise.
        setState(_state.copyWith(false, result->error.value_or(QStringLiteral("Đăng nhập thất bại"))));
    } catch (const std::exception& e) {
        qDebug() << "[Auth] sign-in failed:" << e.what();
        setState(_state.copyWith(false, QStringLiteral("Không thể đăng nhập. Vui lòng thử lại.")));
    }
    co_return false;
}

QCoro::Task<bool> AuthNotifier::completeSsoLogin(QString code, bool includeLocation) {
    setState(_state.copyWith(true, std::nullopt));
    try {
        const auto result = co_await withTimeout(_api.exchangeSsoCode(std::move(code), includeLocation), 10s);
        if (!result) {
            // The code may still be exchanged after this; the user has been
            // told it failed, so that late session must not be kept.
            _api.dropPendingTokenWork();
            throw std::runtime_error("code exchange took longer than 10 s");
        }
        if (result->success) {
            // Remembered only after a successful exchange, and before the state is published, so
            // slots of `changed` already find the name. The hints may be null.
            if (_hints)
                _hints->rememberUsername(result->user.username);
            publishSignedIn(result->user);
            co_return true;
        }
        setState(_state.copyWith(false, result->error.value_or(QStringLiteral("Đăng nhập Ostrel thất bại"))));
    } catch (const std::exception& e) {
        qDebug() << "[Auth] single sign-on failed:" << e.what();
        setState(
            _state.copyWith(false, QStringLiteral("Không thể hoàn tất đăng nhập Ostrel. Vui lòng thử lại.")));
    }
    co_return false;
}

QCoro::Task<> AuthNotifier::logout() {
    // The signed-out state is published only once the client has finished its own logout.
    co_await _api.logout();
    publishSignedOut();
}
