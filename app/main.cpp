#include "app.h"
#include "app_shell.h"
#include "core/theme/app_theme.h"
#include "platform/platform_services.h"

#include <QApplication>
#include <QIcon>
#include <QLocale>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Kalvor"));
    QApplication::setApplicationName(QStringLiteral("Kalvor"));
    QApplication::setApplicationDisplayName(QString::fromUtf8(KalvorApp::title));
    QApplication::setApplicationVersion(QStringLiteral("1.0.3+4"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/assets/images/app_icon.png")));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

    PlatformServices services = registerPlatformServices(defaultPlatformRegistrations());
    AppTheme::apply();

    AppShell shell(std::move(services));
    return application.exec();
}
