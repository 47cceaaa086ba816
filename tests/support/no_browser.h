#pragma once

#include "platform/url_launcher.h"

#include <QList>
#include <QUrl>

// A system without a browser or a program launcher: every open fails, unless
// the test says the browser opens, which it then records.
class NoBrowser final : public UrlLauncher {
public:
    bool opens = false;
    QList<QUrl> opened;
    bool openUrl(const QUrl& url) override {
        if (opens)
            opened << url;
        return opens;
    }
    bool startDetached(const QString&, const QStringList&) override { return false; }
};
