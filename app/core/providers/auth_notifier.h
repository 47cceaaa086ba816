#pragma once

#include "auth_state.h"

#include <QCoroTask>
#include <QObject>

#include <optional>

class ApiClient;
class SsoLoginHints;

// Owns the session state and tells observers whenever it is replaced.
class AuthNotifier : public QObject {
    Q_OBJECT
public:
    // `hints` may be null (no single-sign-on history kept then).
    AuthNotifier(ApiClient& api, SsoLoginHints* hints, QObject* parent = nullptr);

    const AuthState& state() const { return _state; }

    virtual QCoro::Task<> tryRestoreSession();
    QCoro::Task<bool> login(QString username, QString password, std::optional<double> latitude,
                            std::optional<double> longitude);
    QCoro::Task<bool> completeSsoLogin(QString code, bool includeLocation);
    QCoro::Task<> logout();
    void clearError();

Q_SIGNALS:
    void changed(const AuthState& state);

protected:
    void setState(AuthState state);
    ApiClient& api() { return _api; }

private:
    void publishSignedIn(const VODUser& user);
    void publishSignedOut();

    ApiClient& _api;
    SsoLoginHints* _hints;
    AuthState _state;
};
