#pragma once

#include "core/models/vod_camera.h"

#include <QCoroTask>
#include <QList>
#include <QObject>

class ApiClient;
class AuthNotifier;

// The camera list as the screens see it: loading, data or error.
struct CamerasState {
    enum class Kind { Loading, Data, Error };
    Kind kind = Kind::Loading;
    QList<VODCamera> cameras;
    QString error;
};

// Fetches the granted cameras whenever the session changes: the list of the
// signed-in user, an empty list while signed out.
class CamerasProvider : public QObject {
    Q_OBJECT
public:
    CamerasProvider(ApiClient& api, AuthNotifier& auth, QObject* parent = nullptr);

    const CamerasState& state() const { return _state; }
    // A fresh load on demand; the readers keep the current value until it lands.
    void refresh();

Q_SIGNALS:
    void changed(const CamerasState& state);

protected:
    // A list that no session feeds: its subclass sets the state itself.
    explicit CamerasProvider(QObject* parent = nullptr);
    void setState(CamerasState state);

private:
    QCoro::Task<> load(bool showLoading);

    ApiClient* _api = nullptr;
    AuthNotifier* _auth = nullptr;
    CamerasState _state;
    quint64 _generation = 0; // a newer load makes older answers stale
};

// True while the window is minimised and video is stopped.
class AppPausedProvider final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool value() const { return _paused; }
    // Writes (and notifies) only when the value changes.
    void set(bool paused);

Q_SIGNALS:
    void changed(bool paused);

private:
    bool _paused = false;
};
