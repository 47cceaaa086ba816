/*
 * Keeps the camera list in step with the session: a change from AuthNotifier starts a load, which
 * publishes an empty list when signed out, or else awaits the API and publishes its answer or
 * error. Loads can overlap, so a counter marks the newest.
 */
#include "cameras_provider.h"

#include "auth_notifier.h"
#include "core/api/api_client.h"

#include <QPointer>

CamerasProvider::CamerasProvider(ApiClient& api, AuthNotifier& auth, QObject* parent)
    : QObject(parent)
    , _api(&api)
    , _auth(&auth) {
    connect(_auth, &AuthNotifier::changed, this, [this] { load(true); });
    load(true);
}

CamerasProvider::CamerasProvider(QObject* parent)
    : QObject(parent) {
    _state.kind = CamerasState::Kind::Data;
}

void CamerasProvider::refresh() {
    if (_api)
        load(false);
}

void CamerasProvider::setState(CamerasState state) {
    _state = std::move(state);
    Q_EMIT changed(_state);
}

QCoro::Task<> CamerasProvider::load(bool showLoading) {
    const quint64 generation = ++_generation;
    // The counter has already moved, so an answer still on its way cannot refill the list after
    // sign-out.
    if (!_auth->state().isAuthenticated) {
        setState(CamerasState{CamerasState::Kind::Data, {}, {}});
        co_return;
    }
    if (showLoading)
        setState(CamerasState{});
    QPointer<CamerasProvider> self(this);
    CamerasState next;
    try {
        next.cameras = co_await _api->getCameras();
        next.kind = CamerasState::Kind::Data;
    } catch (const std::exception& e) {
        next.kind = CamerasState::Kind::Error;
        next.error = QString::fromLocal8Bit(e.what());
    }
    // `self` goes first: reading `_generation` of a destroyed provider would touch freed memory.
    // If load 2 starts while load 1 waits, 1 != 2 drops the first answer.
    if (!self || generation != _generation)
        co_return;
    setState(std::move(next));
}

void AppPausedProvider::set(bool paused) {
    if (paused == _paused)
        return;
    _paused = paused;
    Q_EMIT changed(_paused);
}
