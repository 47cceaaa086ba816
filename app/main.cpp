#include "app.h"
#include "app_shell.h"
#include "core/video/picture_memory.h"
#include "core/video/probe.h"
#include "core/video/vid_relay.h"
#include "features/auth/sso/web_view_graphics.h"
#include "kalvor_version.h"
#include "platform/deep_links.h"
#include "platform/platform_services.h"
#include "platform/url_scheme.h"
#include "ui/theme/app_theme.h"

#include <QApplication>
#include <QCoreApplication>
#include <QIcon>
#include <QLocale>
#include <QTextStream>

namespace {

// The recorder probe: no window, figures on standard output.
int probe(int argc, char** argv, const ProbeArguments& arguments) {
    QCoreApplication application(argc, argv);
    QTextStream out(stdout);
    // Exit code 64 marks arguments that gave no options, apart from 1 for a missing bridge.
    if (!arguments.options) {
        out << arguments.error << Qt::endl;
        return 64;
    }
    QString error;
    VidRelay* bridge = VidRelay::instance(&error);
    if (!bridge) {
        out << "probe: " << error << Qt::endl;
        return 1;
    }
    return runProbe(*bridge, *arguments.options, out);
}

} // namespace

int main(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (const ProbeArguments probeArguments = parseProbeArguments(arguments); probeArguments.requested)
        return probe(argc, argv, probeArguments);

    renderWebViewsInSoftware();
    keepPicturesInMappingsOfTheirOwn();
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Kalvor"));
    QApplication::setApplicationName(QStringLiteral("Kalvor"));
    QApplication::setApplicationDisplayName(QString::fromUtf8(KalvorApp::title));
    QApplication::setApplicationVersion(QStringLiteral(KALVOR_VERSION_FULL));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/assets/images/app_icon.png")));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

    // With an instance of this user already running, this start hands it
    // its sign-on link, or asks it to come to the front, and ends.
    const std::optional<QUrl> link = linkFromArguments(QCoreApplication::arguments());
    if (LocalDeepLinks::handOver(link))
        return 0;
    registerUrlScheme();
    PlatformServices services = registerPlatformServices(defaultPlatformRegistrations());
    auto deepLinks = std::make_shared<LocalDeepLinks>(link);
    deepLinks->listen();
    services.deepLinks = deepLinks;
    AppTheme::apply();

    AppShell shell(std::move(services));
    return application.exec();
}
