/*
 * Passes both requests straight to Qt; the result tells whether the start succeeded, not how the
 * program fares afterwards.
 */
#include "url_launcher.h"

#include <QDesktopServices>
#include <QProcess>

bool DesktopUrlLauncher::openUrl(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

bool DesktopUrlLauncher::startDetached(const QString& program, const QStringList& arguments) {
    return QProcess::startDetached(program, arguments);
}
