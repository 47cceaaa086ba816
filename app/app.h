#pragma once

#include "screen_context.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class AppUpdateGate;
class LiveWindow;
struct AuthState;

// Shown while a stored sign-in is restored or a sign-in runs: one spinner, centred.
class AppLoadingScreen final : public QWidget {
    Q_OBJECT
public:
    explicit AppLoadingScreen(QWidget* parent = nullptr);
};

// The root: picks the top-level screen from the session state.
class KalvorApp final : public QWidget {
    Q_OBJECT
public:
    enum class Route { Loading, Login, Live };

    KalvorApp(ScreenContext context, QWidget* parent = nullptr);
    ~KalvorApp() override;

    static constexpr const char* title = "VOD OSKAV";
    static Route routeFor(const AuthState& state);

    Route route() const { return _route; }
    QWidget* currentScreen() const;
    // The further live windows open now.
    QList<LiveWindow*> liveWindows() const;
    // One more live window, on the next screen when there is one.
    LiveWindow* openLiveWindow();

private:
    void onAuthChanged(const AuthState& state);
    void closeLiveWindows();
    QWidget* buildScreen(Route route);
    // Signed in: the live screen, or the playback screen in its place.
    QWidget* liveScreen();
    QWidget* playbackScreen();

    ScreenContext _context;
    AppUpdateGate* _gate;
    Route _route = Route::Loading;
    bool _routed = false;
    QList<QPointer<LiveWindow>> _liveWindows;
};
