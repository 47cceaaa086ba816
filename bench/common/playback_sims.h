#pragma once

// What a playback benchmark runs the whole application against: settings and
// the session in a folder of the run's own, kalvor-recsim, and kalvor-vodsim
// in front of it, whose address the application is told. Call before the
// application object: the environment it sets is read then.

#include "core/providers/app_container.h"
#include "core/providers/auth_notifier.h"
#include "sim_process.h"

#include <QCoroTask>

#include <cstdlib>
#include <string>
#include <vector>

struct PlaybackSims {
    SimProcess recorder;
    SimProcess server;

    // An empty text when both are up; otherwise what failed.
    std::string start(const std::string& folderName, std::vector<std::string> recorderOptions) {
        const std::string home = makeTempDir(folderName);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        const std::string seed = KALVOR_SOURCE_DIR "/sim/server/seeds/default.json";
        recorderOptions.insert(recorderOptions.begin(), {"--port", "0", "--seed", seed});
        if (!recorder.start(KALVOR_BIN_DIR "/kalvor-recsim", recorderOptions))
            return "kalvor-recsim: " + recorder.error();
        if (!server.start(KALVOR_BIN_DIR "/kalvor-vodsim",
                          {"--port", "0", "--seed", seed, "--data-dir", home + "/vodsim", "--recorder",
                           "127.0.0.1:" + recorder.firstLine()}))
            return "kalvor-vodsim: " + server.error();
        setenv("KALVOR_SERVER_URL", server.firstLine().c_str(), 1);
        return {};
    }

    // The demo seed's operator, signed in through the container's own client.
    static bool signIn(AppContainer& container) {
        return QCoro::waitFor(container.authProvider()->login(
            QStringLiteral("operator"), QStringLiteral("Kalvor@2026"), std::nullopt, std::nullopt));
    }
};
