#include "auth_notifier.h"

AuthNotifier::AuthNotifier(const QString& serverUrl, QObject* parent)
    : QObject(parent)
    , _state(AuthState::initial(serverUrl)) {}

QCoro::Task<> AuthNotifier::tryRestoreSession() {
    // No stored session can be read yet: settle as signed out.
    AuthState s;
    s.serverUrl = _state.serverUrl;
    setState(std::move(s));
    co_return;
}

void AuthNotifier::clearError() {
    setState(_state.copyWith(std::nullopt, std::nullopt));
}

void AuthNotifier::setState(AuthState state) {
    _state = std::move(state);
    Q_EMIT changed(_state);
}
