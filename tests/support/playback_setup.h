/*
 * Builds an application container over in-memory fakes, so playback code can run without a
 * network, a real window or real pauses. The constructor registers overrides that store raw
 * pointers to the auth and camera providers, then asks the container for each provider before
 * using its pointer. Tests steer the result through shared fields: the fetch mode and the two
 * camera tables are read at each connection request, while reports collect in the event list.
 * Screens reach the fakes through the container, camera code through a context whose callbacks
 * point back here, so this object must outlive both.
 */
#pragma once

#include "controlled_auth.h"
#include "controlled_cameras.h"
#include "core/api/api_client.h"
#include "core/providers/app_container.h"
#include "core/stats/app_stats_notifier.h"
#include "core/util/future_result.h"
#include "core/util/naive_time.h"
#include "fake_vid_relay.h"
#include "fake_window_manager.h"
#include "features/camera/camera_context.h"
#include "platform/window_routines.h"
#include "quiet_sampler.h"
#include "screen_context.h"
#include "temp_folders.h"

#include <QDir>
#include <QMap>
#include <QPromise>
#include <QSet>
#include <QTemporaryDir>

#include <stdexcept>

// What playback runs against in the suites: the fake bridge, a signed-in
// session with cameras 1..3, a window that is minimised and restored by hand,
// folders of its own and a server whose connection answers are chosen by
// the test. Times are 5 March 2025, 10:00 to 10:30.
struct PlaybackSetup {
    // Decides how connectionFor ends: with details, with none, with an exception, or not until the
    // test completes the promise.
    enum class Fetch { Usable, Missing, Throws, Held };

    static inline const QDate day{2025, 3, 5};
    static QDateTime rangeStart() { return NaiveTime::at(day, QTime(10, 0, 0)); }

    static SdkConnection usable(qint64 id) {
        SdkConnection c;
        c.cameraId = id;
        c.nvrId = 7;
        c.channelIndex = 2;
        c.host = QStringLiteral("10.0.0.5");
        c.username = QStringLiteral("admin");
        c.password = QStringLiteral("pw");
        return c;
    }

    FakeWindowManager window;
    // The pause function returns at once, so routines that wait between window steps do not slow
    // the tests.
    WindowRoutines routines{window, [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; }};
    FakeVidRelay bridge;
    ApiClient api{ApiClient::Dependencies{nullptr, {}, nullptr, QStringLiteral("http://127.0.0.1:9")}};
    ControlledAuth* auth = nullptr;
    ControlledCameras* cameras = nullptr;
    QList<LogReport> events;
    int fetches = 0;
    Fetch fetch = Fetch::Usable;
    QMap<qint64, int> channelOf;    // a camera's channel where it is not 2
    QSet<qint64> withoutConnection; // cameras the server has no connection details for
    // Null until a fetch runs in Held mode; a test must wait for that fetch before completing the
    // promise.
    std::shared_ptr<QPromise<std::optional<SdkConnection>>> held;
    QTemporaryDir home;
    std::shared_ptr<TempFolders> folders = std::make_shared<TempFolders>(home.path());
    // Declared last so that it is destroyed first, while the client, bridge, window and folders
    // its providers refer to still exist.
    std::unique_ptr<AppContainer> container;

    PlaybackSetup() {
        QDir().mkpath(folders->downloads());
        PlatformServices services;
        services.knownFolders = folders;
        AppContainer::Overrides o;
        o.auth = [this](AppContainer&) { return auth = new ControlledAuth(api, nullptr); };
        o.cameras = [this](AppContainer&) { return cameras = new ControlledCameras; };
        o.stats = [](AppContainer&) { return new AppStatsNotifier(std::make_unique<QuietSampler>()); };
        o.vidRelay = [this](QString*) -> VidRelayApi* { return &bridge; };
        container = std::make_unique<AppContainer>(services, o);
        // auth stays null until the override has run, so the provider has to be requested before
        // signing in; cameras below follows the same order.
        container->authProvider();
        auth->signIn();
        container->camerasProvider();
        cameras->setCount(3);
    }

    ScreenContext screenContext() { return ScreenContext{*container, routines}; }

    CameraContext cameraContext() {
        CameraContext c;
        c.bridge = [this](QString*) -> VidRelayApi* { return &bridge; };
        c.report = [this](LogReport r) { events << r; };
        c.fetchConnection = [this](qint64 id) { return connectionFor(id); };
        return c;
    }

    // The count goes up before any decision, so failed and held fetches are included. A camera in
    // withoutConnection gets nothing whatever the fetch mode says.
    QCoro::Task<std::optional<SdkConnection>> connectionFor(qint64 id) {
        ++fetches;
        if (withoutConnection.contains(id))
            co_return std::nullopt;
        switch (fetch) {
        case Fetch::Missing:
            co_return std::nullopt;
        case Fetch::Throws:
            // Inside a coroutine the exception is stored in the task and reaches the caller when
            // it awaits the result.
            throw std::runtime_error("boom");
        case Fetch::Held: {
            // Each held fetch makes a new promise, and this field keeps only the latest one.
            held = std::make_shared<QPromise<std::optional<SdkConnection>>>();
            held->start();
            QFuture<std::optional<SdkConnection>> future = held->future();
            co_return co_await resultOr(future, std::optional<SdkConnection>{});
        }
        case Fetch::Usable:
            break;
        }
        SdkConnection connection = usable(id);
        // With channelOf holding 3 -> 5, camera 3 gets channel 5 and camera 1 keeps 2.
        connection.channelIndex = channelOf.value(id, connection.channelIndex);
        co_return connection;
    }

    QStringList actions() const {
        QStringList out;
        for (const LogReport& e : events)
            out << e.action;
        return out;
    }
    // Returns the first match or null. The pointer leads into the list, so a later report can
    // invalidate it.
    const LogReport* event(const QString& action) const {
        for (const LogReport& e : events)
            if (e.action == action)
                return &e;
        return nullptr;
    }
};
