#pragma once

#include "core/providers/auth_notifier.h"

// A session whose state the test sets by hand; restore does nothing by itself.
class ControlledAuth final : public AuthNotifier {
    Q_OBJECT
public:
    using AuthNotifier::AuthNotifier;

    QCoro::Task<> tryRestoreSession() override { co_return; }
    void set(AuthState s) { setState(std::move(s)); }

    void signIn() {
        AuthState s;
        s.isAuthenticated = true;
        s.user = VODUser{1, QStringLiteral("op"), QStringLiteral("Operator"), {}, {}, false, {}};
        s.serverUrl = state().serverUrl;
        set(s);
    }
    void signOut() {
        AuthState s;
        s.serverUrl = state().serverUrl;
        set(s);
    }
};
