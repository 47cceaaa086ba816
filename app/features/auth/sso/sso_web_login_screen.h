#pragma once

#include <QCoroTask>
#include <QUrl>
#include <QWebEngineLoadingInfo>
#include <QWidget>

#include <optional>

class QLabel;
class QProgressBar;
class QStackedLayout;
class QWebEngineProfile;
class QWebEngineView;
class SsoWebPage;

// What the sign-on page ended with: a one-time code, an error text, or the
// user's wish to go on in the system browser.
struct SsoWebLoginResult {
    QString code;
    QString error;
    bool useExternalBrowser = false;
};

// The server's single-sign-on pages in an embedded web view. Watches every
// address the page goes to and closes as soon as it sees the completion
// address; offers a retry or the system browser when a page cannot load.
class SsoWebLoginScreen final : public QWidget {
    Q_OBJECT
public:
    // How a load failed, in the numbering of the WebView2 web error status
    // that the texts for the operator were written against.
    enum class WebErrorStatus {
        Unknown = 0,
        CertificateCommonNameIsIncorrect = 1,
        CertificateExpired = 2,
        ClientCertificateContainsErrors = 3,
        CertificateRevoked = 4,
        CertificateIsInvalid = 5,
        ServerUnreachable = 6,
        Timeout = 7,
        ErrorHttpInvalidServerResponse = 8,
        ConnectionAborted = 9,
        ConnectionReset = 10,
        Disconnected = 11,
        CannotConnect = 12,
        HostNameNotResolved = 13,
        OperationCanceled = 14,
        RedirectFailed = 15,
        UnexpectedError = 16,
    };

    // `apiBaseUrl` says where the completion address lives; `supportFolder`
    // is the per-user application folder; `usernames` feed the hint script.
    SsoWebLoginScreen(QUrl startUrl, QUrl apiBaseUrl, QString supportFolder, QStringList usernames,
                      QWidget* parent = nullptr);
    ~SsoWebLoginScreen() override;

    // Shows a screen over the whole of `host` and waits until it closes:
    // a result, or none when the user left it.
    static QCoro::Task<std::optional<SsoWebLoginResult>> open(QWidget* host, QUrl startUrl, QUrl apiBaseUrl,
                                                              QString supportFolder, QStringList usernames);

    static WebErrorStatus webErrorStatus(QWebEngineLoadingInfo::ErrorDomain domain, int code);

    QWebEngineView* view() const { return _view; }
    const QString& loadError() const { return _loadError; }
    const QString& initError() const { return _initError; }
    bool isLoading() const { return _isLoading; }
    bool isCompleted() const { return _completed; }

    void leave();

Q_SIGNALS:
    void finished(std::optional<SsoWebLoginResult> result);

protected:
    // Follows the size of the window it covers.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class SsoWebLoginScreenTestAccess;

    static std::optional<SsoWebLoginResult> _resultFromUrl(const QUrl& address, const QUrl& apiBaseUrl);
    static QString _messageForLoadError(WebErrorStatus status);
    void _handleUrl(const QUrl& address);
    void _handleLoadingState(const QWebEngineLoadingInfo& info);
    void _handleLoadError(const QUrl& failedAddress, WebErrorStatus status);
    void _showWebViewError(const QString& message);
    void _retryLoad();
    void _openExternalBrowser();
    void _complete(const SsoWebLoginResult& result);
    void _initWebView(const QStringList& usernames);
    QWidget* buildTitleBar();
    QWidget* buildErrorPanel();
    void refreshBody();

    QUrl _startUrl;
    QUrl _apiBaseUrl;
    QString _supportFolder;
    bool _webReady = false;
    QString _initError;
    QString _loadError;
    bool _isLoading = true;
    bool _completed = false;
    bool _left = false;
    bool _destroyed = false;
    QUrl _lastUrl;

    QStackedLayout* _body;
    QWidget* _initErrorPage;
    QWidget* _spinnerPage;
    QWidget* _webPage;
    QWebEngineView* _view = nullptr;
    SsoWebPage* _page = nullptr;
    QProgressBar* _loadingBar;
    QWidget* _errorPanel;
    QLabel* _errorMessage;
};
