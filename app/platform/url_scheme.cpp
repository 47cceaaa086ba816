/*
 * Rewrites the scheme's registry values with the current program path on each call, so a moved
 * program is registered again at its new place.
 */
#include "url_scheme.h"

#ifdef Q_OS_WIN
#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#endif

void registerUrlScheme() {
#ifdef Q_OS_WIN
    QSettings scheme(QStringLiteral("HKEY_CURRENT_USER\\Software\\Classes\\kalvor"), QSettings::NativeFormat);
    scheme.setValue(QStringLiteral("Default"), QStringLiteral("URL:Kalvor"));
    scheme.setValue(QStringLiteral("URL Protocol"), QString());
    const QString program = QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
    // Both values go into one arg() call, so the literal %1 in the second survives for Windows to
    // replace with the address.
    scheme.setValue(QStringLiteral("shell/open/command/Default"),
                    QStringLiteral("\"%1\" \"%2\"").arg(program, QStringLiteral("%1")));
#endif
}
