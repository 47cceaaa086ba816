#pragma once

#include "features/camera/camera_context.h"

#include <QCoroTask>
#include <QFrame>
#include <QHash>
#include <QSet>

#include <functional>
#include <optional>

class ProgressSpinner;
class QLabel;
class QSlider;
class QToolButton;

// The pan-tilt-zoom panel over the solo view. It logs in to the camera's
// recorder, and while it is open tries a failed login again after a growing
// wait (its buttons do nothing meanwhile); direction and zoom buttons move
// the camera while they are held, presets send it to stored positions.
// Everything still moving is stopped, and the login closed, when the panel
// goes or its camera changes.
class PTZOverlay final : public QFrame {
    Q_OBJECT
public:
    PTZOverlay(qint64 cameraId, CameraContext context, std::function<void()> onClose,
               QWidget* parent = nullptr);
    ~PTZOverlay() override;

    // Another camera ends this camera's session and logs in anew.
    void setCameraId(qint64 cameraId);

    // What a hold button's press and release send; the keyboard sends the same.
    void holdStart(const QString& action);
    void holdEnd(const QString& action);
    void goToPreset(int preset);
    // Stops every held motion with the call a release sends; their release,
    // when it comes, sends nothing more unless that stop was refused.
    void stopHeldActions();
    // The motion a key makes while held (arrows, + and −); empty for none.
    static QString holdActionForKey(int key);

    qint64 cameraId() const { return _cameraId; }
    int speed() const { return _speed; }
    const std::optional<QString>& error() const { return _error; }
    qint64 loginHandle() const { return _loginHandle; }
    bool isBusy() const { return _busy; }
    const ReconnectSchedule& loginRetry() const { return _loginRetry; }
    const QSet<QString>& activeActions() const { return _activeActions; }

    static constexpr int panelWidth = 280;
    // A stop the bridge refuses is sent again, this many times, this far apart.
    static constexpr int stopRetries = 3;
    static constexpr int stopRetryMs = 200;
    static std::optional<int> commandFor(const QString& action);

protected:
    void hideEvent(QHideEvent* event) override;
    bool event(QEvent* event) override;

private:
    friend class PTZOverlayTestAccess;

    QCoro::Task<> _ensureLogin();
    // True when the bridge took the command.
    bool _sendPtz(const QString& action, bool start, int preset = 0);
    // A stop for a hold action; refused, it is tried again on a timer.
    void _sendStop(const QString& action);
    void _retryStop(const QString& action, quint64 generation);
    // The slider takes whole steps; a value between two is rounded.
    void _setSpeedFromSlider(double value);
    void _cleanupSession();
    void refresh();
    QToolButton* holdButton(const QString& action, int symbol, const QString& name, const QString& tooltip);

    qint64 _cameraId;
    CameraContext _context;
    std::function<void()> _onClose;

    int _speed = 5;
    std::optional<QString> _error;
    qint64 _loginHandle = 0;
    std::optional<SdkConnection> _connection;
    bool _busy = false;
    QSet<QString> _activeActions;
    // Stopped for the window or the panel, their button or key still down:
    // their release sends nothing more.
    QSet<QString> _stoppedWithoutRelease;
    // Refused stops waiting for their next try; a new press or stop of the
    // action, or the end of the session, makes a waiting try stale.
    struct StopRetry {
        int triesLeft = 0;
        quint64 generation = 0;
    };
    QHash<QString, StopRetry> _stopRetries;
    quint64 _stopRetryGeneration = 0;
    VidRelayApi* _bridge = nullptr;
    quint64 _sessionGeneration = 0; // a new camera makes a login in flight stale
    ReconnectSchedule _loginRetry;

    ProgressSpinner* _spinner;
    QLabel* _speedLabel;
    QSlider* _slider;
    QLabel* _errorLabel;
    QLabel* _retryLabel;
};
