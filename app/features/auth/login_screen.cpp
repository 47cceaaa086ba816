/*
 * Builds the sign-in card and runs its two sign-in paths as coroutines on the GUI thread. The
 * password path goes from _login through the location lookup to AuthNotifier::login. The single
 * sign-on path starts in _loginWithOstrel or with a link from the system browser, and both meet in
 * _handleSsoCallback, which ends in AuthNotifier::completeSsoLogin. The busy flags keep a second
 * attempt from starting and drive the spinners, while error text and server address follow the
 * AuthNotifier state. The screen can be destroyed during any co_await, so the coroutines hold a
 * QPointer to it and check that before touching members again.
 */
#include "login_screen.h"

#include "core/api/api_client.h"
#include "core/api/pending_sso_sign_on.h"
#include "core/api/sso_callback.h"
#include "core/providers/app_container.h"
#include "core/providers/auth_notifier.h"
#include "core/storage/remembered_account.h"
#include "core/storage/secure_storage.h"
#include "core/storage/sso_login_hints.h"
#include "core/util/with_timeout.h"
#include "kalvor_version.h"
#include "location_consent_dialog.h"
#include "platform/deep_links.h"
#include "platform/known_folders.h"
#include "platform/url_launcher.h"
#include "platform/window_routines.h"
#include "sso/sso_web_login_screen.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/gradient_button.h"
#include "ui/widgets/line_icons.h"
#include "ui/widgets/progress_spinner.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/window_buttons.h"

#include <QAction>
#include <QCheckBox>
#include <QCoroSignal>
#include <QDebug>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QUrlQuery>
#include <QVBoxLayout>

using namespace std::chrono_literals;

namespace {

// The remember row: the box sets the value, a tap anywhere else flips it.
class RememberRow final : public QWidget {
public:
    // The box stays owned by Qt's parent chain; the row only keeps a pointer to it, so the two
    // must live equally long. Adding the box to the row's layout makes it the row's child, which
    // ensures that.
    RememberRow(QCheckBox* box, QWidget* parent)
        : QWidget(parent)
        , _box(box) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // A press on the box is consumed by the box itself and does not arrive here, so one click
    // never toggles twice. A press on the label does arrive, because a plain QLabel ignores mouse
    // presses and Qt passes them on to the parent.
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton)
            _box->toggle();
    }

private:
    QCheckBox* _box;
};

