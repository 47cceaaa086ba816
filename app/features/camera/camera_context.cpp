/*
 * Fills a CameraContext with functions that forward to the application's shared relay, API client
 * and statistics.
 */
#include "camera_context.h"

#include "core/providers/app_container.h"
#include "core/stats/app_stats_notifier.h"

CameraContext CameraContext::fromContainer(AppContainer& container) {
    CameraContext context;
    AppContainer* shared = &container;
    // The functions keep plain pointers, so the container must outlive every copy of the context.
    // The relay is asked for anew on each call.
    context.bridge = [shared](QString* error) { return shared->vidRelayProvider(error); };
    AppStatsNotifier* stats = container.appStatsProvider();
    context.onBytes = [stats](quint64 bytes) { stats->recordNetworkBytes(qint64(bytes)); };
    ApiClient* api = container.apiClientProvider();
    context.report = [api](LogReport report) { api->reportLog(std::move(report)); };
    context.fetchConnection = [api](qint64 cameraId) { return api->getSdkConnection(cameraId); };
    context.knownFolders = container.platform().knownFolders.get();
    return context;
}
