#pragma once

#include "screen_context.h"

#include <QWidget>

class AppUpdateGate;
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

    static constexpr const char* title = "VOD OSKAV";
    static Route routeFor(const AuthState& state);

    Route route() const { return _route; }
    QWidget* currentScreen() const;

private:
    void onAuthChanged(const AuthState& state);
    QWidget* buildScreen(Route route);
    // Signed in: the live screen, or the playback screen in its place.
    QWidget* liveScreen();
    QWidget* playbackScreen();

    ScreenContext _context;
    AppUpdateGate* _gate;
    Route _route = Route::Loading;
    bool _routed = false;
};
