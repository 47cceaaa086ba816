// An application that ends while a live start and a PTZ login are still inside
// the bridge, with a second start waiting behind the first. It runs beside the
// full stand-in, which the binding finds as its own folder's libvidrelay.so.
// Exit code 0 once both calls are inside the bridge and main has returned.

#include "core/video/vid_relay.h"
#include "stub_control.h"

#include <QCoreApplication>
#include <QLibrary>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString error;
    VidRelay* relay = VidRelay::instance(&error);
    if (!relay)
        return 2;
    QLibrary stub(VidRelay::defaultLibraryPath());
    const auto hold = reinterpret_cast<decltype(&stub_hold)>(stub.resolve("stub_hold"));
    const auto waitEntered =
        reinterpret_cast<decltype(&stub_wait_entered)>(stub.resolve("stub_wait_entered"));
    if (!hold || !waitEntered)
        return 3;

    hold("bridge_start_live");
    hold("bridge_ptz_login");
    const RecorderLogin login{QStringLiteral("10.1.2.3"), 37777, QStringLiteral("admin"),
                              QStringLiteral("pw")};
    relay->startLiveAsync(login, 1, 3, nullptr);
    relay->startLiveAsync(login, 2, 3, nullptr);
    relay->ptzLoginAsync(login);
    if (!waitEntered("bridge_start_live", 1, 10000) || !waitEntered("bridge_ptz_login", 1, 10000))
        return 4;
    return 0;
}
