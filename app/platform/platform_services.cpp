/*
 * Fills a PlatformServices by running a list of independent steps. Each default step publishes its
 * service only after its checks pass, so a failed one leaves a null pointer rather than a
 * half-working object.
 */
#include "platform_services.h"

#include <QDebug>
#include <QDir>

#include <exception>

std::vector<PlatformRegistration> defaultPlatformRegistrations() {
    return {
        {QStringLiteral("known folders"),
         [](PlatformServices& s) -> QString {
             auto folders = std::make_shared<QtKnownFolders>();
             const QString support = folders->applicationSupport();
             // mkpath() also succeeds when the folder already exists, so this fails only if there
             // is no usable path.
             if (support.isEmpty() || !QDir().mkpath(support))
                 return QStringLiteral("no application support folder");
             s.knownFolders = std::move(folders);
             return {};
         }},
        {QStringLiteral("preferences"),
         [](PlatformServices& s) -> QString {
             auto store = std::make_shared<SettingsPreferenceStore>();
             if (QString problem = store->problem(); !problem.isEmpty())
                 return problem;
             s.preferences = std::move(store);
             return {};
         }},
        {QStringLiteral("URL launching"),
         [](PlatformServices& s) -> QString {
             s.urlLauncher = std::make_shared<DesktopUrlLauncher>();
             return {};
         }},
    };
}

PlatformServices registerPlatformServices(const std::vector<PlatformRegistration>& steps) {
    PlatformServices services;
    for (const PlatformRegistration& step : steps) {
        QString error;
        // Exceptions become ordinary error texts, so one step cannot stop the ones after it. A
        // step whose `run` is empty lands here too, as std::bad_function_call.
        try {
            error = step.run(services);
        } catch (const std::exception& e) {
            error = QString::fromLocal8Bit(e.what());
        } catch (...) {
            error = QStringLiteral("unknown error");
        }
        if (!error.isEmpty())
            qDebug().noquote() << "[Platform] registering" << step.name << "failed:" << error;
    }
    return services;
}
