#pragma once

#include "auth_state.h"

#include <QCoroTask>
#include <QObject>

// Owns the session state and tells observers whenever it is replaced.
class AuthNotifier : public QObject {
    Q_OBJECT
public:
    explicit AuthNotifier(const QString& serverUrl, QObject* parent = nullptr);

    const AuthState& state() const { return _state; }

    virtual QCoro::Task<> tryRestoreSession();
    void clearError();

Q_SIGNALS:
    void changed(const AuthState& state);

protected:
    void setState(AuthState state);

private:
    AuthState _state;
};
