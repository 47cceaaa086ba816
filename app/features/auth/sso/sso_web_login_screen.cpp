/*
 * Carries a sign-on through an embedded web view and reports its end by the finished signal, at
 * most once per screen. Main-frame navigation requests, urlChanged and failed loads all have their
 * address tested by _resultFromUrl, and a match goes to _complete. _completed and _left are the
 * two end states; once either is set, later results and loading events are ignored. What the user
 * sees follows from _initError, _webReady, _isLoading and _loadError, which refreshBody turns into
 * visible widgets, so code that changes them has to call it afterwards. open() wraps a whole run
 * in one awaitable call.
 */
#include "sso_web_login_screen.h"

#include "core/api/sso_callback.h"
#include "login_hint_script.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/line_icons.h"
#include "ui/widgets/progress_spinner.h"

#include <QCoroSignal>
#include <QDir>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <functional>

namespace {

const QString completionPath = QStringLiteral("/api/mobile/sso/complete/");

// One profile for the process, stored on disk under the per-user
// application folder, so that the sign-on site's cookies outlive a session
// the way a browser keeps them. The first call decides for all later ones.
struct WebEnvironment {
    // Null exactly when error holds a text. refreshBody depends on that text being non-empty to
    // choose the error page over the spinner.
    QWebEngineProfile* profile = nullptr;
    QString error;
};

const WebEnvironment& _ensureWebViewEnvironment(const QString& supportFolder) {
    // The static is filled once, so a failure is kept too: after a first call with an empty
    // folder, later screens get the same error whatever folder they pass.
    static const WebEnvironment environment = [&supportFolder] {
        WebEnvironment e;
        if (supportFolder.isEmpty()) {
            e.error = QStringLiteral("no application folder");
            return e;
        }
        const QString folder = QDir(supportFolder).filePath(QStringLiteral("webview2"));
        if (!QDir().mkpath(folder)) {
            e.error = QStringLiteral("cannot create %1").arg(folder);
            return e;
        }
        // Owned by the application object, so it outlives the pages built on it; Qt WebEngine
        // requires a page to be deleted before its profile. Giving the profile a name is what
        // makes it keep data on disk rather than in memory.
        e.profile = new QWebEngineProfile(QStringLiteral("kalvor-sso"), qApp);
        e.profile->setPersistentStoragePath(folder);
        e.profile->setCachePath(QDir(folder).filePath(QStringLiteral("cache")));
        return e;
    }();
    return environment;
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
    auto port = [](const QUrl& url) {
        return url.port(url.scheme() == QStringLiteral("https")  ? 443
                        : url.scheme() == QStringLiteral("http") ? 80
                                                                 : -1);
    };
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && port(a) == port(b);
}

} // namespace

// Keeps every navigation inside the view: pop-ups open here, and no address
// of a scheme the view does not serve is handed to the system (a "kalvor:"
// address would start a second copy of the application and spend the
// one-time code twice). The screen sees each main-frame address first.
class SsoWebPage final : public QWebEnginePage {
public:
    SsoWebPage(QWebEngineProfile* profile, std::function<bool(const QUrl&)> onNavigate, QObject* parent)
        : QWebEnginePage(profile, parent)
        , _onNavigate(std::move(onNavigate)) {
        settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
        // The callback runs before the scheme check, so the screen can read a result from an
        // address that the list below then refuses to load. Subframe addresses skip the callback
        // and are only checked against the list.
        if (isMainFrame && !_onNavigate(url))
            return false;
        static const QStringList served{QStringLiteral("http"), QStringLiteral("https"),
                                        QStringLiteral("about"), QStringLiteral("data"),
                                        QStringLiteral("blob")};
        return served.contains(url.scheme().toLower());
    }
    // Returning this page makes a pop-up's address load here, in place of the current content,
    // where acceptNavigationRequest sees it like any other.
    QWebEnginePage* createWindow(WebWindowType) override { return this; }

private:
    std::function<bool(const QUrl&)> _onNavigate;
};

