#include "app.h"
#include "core/providers/app_container.h"
#include "core/theme/app_theme.h"
#include "platform/platform_services.h"
#include "platform/qt_window_manager.h"
#include "platform/window_routines.h"

#include <QApplication>
#include <QCoroTask>
#include <QLocale>
#include <QVBoxLayout>

namespace {

QCoro::Task<> start(QtWindowManager& windowManager, WindowRoutines& routines) {
    WindowManager::Options options;
    options.titleBarHidden = true;
    options.fullScreen = true;
    options.skipTaskbar = false;
    co_await windowManager.waitUntilReadyToShow(options, [&routines] { return routines.showStep(); });
}

} // namespace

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

    QWidget window;
    window.setObjectName(QStringLiteral("MainWindow"));
    window.setWindowTitle(QString::fromUtf8(KalvorApp::title));
    QtWindowManager windowManager(&window);
    WindowRoutines routines(windowManager);

    start(windowManager, routines);

    AppContainer container(std::move(services));
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new KalvorApp(ScreenContext{container, routines}, &window));

    return application.exec();
}
