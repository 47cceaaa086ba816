#pragma once

// Recordings to play back for real: kalvor-recsim (main streams 640x360 at
// 10/s) behind a kalvor-vodsim, an operator signed in to it, and a container
// whose camera list is the one a test names, whose own client (exports) is
// signed in too and whose Downloads folder is a test folder.

#include "controlled_auth.h"
#include "controlled_cameras.h"
#include "core/providers/app_container.h"
#include "core/stats/app_stats_notifier.h"
#include "fake_window_manager.h"
#include "operator_api.h"
#include "platform/window_routines.h"
#include "quiet_sampler.h"
#include "sim_process.h"
#include "vodsim_server.h"

#include <QDir>
#include <QList>
#include <QTemporaryDir>

#include <memory>

struct RecordingsSetup {
    SimProcess recorder;
    VodSimServer server;
    OperatorApi signedIn;
    OperatorApi containerApi; // its client goes to the container
    QTemporaryDir home;
    std::shared_ptr<TempFolders> folders = std::make_shared<TempFolders>(home.path());
    FakeWindowManager window;
    WindowRoutines routines{window, [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; }};
    ControlledCameras* cameras = nullptr;
    std::unique_ptr<AppContainer> container;

    // An empty text when all is up; otherwise what failed.
    // The cameras listed are named "Camera <id>".
    std::string start(const QList<qint64>& cameraIds) {
        if (!recorder.start(KALVOR_BIN_DIR "/kalvor-recsim",
                            {"--port", "0", "--seed", KALVOR_SOURCE_DIR "/sim/server/seeds/default.json",
                             "--main-size", "640x360", "--main-fps", "10", "--sub-size", "352x288"}))
            return recorder.error();
        if (!server.start("127.0.0.1:" + recorder.firstLine()))
            return "kalvor-vodsim did not start";
        if (!signedIn.signIn(server.baseUrl()) || !containerApi.signIn(server.baseUrl()))
            return "the operator's sign-in failed";
        QDir().mkpath(folders->downloads());
        PlatformServices services;
        services.knownFolders = folders;
        AppContainer::Overrides o;
        o.api = [this](AppContainer&) { return containerApi.api.release(); };
        o.auth = [this](AppContainer&) { return new ControlledAuth(*signedIn.api, nullptr); };
        o.cameras = [this](AppContainer&) { return cameras = new ControlledCameras; };
        o.stats = [](AppContainer&) { return new AppStatsNotifier(std::make_unique<QuietSampler>()); };
        container = std::make_unique<AppContainer>(services, o);
        container->camerasProvider();
        CamerasState state;
        state.kind = CamerasState::Kind::Data;
        for (qint64 id : cameraIds) {
            VODCamera camera;
            camera.id = id;
            camera.name = QStringLiteral("Camera %1").arg(id);
            state.cameras << camera;
        }
        cameras->set(state);
        return {};
    }

    ScreenContext screenContext() { return ScreenContext{*container, routines}; }
};