// The order matters: _webPage must exist before buildErrorPanel, which uses it as parent, and
// _initWebView needs the stack, the loading bar and the error panel in place. refreshBody comes
// last because it reads the outcome of _initWebView and touches all of these widgets.
SsoWebLoginScreen::SsoWebLoginScreen(QUrl startUrl, QUrl apiBaseUrl, QString supportFolder,
                                     QStringList usernames, QWidget* parent)
    : QWidget(parent)
    , _startUrl(std::move(startUrl))
    , _apiBaseUrl(std::move(apiBaseUrl))
    , _supportFolder(std::move(supportFolder)) {
    setObjectName(QStringLiteral("SsoWebLoginScreen"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(
        QStringLiteral("QWidget#SsoWebLoginScreen { background: %1; }").arg(AppTheme::background.name()));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildTitleBar());

    auto* bodyHost = new QWidget(this);
    _body = new QStackedLayout(bodyHost);
    _initErrorPage = new QLabel(QStringLiteral("Không mở được màn đăng nhập Ostrel"), bodyHost);
    static_cast<QLabel*>(_initErrorPage)->setAlignment(Qt::AlignCenter);
    _initErrorPage->setObjectName(QStringLiteral("ssoInitError"));
    _initErrorPage->setStyleSheet(QStringLiteral("color: %1; font-size: 15px;").arg(AppTheme::error.name()));
    _spinnerPage = new QWidget(bodyHost);
    auto* spinnerLayout = new QVBoxLayout(_spinnerPage);
    spinnerLayout->addWidget(new ProgressSpinner(36, _spinnerPage), 0, Qt::AlignCenter);
    _webPage = new QWidget(bodyHost);
    auto* webStack = new QStackedLayout(_webPage);
    // StackAll keeps all the stacked widgets showing instead of just the current one, so the error
    // panel can lie over the web view and be shown or hidden by itself.
    webStack->setStackingMode(QStackedLayout::StackAll);
    _errorPanel = buildErrorPanel();
    webStack->addWidget(_errorPanel);
    // Not added to a layout: it floats over the web view, and refreshBody sets its position and
    // width.
    _loadingBar = new QProgressBar(_webPage);
    _loadingBar->setObjectName(QStringLiteral("ssoLoadingBar"));
    // A range of 0 to 0 makes Qt draw a busy indicator without a percentage.
    _loadingBar->setRange(0, 0);
    _loadingBar->setTextVisible(false);
    _loadingBar->setFixedHeight(3);
    _body->addWidget(_initErrorPage);
    _body->addWidget(_spinnerPage);
    _body->addWidget(_webPage);
    column->addWidget(bodyHost, 1);

    _initWebView(usernames);
    refreshBody();
}

SsoWebLoginScreen::~SsoWebLoginScreen() {
    // Whoever waits hears that the screen went without a result.
    if (!_completed && !_left) {
        // Both flags are set before the signal, since it may resume open() while this destructor
        // is still running. _destroyed tells open() not to call deleteLater on an object already
        // being destroyed.
        _left = true;
        _destroyed = true;
        Q_EMIT finished(std::nullopt);
    }
}

QWidget* SsoWebLoginScreen::buildTitleBar() {
    auto* bar = new QWidget(this);
    bar->setFixedHeight(48);
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setProperty("kind", QStringLiteral("topbar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 0, 8, 0);
    auto* back = new QToolButton(bar);
    back->setObjectName(QStringLiteral("ssoBack"));
    back->setIcon(LineIcons::icon(LineIcons::Symbol::ArrowLeft, AppTheme::textPrimary, 20));
    connect(back, &QToolButton::clicked, this, &SsoWebLoginScreen::leave);
    row->addWidget(back);
    auto* title = new QLabel(QStringLiteral("Đăng nhập Ostrel"), bar);
    title->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 700;"));
    row->addWidget(title, 1);
    auto* external = new QToolButton(bar);
    external->setObjectName(QStringLiteral("ssoOpenBrowser"));
    external->setToolTip(QStringLiteral("Mở trình duyệt"));
    external->setIcon(LineIcons::icon(LineIcons::Symbol::Network, AppTheme::textPrimary, 20));
    connect(external, &QToolButton::clicked, this, &SsoWebLoginScreen::_openExternalBrowser);
    row->addWidget(external);
    return bar;
}

// Built once and hidden or shown by refreshBody, which also fills in the message. Its three
// buttons map to the ways on: a result asking for the external browser, a fresh load, or leaving
// without a result.
QWidget* SsoWebLoginScreen::buildErrorPanel() {
    auto* panel = new QWidget(_webPage);
    panel->setObjectName(QStringLiteral("ssoErrorPanel"));
    panel->setAttribute(Qt::WA_StyledBackground);
    panel->setStyleSheet(
        QStringLiteral("QWidget#ssoErrorPanel { background: %1; }").arg(AppTheme::background.name()));
    auto* outer = new QVBoxLayout(panel);
    auto* card = new QFrame(panel);
    card->setProperty("kind", QStringLiteral("card"));
    card->setMaximumWidth(420);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(10);
    auto* icon = new QLabel(card);
    icon->setPixmap(LineIcons::icon(LineIcons::Symbol::Network, AppTheme::textSecondary, 40).pixmap(40, 40));
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    auto* title = new QLabel(QStringLiteral("Không mở được SSO"), card);
    title->setStyleSheet(QStringLiteral("font-size: 17px; font-weight: 700;"));
    layout->addWidget(title, 0, Qt::AlignHCenter);
    _errorMessage = new QLabel(card);
    _errorMessage->setObjectName(QStringLiteral("ssoErrorMessage"));
    // Plain text keeps Qt from guessing that a message is rich text and interpreting markup in it.
    _errorMessage->setTextFormat(Qt::PlainText);
    _errorMessage->setWordWrap(true);
    _errorMessage->setAlignment(Qt::AlignCenter);
    layout->addWidget(_errorMessage);
    auto* browser = new QPushButton(QStringLiteral("Mở trình duyệt"), card);
    browser->setObjectName(QStringLiteral("ssoPanelBrowser"));
    connect(browser, &QPushButton::clicked, this, &SsoWebLoginScreen::_openExternalBrowser);
    auto* retry = new QPushButton(QStringLiteral("Thử lại"), card);
    retry->setObjectName(QStringLiteral("ssoRetry"));
    retry->setProperty("kind", QStringLiteral("outlined"));
    connect(retry, &QPushButton::clicked, this, &SsoWebLoginScreen::_retryLoad);
    auto* close = new QPushButton(QStringLiteral("Đóng"), card);
    close->setObjectName(QStringLiteral("ssoClose"));
    close->setProperty("kind", QStringLiteral("text"));
    connect(close, &QPushButton::clicked, this, &SsoWebLoginScreen::leave);
    layout->addWidget(browser);
    layout->addWidget(retry);
    layout->addWidget(close);
    outer->addWidget(card, 0, Qt::AlignCenter);
    return panel;
}

// Without a profile it stores the error and returns with _view and _page still null, which is why
// the methods that use _page test it first.
void SsoWebLoginScreen::_initWebView(const QStringList& usernames) {
    const WebEnvironment& environment = _ensureWebViewEnvironment(_supportFolder);
    if (!environment.profile) {
        _initError = environment.error;
        return;
    }
    _view = new QWebEngineView(_webPage);
    _view->setObjectName(QStringLiteral("ssoWebView"));
    // The page's callback holds a guarded pointer rather than this, so a navigation request that
    // arrives once the screen is gone is refused and touches no freed memory.
    QPointer<SsoWebLoginScreen> self(this);
    // A child of the view: it goes with the view, before the profile.
    _page = new SsoWebPage(
        environment.profile,
        [self](const QUrl& url) {
            if (!self)
                return false;
            self->_handleUrl(url);
            // False as soon as this address, or an earlier one, completed the sign-on, so the
            // completion page itself is not loaded in the view.
            return !self->_completed;
        },
        _view);
    if (const QString origins = loginHintScriptOrigins({_startUrl, _apiBaseUrl}); !origins.isEmpty()) {
        QWebEngineScript hints;
        hints.setName(QStringLiteral("kalvor-sso-hints"));
        // The origins text has to stand in front of the script, because Qt WebEngine reads such a
        // header from the start of the source.
        hints.setSourceCode(origins + _loginHintScript(usernames));
        // Runs before the document's content exists, so the script itself has to wait for the
        // field it serves.
        hints.setInjectionPoint(QWebEngineScript::DocumentCreation);
        hints.setWorldId(QWebEngineScript::MainWorld);
        hints.setRunsOnSubFrames(false);
        _page->scripts().insert(hints);
    }
    // Connected before load() so that no signal of the first page is missed. urlChanged repeats
    // addresses the page callback may already have reported; the guard in _complete makes the
    // second report harmless.
    connect(_page, &QWebEnginePage::urlChanged, this, &SsoWebLoginScreen::_handleUrl);
    connect(_page, &QWebEnginePage::loadingChanged, this, &SsoWebLoginScreen::_handleLoadingState);
    _view->setPage(_page);
    auto* webStack = static_cast<QStackedLayout*>(_webPage->layout());
    // Placed below the error panel in the stack. The two raise() calls then fix the order from
    // bottom to top: web view, loading bar, error panel.
    webStack->insertWidget(0, _view);
    _loadingBar->raise();
    _errorPanel->raise();
    _webReady = true;
    _page->load(_startUrl);
}

// The one place that maps state to widgets, and it can be called at any time after construction. A
// failed set-up wins over everything, then the spinner while no view is ready, then the web page
// with its bar and panel.
void SsoWebLoginScreen::refreshBody() {
    if (!_initError.isEmpty())
        _body->setCurrentWidget(_initErrorPage);
    else if (!_webReady || !_view)
        _body->setCurrentWidget(_spinnerPage);
    else
        _body->setCurrentWidget(_webPage);
    // An error hides the bar even if a load is still marked as running, so the two are not shown
    // together.
    _loadingBar->setVisible(_isLoading && _loadError.isEmpty());
    _loadingBar->setGeometry(0, 0, _webPage->width(), 3);
    _errorPanel->setVisible(!_loadError.isEmpty());
    _errorMessage->setText(_loadError);
}

// Returns the result an address carries, or none for an ordinary page. Two forms count: a callback
// address that parseSsoCallback recognises, and the completion page on the API server itself,
// which must match in origin and in full path.
std::optional<SsoWebLoginResult> SsoWebLoginScreen::_resultFromUrl(const QUrl& address,
                                                                   const QUrl& apiBaseUrl) {
    if (!address.isValid())
        return std::nullopt;
    if (const std::optional<SsoCallback> callback = parseSsoCallback(address))
        return SsoWebLoginResult{callback->code, callback->error, false};
    // A base URL with a path prefix serves its pages below that prefix.
    QString prefix = apiBaseUrl.path();
    while (prefix.endsWith(QLatin1Char('/')))
        prefix.chop(1);
    // The path is compared exactly, final slash included, and the origin must match as well, so
    // another site with the same path cannot end the sign-on.
    if (address.path() != prefix + completionPath || !sameOrigin(address, apiBaseUrl))
        return std::nullopt;
    const SsoCallback completion = ssoCallbackValues(address);
    return SsoWebLoginResult{completion.code, completion.error, false};
}

void SsoWebLoginScreen::_handleUrl(const QUrl& address) {
    // Remembered before anything else, even for an address that is then refused, because
    // _handleLoadError looks here when a load fails.
    _lastUrl = address;
    if (const std::optional<SsoWebLoginResult> result = _resultFromUrl(address, _apiBaseUrl))
        _complete(*result);
}

void SsoWebLoginScreen::_handleLoadingState(const QWebEngineLoadingInfo& info) {
    // Stopping the page in _complete can bring further loading events; they must not change the
    // display after the end.
    if (_completed || _left)
        return;
    switch (info.status()) {
    case QWebEngineLoadingInfo::LoadStartedStatus:
        _isLoading = true;
        // A new load, whether from a retry or a link, takes away the previous error panel.
        _loadError.clear();
        break;
    case QWebEngineLoadingInfo::LoadSucceededStatus:
    case QWebEngineLoadingInfo::LoadStoppedStatus:
        _isLoading = false;
        break;
    case QWebEngineLoadingInfo::LoadFailedStatus:
        // Cleared here too because _handleLoadError returns early for a cancelled load, and the
        // bar would otherwise go on running.
        _isLoading = false;
        _handleLoadError(info.url(), webErrorStatus(info.errorDomain(), info.errorCode()));
        break;
    }
    refreshBody();
}

void SsoWebLoginScreen::_handleLoadError(const QUrl& failedAddress, WebErrorStatus status) {
    if (_completed || _left)
        return;
    // A completion address that cannot load (the "kalvor:" scheme) still
    // completes the sign-on.
    for (const QUrl& address : {_lastUrl, failedAddress}) {
        if (const std::optional<SsoWebLoginResult> result = _resultFromUrl(address, _apiBaseUrl)) {
            _complete(*result);
            return;
        }
    }
    // A load is also cancelled when another navigation replaces it, so this is no error to show.
    // It is tested after the addresses, since a cancelled load may have been the one carrying the
    // result.
    if (status == WebErrorStatus::OperationCanceled)
        return;
    _showWebViewError(_messageForLoadError(status));
}

// Chromium's network error codes (net/base/net_error_list.h) mapped onto the
// statuses the texts were written for. Certificate errors are refused by the
// page (no override) and arrive here as failures.
SsoWebLoginScreen::WebErrorStatus SsoWebLoginScreen::webErrorStatus(QWebEngineLoadingInfo::ErrorDomain domain,
                                                                    int code) {
    using S = WebErrorStatus;
    // An HTTP status such as 404 is not a network error code, so it must not reach the switch
    // below.
    if (domain == QWebEngineLoadingInfo::NoErrorDomain ||
        domain == QWebEngineLoadingInfo::HttpStatusCodeDomain)
        return S::Unknown;
    switch (code) {
    case -3: // ABORTED
        return S::OperationCanceled;
    case -7:   // TIMED_OUT
    case -118: // CONNECTION_TIMED_OUT
        return S::Timeout;
    case -100: // CONNECTION_CLOSED
    case -103: // CONNECTION_ABORTED
        return S::ConnectionAborted;
    case -101: // CONNECTION_RESET
        return S::ConnectionReset;
    case -21:  // NETWORK_CHANGED
    case -106: // INTERNET_DISCONNECTED
        return S::Disconnected;
    case -15:  // SOCKET_NOT_CONNECTED
    case -102: // CONNECTION_REFUSED
    case -104: // CONNECTION_FAILED
        return S::CannotConnect;
    case -105: // NAME_NOT_RESOLVED
    case -137: // NAME_RESOLUTION_FAILED
        return S::HostNameNotResolved;
    case -108: // ADDRESS_INVALID
    case -109: // ADDRESS_UNREACHABLE
        return S::ServerUnreachable;
    case -110: // SSL_CLIENT_AUTH_CERT_NEEDED
    case -117: // BAD_SSL_CLIENT_AUTH_CERT
        return S::ClientCertificateContainsErrors;
    case -200: // CERT_COMMON_NAME_INVALID
        return S::CertificateCommonNameIsIncorrect;
    case -201: // CERT_DATE_INVALID
        return S::CertificateExpired;
    case -206: // CERT_REVOKED
        return S::CertificateRevoked;
    case -303: // INVALID_REDIRECT
    case -310: // TOO_MANY_REDIRECTS
    case -311: // UNSAFE_REDIRECT
        return S::RedirectFailed;
    case -320: // INVALID_RESPONSE
    case -321: // INVALID_CHUNKED_ENCODING
    case -324: // EMPTY_RESPONSE
    case -370: // INVALID_HTTP_RESPONSE
        return S::ErrorHttpInvalidServerResponse;
    default:
        break;
    }
    // Reached only by codes without a case of their own: -202 becomes CertificateIsInvalid, while
    // -201 was already returned as CertificateExpired. -300 lies outside the range and ends as
    // UnexpectedError.
    if (code <= -200 && code > -300) // the rest of the certificate range
        return S::CertificateIsInvalid;
    return S::UnexpectedError;
}

// Groups the statuses by what the user can do about them. Those not listed, such as
// ConnectionReset or UnexpectedError, share the general text at the end.
QString SsoWebLoginScreen::_messageForLoadError(WebErrorStatus status) {
    using S = WebErrorStatus;
    switch (status) {
    case S::CertificateCommonNameIsIncorrect:
    case S::CertificateExpired:
    case S::ClientCertificateContainsErrors:
    case S::CertificateRevoked:
    case S::CertificateIsInvalid:
        return QStringLiteral("Chứng chỉ bảo mật của server đăng nhập không hợp lệ.");
    case S::ServerUnreachable:
    case S::Disconnected:
    case S::CannotConnect:
    case S::HostNameNotResolved:
        return QStringLiteral(
            "Không kết nối được đến server đăng nhập. Vui lòng thử lại hoặc mở bằng trình duyệt.");
    case S::Timeout:
        return QStringLiteral(
            "Server đăng nhập phản hồi quá lâu. Vui lòng thử lại hoặc mở bằng trình duyệt.");
    case S::RedirectFailed:
        return QStringLiteral(
            "WebView không xử lý được chuyển hướng đăng nhập Ostrel. Hãy mở bằng trình duyệt để tiếp tục.");
    default:
        return QStringLiteral(
            "Không tải được trang đăng nhập Ostrel trong WebView. Bạn có thể thử lại hoặc mở bằng "
            "trình duyệt.");
    }
}

void SsoWebLoginScreen::_showWebViewError(const QString& message) {
    if (_page)
        _page->triggerAction(QWebEnginePage::Stop);
    if (_completed || _left)
        return;
    _isLoading = false;
    _loadError = message;
    refreshBody();
}

// Starts again from the first address, not from the page that failed. _isLoading is set by hand so
// that the bar shows at once, before the page reports that loading has started.
void SsoWebLoginScreen::_retryLoad() {
    if (!_page || _completed)
        return;
    _loadError.clear();
    _isLoading = true;
    refreshBody();
    _page->load(_startUrl);
}

// Opens nothing itself: it ends the screen with useExternalBrowser set, and whoever receives the
// result has to open the browser.
void SsoWebLoginScreen::_openExternalBrowser() {
    _complete(SsoWebLoginResult{QString(), QString(), true});
}

void SsoWebLoginScreen::_complete(const SsoWebLoginResult& result) {
    if (_completed || _left)
        return;
    // Set before the page is stopped and the signal sent, so that anything either of them triggers
    // finds the screen already completed. The first result wins; later ones are dropped by the
    // check above.
    _completed = true;
    if (_page)
        _page->triggerAction(QWebEnginePage::Stop);
    Q_EMIT finished(result);
}

void SsoWebLoginScreen::leave() {
    if (_completed || _left)
        return;
    _left = true;
    Q_EMIT finished(std::nullopt);
}

// Works only when installed on the parent, as open() does. The event is passed on to the base
// class and not consumed, so the host still handles its own resize.
bool SsoWebLoginScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

QCoro::Task<std::optional<SsoWebLoginResult>> SsoWebLoginScreen::open(QWidget* host, QUrl startUrl,
                                                                      QUrl apiBaseUrl, QString supportFolder,
                                                                      QStringList usernames) {
    // Held by a guarded pointer because the host owns the screen and may delete it while this
    // coroutine waits. host must not be null, as its rectangle is read at once.
    QPointer<SsoWebLoginScreen> screen = new SsoWebLoginScreen(
        std::move(startUrl), std::move(apiBaseUrl), std::move(supportFolder), std::move(usernames), host);
    screen->setGeometry(host->rect());
    host->installEventFilter(screen);
    screen->show();
    screen->raise();
    // Resumes on completion, on leave() or from the destructor, so the wait also ends when the
    // host is deleted with the screen still open.
    const std::optional<SsoWebLoginResult> result =
        co_await qCoro(screen.data(), &SsoWebLoginScreen::finished);
    // deleteLater rather than delete, as this may run inside the screen's own finished signal,
    // with _complete or leave() still on the call stack.
    if (screen && !screen->_destroyed)
        screen->deleteLater();
    co_return result;
}