QLabel* captionLabel(const QString& text, const char* kind, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setProperty("kind", QByteArray(kind));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

// The order matters: buildCard comes first because the deep links, the auth state and the saved
// account all write to its widgets. The notifier and the API client are kept as references, so the
// container has to keep both alive as long as the screen.
LoginScreen::LoginScreen(ScreenContext context, QWidget* parent)
    : QWidget(parent)
    , _context(context)
    , _auth(*context.container.authProvider())
    , _api(*context.container.apiClientProvider()) {
    setObjectName(QStringLiteral("LoginScreen"));
    setProperty("kind", QStringLiteral("page"));
    // A QWidget subclass does not paint a style sheet background unless this attribute is set.
    setAttribute(Qt::WA_StyledBackground);

    buildCard();

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("loginScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The inner widget grows to the size of the viewport, which lets the two stretches centre the
    // card. In a window lower than the card it keeps its minimum height and scrolls instead.
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto* centre = new QWidget;
    auto* centreLayout = new QVBoxLayout(centre);
    centreLayout->setContentsMargins(0, 24, 0, 24);
    centreLayout->addStretch(1);
    // buildCard made the card without a parent; adding it to this layout gives it one, and with
    // that an owner.
    centreLayout->addWidget(_card, 0, Qt::AlignHCenter);
    centreLayout->addStretch(1);
    scroll->setWidget(centre);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);

    // These buttons sit in no layout and float over the scroll area, so they must be raised above
    // it, and resizeEvent places them by looking up this object name.
    auto* windowButtons = new WindowButtons(_context.window, this);
    windowButtons->setObjectName(QStringLiteral("windowButtons"));
    windowButtons->raise();
    // An application started by a link handles that link right here, inside the constructor, so
    // the card's widgets must already exist.
    _initSsoDeepLinks();

    // Fade the card in; the effect goes once it is done, so text renders crisply.
    auto* fade = new QGraphicsOpacityEffect(_card);
    // Fully transparent from the start, so the card does not flash up before the animation's first
    // step.
    fade->setOpacity(0);
    _card->setGraphicsEffect(fade);
    auto* animation = new QPropertyAnimation(fade, "opacity", this);
    animation->setDuration(800);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    // The card owns its effect, and setting a null one deletes it. The animation deletes itself
    // once it has stopped.
    connect(animation, &QPropertyAnimation::finished, _card, [this] { _card->setGraphicsEffect(nullptr); });
    animation->start(QAbstractAnimation::DeleteWhenStopped);

    connect(&_auth, &AuthNotifier::changed, this, &LoginScreen::onAuthChanged);
    // The signal reports later changes only, so the present state is applied by hand. This also
    // gives the error box its first visibility and the server label its first text.
    onAuthChanged(_auth.state());
    _context.window.window().addListener(this);
    _loadSavedCredentials();
}

LoginScreen::~LoginScreen() {
    // QObject would cut this connection too, but only in its own destructor, when the members of
    // this class are already gone. Without a deep link service the handle is empty, and
    // disconnecting it does nothing.
    disconnect(_ssoLinkSubscription);
    // Pairs with addListener in the constructor; a listener left behind would have the window call
    // into a destroyed screen.
    _context.window.window().removeListener(this);
}

// Creates the widgets from top to bottom and wires their signals. The lambdas capture the screen
// and read the member pointers when they run, so the user name field can refer to the password
// field before that exists.
void LoginScreen::buildCard() {
    _card = new QFrame;
    _card->setObjectName(QStringLiteral("loginCard"));
    _card->setProperty("kind", QStringLiteral("card"));
    auto* card = new QVBoxLayout(_card);
    card->setContentsMargins(32, 36, 32, 28);
    card->setSpacing(14);

    auto* logo = new QLabel(_card);
    logo->setFixedSize(80, 80);
    logo->setPixmap(QPixmap(QStringLiteral(":/assets/images/app_icon.png"))
                        .scaled(80, 80, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    card->addWidget(logo, 0, Qt::AlignHCenter);

    auto* title = captionLabel(QStringLiteral("VOD OSKAV"), "pageTitle", _card);
    title->setStyleSheet(QStringLiteral("font-size: 26px; font-weight: 700;"));
    card->addWidget(title);
    card->addWidget(captionLabel(QStringLiteral("Hệ thống giám sát camera — Desktop"), "secondary", _card));
    card->addSpacing(6);

    _errorBox = new QFrame(_card);
    _errorBox->setObjectName(QStringLiteral("errorBox"));
    _errorBox->setStyleSheet(
        QStringLiteral("QFrame#errorBox { background: rgba(239, 83, 80, 0.12); "
                       "border: 1px solid rgba(239, 83, 80, 0.45); border-radius: 12px; }"));
    auto* errorLayout = new QHBoxLayout(_errorBox);
    errorLayout->setContentsMargins(12, 10, 12, 10);
    auto* errorIcon = new QLabel(_errorBox);
    errorIcon->setPixmap(LineIcons::icon(LineIcons::Symbol::Error, AppTheme::error, 20).pixmap(20, 20));
    _errorText = new QLabel(_errorBox);
    _errorText->setObjectName(QStringLiteral("errorText"));
    _errorText->setTextFormat(Qt::PlainText); // the server's own words, often
    _errorText->setWordWrap(true);
    _errorText->setProperty("kind", QStringLiteral("error"));
    errorLayout->addWidget(errorIcon, 0, Qt::AlignTop);
    errorLayout->addWidget(_errorText, 1);
    card->addWidget(_errorBox);

    _username = new QLineEdit(_card);
    _username->setObjectName(QStringLiteral("usernameField"));
    _username->setPlaceholderText(QStringLiteral("Tên đăng nhập"));
    _username->addAction(LineIcons::icon(LineIcons::Symbol::Person, AppTheme::textSecondary),
                         QLineEdit::LeadingPosition);
    _username->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    connect(_username, &QLineEdit::returnPressed, this, [this] { _password->setFocus(); });
    card->addWidget(_username);

    _password = new QLineEdit(_card);
    _password->setObjectName(QStringLiteral("passwordField"));
    _password->setPlaceholderText(QStringLiteral("Mật khẩu"));
    _password->addAction(LineIcons::icon(LineIcons::Symbol::Lock, AppTheme::textSecondary),
                         QLineEdit::LeadingPosition);
    _eye = _password->addAction(QIcon(), QLineEdit::TrailingPosition);
    _eye->setObjectName(QStringLiteral("eyeToggle"));
    connect(_eye, &QAction::triggered, this, [this] { setObscurePassword(!_obscurePassword); });
    // Needs both the field and its eye action, as it sets the echo mode and the icon together.
    setObscurePassword(true);
    connect(_password, &QLineEdit::returnPressed, this, [this] { _login(); });
    card->addWidget(_password);

    _remember = new QCheckBox(_card);
    _remember->setObjectName(QStringLiteral("rememberBox"));
    // Connected before the saved account is loaded, so ticking the box from code updates
    // _rememberMe just as a click does.
    connect(_remember, &QCheckBox::toggled, this, [this](bool on) { _rememberMe = on; });
    auto* rememberRow = new RememberRow(_remember, _card);
    rememberRow->setObjectName(QStringLiteral("rememberRow"));
    auto* rememberLayout = new QHBoxLayout(rememberRow);
    rememberLayout->setContentsMargins(2, 0, 0, 0);
    rememberLayout->addWidget(_remember);
    auto* rememberLabel = new QLabel(QStringLiteral("Ghi nhớ tài khoản"), rememberRow);
    rememberLabel->setProperty("kind", QStringLiteral("secondary"));
    rememberLayout->addWidget(rememberLabel, 1);
    card->addWidget(rememberRow);

    _loginButton = new GradientButton(QStringLiteral("Đăng nhập"), _card);
    _loginButton->setObjectName(QStringLiteral("loginButton"));
    _loginButton->setFixedHeight(48);
    connect(_loginButton, &QPushButton::clicked, this, [this] { _login(); });
    card->addWidget(_loginButton);

    _ssoButton = new QPushButton(_card);
    _ssoButton->setObjectName(QStringLiteral("ssoButton"));
    _ssoButton->setProperty("kind", QStringLiteral("outlined"));
    // The single arg() call fills both %1 places, so border and text share one colour.
    _ssoButton->setStyleSheet(QStringLiteral("QPushButton#ssoButton { border: 1px solid %1; color: %1; "
                                             "padding: 0 16px; font-size: 15px; }")
                                  .arg(AppTheme::primary.name()));
    _ssoButton->setFixedHeight(48);
    _ssoButton->setCursor(Qt::PointingHandCursor);
    _ssoSpinner = new ProgressSpinner(22, _ssoButton);
    _ssoSpinner->setStrokeWidth(2.5);
    connect(_ssoButton, &QPushButton::clicked, this, [this] { _loginWithOstrel(); });
    card->addWidget(_ssoButton);
    // Gives the button its first text and icon, so the idle look is defined in one place. The
    // button and the spinner must both exist by now.
    setSsoBusy(false);

    auto* serverRow = new QHBoxLayout;
    serverRow->setSpacing(6);
    auto* lock = new QLabel(_card);
    lock->setPixmap(LineIcons::icon(LineIcons::Symbol::Lock, AppTheme::textMuted, 14).pixmap(14, 14));
    _server = new ElidedLabel(_card);
    _server->setObjectName(QStringLiteral("serverLabel"));
    _server->setProperty("kind", QStringLiteral("muted"));
    serverRow->addStretch(1);
    serverRow->addWidget(lock);
    serverRow->addWidget(_server);
    serverRow->addStretch(1);
    card->addSpacing(4);
    card->addLayout(serverRow);
    // KALVOR_VERSION has to be a string literal, since it is joined to the text before it at
    // compile time.
    card->addWidget(captionLabel(QStringLiteral("VOD OSKAV v" KALVOR_VERSION), "muted", _card));
}

void LoginScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Wide windows get a fixed card, narrow ones a share of their width: 1280 gives 420, while 400
    // gives 340. Exactly 500 still counts as narrow and gives 425.
    _card->setFixedWidth(width() > 500 ? 420 : qRound(width() * 0.85));
    if (auto* buttons = findChild<QWidget*>(QStringLiteral("windowButtons"), Qt::FindDirectChildrenOnly)) {
        buttons->adjustSize();
        // Keeps 16 pixels free at the right edge. In a window 1280 wide, buttons 100 wide start at
        // x = 1164. Their size is adjusted first because this sum depends on it.
        buttons->move(width() - buttons->width() - 16, 12);
        buttons->raise();
    }
}

void LoginScreen::onWindowRestore() {
    _context.window.restore();
}

// Mirrors the whole state on each change: without an error the box is hidden and its text emptied,
// so an old message cannot reappear with the next one.
void LoginScreen::onAuthChanged(const AuthState& state) {
    _errorBox->setVisible(state.error.has_value());
    _errorText->setText(state.error.value_or(QString()));
    _server->setFullText(state.serverUrl);
    refreshBusy();
}

void LoginScreen::setObscurePassword(bool obscure) {
    _obscurePassword = obscure;
    _password->setEchoMode(obscure ? QLineEdit::Password : QLineEdit::Normal);
    _eye->setIcon(LineIcons::icon(obscure ? LineIcons::Symbol::EyeOff : LineIcons::Symbol::Eye,
                                  AppTheme::textSecondary));
}

void LoginScreen::refreshBusy() {
    // Either source is enough: the notifier may be loading on its own account, or _login may be
    // waiting for its result. The preparing phase is left out, so the spinner starts only after
    // the location lookup.
    const bool busy = _auth.state().isLoading || _isLoggingIn;
    _loginButton->setBusy(busy);
    // Stops mouse clicks without greying the button out. The keyboard still reaches it, and Return
    // in the password field calls _login directly, so the checks at the top of _login are what
    // actually prevent a second run.
    _loginButton->setAttribute(Qt::WA_TransparentForMouseEvents, busy);
}

// The flag is more than a look: _login and _loginWithOstrel both refuse to start while it is set.
// A path that sets it therefore has to clear it on each way out while the screen exists.
void LoginScreen::setSsoBusy(bool busy) {
    _ssoBusy = busy;
    // The style puts the icon right against the text: two blanks give it air.
    _ssoButton->setText(busy ? QString() : QStringLiteral("  Đăng nhập bằng tài khoản Ostrel"));
    _ssoButton->setIcon(busy ? QIcon() : LineIcons::icon(LineIcons::Symbol::Key, AppTheme::primary));
    _ssoSpinner->setVisible(busy);
    // The spinner is in no layout, so it is centred by hand from the button's present size each
    // time. The call from buildCard comes before the button is laid out; the one that shows the
    // spinner places it anew.
    _ssoSpinner->move((_ssoButton->width() - _ssoSpinner->width()) / 2,
                      (_ssoButton->height() - _ssoSpinner->height()) / 2);
}

void LoginScreen::_showSnackBar(const QString& text) {
    // On the window, not the screen: the message outlives a screen that the
    // shell replaces while a sign-in runs.
    SnackBar::post(window(), text, SnackBar::Options{true, 4000, false});
}

// Made afresh for each use. It gets a function that fetches the secure storage rather than the
// storage itself, and that function captures the screen, so the object must not be kept beyond the
// screen's life.
RememberedAccount LoginScreen::rememberedAccount() {
    return RememberedAccount(_context.container.platform().preferences.get(),
                             [this]() -> SecureStorage& { return _api.secureStorage(); });
}

void LoginScreen::_saveCredentials(const QString& username, const QString& password) {
    rememberedAccount().save(_rememberMe, username, password);
}

void LoginScreen::_loadSavedCredentials() {
    const auto saved = rememberedAccount().load();
    if (!saved)
        return;
    // Fires toggled and so sets _rememberMe; without it the next sign-in would save with
    // remembering switched off.
    _remember->setChecked(true);
    _username->setText(saved->username);
    _password->setText(saved->password);
}

// _preparingLogin is set before the first co_await and stays set until the end, so a second Return
// during the location lookup is turned away. The two limits add up to at most about 8 seconds
// before the sign-in itself begins.
QCoro::Task<> LoginScreen::_login() {
    if (_preparingLogin || _isLoggingIn || _ssoBusy || _auth.state().isLoading)
        co_return;
    // Both values are copied now, so typing during the waits does not change what is sent. Only
    // the name is trimmed, as blanks may belong to a password.
    const QString username = _username->text().trimmed();
    const QString password = _password->text();
    if (username.isEmpty() || password.isEmpty()) {
        _showSnackBar(QStringLiteral("Vui lòng nhập tên đăng nhập và mật khẩu"));
        co_return;
    }
    _preparingLogin = true;
    QPointer<LoginScreen> self(this);
    // The stores here answer at once, so the short limit they get elsewhere
    // never comes into play.
    _saveCredentials(username, password);

    ApiClient& api = _api;
    AuthNotifier& auth = _auth;
    const auto permission = co_await withTimeout(api.prepareLoginLocationPermission(), 3s);
    if (!self)
        co_return;
    // Two levels of optional: the outer one is empty if the check gave no answer in time, the
    // inner one if there is nothing to report. Any text, from the check or the fallback here, is
    // shown and skips the position, but the sign-in goes on.
    const std::optional<QString> locationText =
        permission ? *permission
                   : std::optional<QString>(QStringLiteral("Không kiểm tra được quyền vị trí trên thiết bị"));
    std::optional<GeoPosition> position;
    if (!locationText) {
        const auto found = co_await withTimeout(api.getLoginPosition(false), 5s);
        if (!self)
            co_return;
        // Flattens the two levels: a lookup that ran out of time and one that found nothing both
        // leave the position empty.
        position = found.value_or(std::nullopt);
    } else {
        _showSnackBar(*locationText);
    }

    _isLoggingIn = true;
    refreshBusy();
    const std::optional<double> latitude =
        position ? std::optional<double>(position->latitude) : std::nullopt;
    const std::optional<double> longitude =
        position ? std::optional<double>(position->longitude) : std::nullopt;
    // The shell may replace this screen while the sign-in runs: touch nothing
    // of it afterwards unless it is still there.
    const bool ok = co_await auth.login(username, password, latitude, longitude);
    if (!self)
        co_return;
    if (ok) {
        if (QWidget* focused = focusWidget())
            focused->clearFocus();
    }
    // Reached on success and failure alike, so a refused sign-in can be tried again.
    _preparingLogin = false;
    _isLoggingIn = false;
    refreshBusy();
}

QCoro::Task<bool> LoginScreen::_confirmLoginLocation() {
    // Deleted only after the answer is read: a dialog that deletes itself on
    // close would take the pending resumption of this coroutine with it.
    auto* dialog = new LocationConsentDialog(this);
    // open() returns at once, where exec() would run a nested event loop; the coroutine waits for
    // finished instead. Any result other than Accepted counts as a refusal.
    dialog->open();
    const int answer = co_await qCoro(dialog, &QDialog::finished);
    dialog->deleteLater();
    co_return answer == QDialog::Accepted;
}

void LoginScreen::_initSsoDeepLinks() {
    DeepLinks* links = _context.container.platform().deepLinks.get();
    if (!links)
        return;
    if (const std::optional<QUrl> initial = links->initialLink())
        _handleSsoLink(*initial);
    _ssoLinkSubscription =
        connect(links, &DeepLinks::linkReceived, this, [this](const QUrl& link) { _handleSsoLink(link); });
}

void LoginScreen::_handleSsoLink(const QUrl& address) {
    // Checked before takeAnswer, so a link that is no sign-on callback leaves a waiting sign-on
    // untouched.
    if (!parseSsoCallback(address))
        return;
    // Any page can open a sign-on link: one that no sign-on of ours waits
    // for would sign the operator in to somebody else's account, or put its
    // text on this screen. It is dropped without a word.
    if (!_context.container.pendingSsoSignOn()->takeAnswer()) {
        qDebug() << "[Login] a sign-on link came while no sign-on of this application waited for one; "
                    "ignored";
        return;
    }
    _handleSsoCallback(address);
}

// The address is taken by value because the coroutine outlives the call that passed it. It is
// parsed here again since _loginWithOstrel comes straight to this method, without passing
// _handleSsoLink.
QCoro::Task<> LoginScreen::_handleSsoCallback(QUrl address) {
    const std::optional<SsoCallback> callback = parseSsoCallback(address);
    if (!callback)
        co_return;
    // An error wins over a code that came with it.
    if (!callback->error.isEmpty()) {
        setSsoBusy(false);
        _showSnackBar(callback->error);
        co_return;
    }
    const QString code = callback->code;
    if (code.isEmpty() || code == _lastSsoCode)
        co_return;
    // Stored before the first co_await, so the same code arriving again while the consent dialog
    // is open is dropped as well. With code "abc" delivered twice, the second call returns before
    // any dialog or request.
    _lastSsoCode = code;

    QPointer<LoginScreen> self(this);
    // Taken out beforehand because the screen is not checked between the two waits below; reading
    // _context after the first could touch a destroyed object.
    WindowManager& window = _context.window.window();
    co_await window.show();
    co_await window.focus();
    if (!self)
        co_return;
    bool consent = co_await _confirmLoginLocation();
    if (!self)
        co_return;
    if (consent) {
        const auto permission = co_await withTimeout(_api.prepareLoginLocationPermission(), 3s);
        if (!self)
            co_return;
        const std::optional<QString> text =
            permission
                ? *permission
                : std::optional<QString>(QStringLiteral("Không kiểm tra được quyền vị trí trên thiết bị"));
        // A permission problem only withdraws the consent; the sign-in continues without a
        // position.
        if (text) {
            _showSnackBar(*text);
            consent = false;
        }
    }
    setSsoBusy(true);
    const bool ok = co_await _auth.completeSsoLogin(code, consent);
    if (!self)
        co_return;
    setSsoBusy(false);
    if (ok) {
        if (QWidget* focused = focusWidget())
            focused->clearFocus();
        co_await window.show();
        co_await window.focus();
    }
}

// Returns false if there is no launcher, if it refuses the address, or if building the address
// throws. Catching here matters because _loginWithOstrel also calls this from its own catch block.
bool LoginScreen::_openExternalSsoLogin(const QString& redirectUri) {
    try {
        UrlLauncher* launcher = _context.container.platform().urlLauncher.get();
        if (!launcher || !launcher->openUrl(_api.buildSsoLoginUri(redirectUri, false)))
            return false;
        // Its answer comes back as a link.
        _context.container.pendingSsoSignOn()->begin();
        return true;
    } catch (const std::exception& e) {
        qDebug() << "[Login] system browser not opened:" << e.what();
        return false;
    }
}

QCoro::Task<> LoginScreen::_loginWithOstrel() {
    if (_ssoBusy || _auth.state().isLoading)
        co_return;
    _auth.clearError();
    setSsoBusy(true);
    QPointer<LoginScreen> self(this);
    try {
        const QUrl start = _api.buildSsoLoginUri(ssoCallbackAddress(), true);
        const KnownFolders* folders = _context.container.platform().knownFolders.get();
        const QStringList usernames = _context.container.ssoLoginHints()->loadUsernames();
        // Every argument named: temporaries inside a co_await expression are
        // destroyed twice by this compiler.
        const QUrl base(_api.baseUrl());
        const QString supportFolder = folders ? folders->applicationSupport() : QString();
        QWidget* host = window();
        const std::optional<SsoWebLoginResult> result =
            co_await SsoWebLoginScreen::open(host, start, base, supportFolder, usernames);
        if (!self)
            co_return;
        // No result at all ends the attempt quietly; the cases below each tell the operator what
        // went wrong or go on.
        if (!result) {
            setSsoBusy(false);
            co_return;
        }
        if (result->useExternalBrowser) {
            if (!_openExternalSsoLogin(ssoCallbackAddress()))
                _showSnackBar(QStringLiteral("Không thể mở trình duyệt để đăng nhập Ostrel"));
            setSsoBusy(false);
            co_return;
        }
        if (!result->error.isEmpty()) {
            _showSnackBar(result->error);
            setSsoBusy(false);
            co_return;
        }
        if (result->code.isEmpty()) {
            _showSnackBar(QStringLiteral("Thiếu mã đăng nhập Ostrel"));
            setSsoBusy(false);
            co_return;
        }
        // Puts the code into the form a browser link would have, so both ways share one handler.
        // It skips takeAnswer, as this sign-on was answered within the application.
        QUrl callback(ssoCallbackAddress());
        callback.setQuery(QUrlQuery{{QStringLiteral("code"), result->code}});
        co_await _handleSsoCallback(callback);
        // Needed although the handler clears the flag itself: for a repeated code it returns early
        // and would leave the button busy.
        if (self)
            setSsoBusy(false);
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        // A handler cannot contain co_await, so the fallback to the system browser has to be an
        // ordinary call.
        qDebug() << "[Login] in-app sign-on failed:" << e.what();
        if (!_openExternalSsoLogin(ssoCallbackAddress()))
            _showSnackBar(QStringLiteral("Không thể bắt đầu đăng nhập Ostrel"));
        setSsoBusy(false);
    }
}
