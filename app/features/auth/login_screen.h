/*
 * Declares the sign-in screen, whose coroutines start from buttons, the Return key and sign-on
 * links and report back through busy flags and the widgets of one card. Its references and
 * listener registration tie it to the container and window in the ScreenContext, which must both
 * outlive it.
 */
#pragma once

#include "platform/window_manager.h"
#include "screen_context.h"

#include <QCoroTask>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <optional>

struct AuthState;
class ApiClient;
class AuthNotifier;
class ElidedLabel;
class GradientButton;
class ProgressSpinner;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QAction;
class RememberedAccount;

// Sign-in: user name and password, single sign-on, remembered account.
class LoginScreen final : public QWidget, public WindowListener {
    Q_OBJECT
public:
    explicit LoginScreen(ScreenContext context, QWidget* parent = nullptr);
    ~LoginScreen() override;

    void onWindowRestore() override;

    // True from the start of a password sign-in to its end, so it also covers the time in which
    // isLoggingIn() is true.
    bool isPreparingLogin() const { return _preparingLogin; }
    bool isLoggingIn() const { return _isLoggingIn; }
    bool isSsoBusy() const { return _ssoBusy; }
    void setSsoBusy(bool busy);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class LoginScreenTestAccess;

    QCoro::Task<> _login();
    void _saveCredentials(const QString& username, const QString& password);
    void _loadSavedCredentials();
    void _showSnackBar(const QString& text);
    QCoro::Task<bool> _confirmLoginLocation();
    QCoro::Task<> _loginWithOstrel();
    bool _openExternalSsoLogin(const QString& redirectUri);
    void _initSsoDeepLinks();
    // A link from the system browser: handled only as the answer to a
    // sign-on this instance sent there.
    void _handleSsoLink(const QUrl& address);
    QCoro::Task<> _handleSsoCallback(QUrl address);
    void buildCard();
    void onAuthChanged(const AuthState& state);
    void setObscurePassword(bool obscure);
    void refreshBusy();
    RememberedAccount rememberedAccount();

    ScreenContext _context;
    AuthNotifier& _auth;
    ApiClient& _api;

    bool _obscurePassword = true;
    // Follows the remember box through its toggled signal; change the box, not this.
    bool _rememberMe = false;
    bool _preparingLogin = false;
    bool _isLoggingIn = false;
    bool _ssoBusy = false;
    // The last code accepted for processing; a callback that repeats it is ignored.
    QString _lastSsoCode;
    QMetaObject::Connection _ssoLinkSubscription;

    // Qt's parent chain owns the widgets from here on. buildCard sets these pointers, and nothing
    // may use them before it has run.
    QFrame* _card = nullptr;
    QFrame* _errorBox = nullptr;
    QLabel* _errorText = nullptr;
    QLineEdit* _username = nullptr;
    QLineEdit* _password = nullptr;
    QAction* _eye = nullptr;
    QCheckBox* _remember = nullptr;
    GradientButton* _loginButton = nullptr;
    QPushButton* _ssoButton = nullptr;
    ProgressSpinner* _ssoSpinner = nullptr;
    ElidedLabel* _server = nullptr;
};
