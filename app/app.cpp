/*
 * Turns the session state into the one screen shown inside the update gate. Each auth change goes
 * through routeFor, and only a new route makes buildScreen produce a fresh widget, which is handed
 * to the gate. Live and playback replace each other through signals, without touching the route.
 * The further live windows stand outside the gate and are held as guarded pointers; they are
 * closed when the route becomes anything but Live and deleted with the root.
 */
#include "app.h"

#include "features/update/app_update_gate.h"

#include "core/providers/app_container.h"
#include "core/providers/auth_notifier.h"
#include "features/auth/login_screen.h"
#include "features/live/live_screen.h"
#include "features/playback/playback_screen.h"
#include "live_window.h"
#include "ui/widgets/progress_spinner.h"

#include <QDebug>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace {

// How long each message of the manual update check stays on the screen that
// asked for it: the playback screen keeps the time of its other messages.
constexpr int liveUpdateMessageMs = 4000;
constexpr int playbackUpdateMessageMs = 3000;

} // namespace

AppLoadingScreen::AppLoadingScreen(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("AppLoadingScreen"));
    setProperty("kind", QStringLiteral("page"));
    setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new ProgressSpinner(40, this), 0, Qt::AlignCenter);
}

KalvorApp::KalvorApp(ScreenContext context, QWidget* parent)
    : QWidget(parent)
    , _context(context)
    , _gate(new AppUpdateGate(context.container, this)) {
    setObjectName(QStringLiteral("KalvorApp"));
    setWindowTitle(QString::fromUtf8(title));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_gate);

    // The signal reports later changes only, so the present state is applied by hand; without that
    // call no screen would be set until the first change.
    AuthNotifier* auth = _context.container.authProvider();
    connect(auth, &AuthNotifier::changed, this, &KalvorApp::onAuthChanged);
    onAuthChanged(auth->state());
}

KalvorApp::~KalvorApp() {
    // Their screens read the container, which goes after the root.
    for (const QPointer<LiveWindow>& window : _liveWindows)
        delete window.data();
}

QList<LiveWindow*> KalvorApp::liveWindows() const {
    QList<LiveWindow*> out;
    for (const QPointer<LiveWindow>& window : _liveWindows)
        if (window)
            out << window.data();
    return out;
}

LiveWindow* KalvorApp::openLiveWindow() {
    // Only the windows still open count: each takes the screen after the last.
    _liveWindows.removeAll(nullptr);
    const QList<QScreen*> screens = QGuiApplication::screens();
    const qsizetype at = screens.indexOf(window()->screen());
    // indexOf gives -1 for a screen that is not in the list, which makes the count start at the
    // first one. With two screens, the root on 0 and no window open, (0 + 1 + 0) % 2 picks 1; the
    // next window gets (0 + 1 + 1) % 2, which is 0. The empty check also keeps the remainder from
    // dividing by zero.
    QScreen* next = screens.isEmpty() ? nullptr : screens[(at + 1 + _liveWindows.size()) % screens.size()];
    auto* window = new LiveWindow(_context.container, next);
    _liveWindows << window;
    qDebug().noquote() << "[App] live window opened:" << (next ? next->name() : QString());
    return window;
}

void KalvorApp::closeLiveWindows() {
    // The list is emptied before the first close, so code run by close() that reads or changes
    // _liveWindows cannot disturb the loop.
    for (const QPointer<LiveWindow>& window : std::exchange(_liveWindows, {}))
        if (window)
            window->close();
}

KalvorApp::Route KalvorApp::routeFor(const AuthState& state) {
    // Loading wins over isAuthenticated: a state with both set shows the spinner.
    if (state.isLoading)
        return Route::Loading;
    return state.isAuthenticated ? Route::Live : Route::Login;
}

QWidget* KalvorApp::currentScreen() const {
    return _gate->child();
}

void KalvorApp::onAuthChanged(const AuthState& state) {
    const Route next = routeFor(state);
    // A change that keeps the route (a new error text, say) keeps the screen and
    // what the user typed into it.
    if (_routed && next == _route)
        return;
    _routed = true;
    _route = next;
    if (next != Route::Live)
        closeLiveWindows();
    _gate->setChild(buildScreen(next));
    // Indexed by the Route value, so the texts must keep the order of the enum.
    static const char* const names[] = {"loading", "login", "live"};
    qDebug().noquote() << "[App] screen:" << names[int(next)];
}

QWidget* KalvorApp::buildScreen(Route route) {
    switch (route) {
    case Route::Loading:
        return new AppLoadingScreen;
    case Route::Login:
        return new LoginScreen(_context);
    case Route::Live:
        return liveScreen();
    }
    return nullptr;
}

QWidget* KalvorApp::liveScreen() {
    auto* screen = new LiveScreen(_context, CameraContext::fromContainer(_context.container));
    // Playback is not a route: _route stays Live, so a state change that still maps to Live leaves
    // the playback screen up.
    connect(screen, &LiveScreen::playbackRequested, this, [this] { _gate->setChild(playbackScreen()); });
    connect(screen, &LiveScreen::newWindowRequested, this, &KalvorApp::openLiveWindow);
    connect(screen, &LiveScreen::updateRequested, _gate,
            [this] { _gate->runManualCheck(liveUpdateMessageMs); });
    return screen;
}

QWidget* KalvorApp::playbackScreen() {
    auto* screen = new PlaybackScreen(_context, CameraContext::fromContainer(_context.container));
    connect(screen, &PlaybackScreen::liveRequested, this, [this] { _gate->setChild(liveScreen()); });
    connect(screen, &PlaybackScreen::updateRequested, _gate,
            [this] { _gate->runManualCheck(playbackUpdateMessageMs); });
    return screen;
}
