#pragma once

#include "platform/url_launcher.h"

// A system without a browser or a program launcher: every open fails.
class NoBrowser final : public UrlLauncher {
public:
    bool openUrl(const QUrl&) override { return false; }
    bool startDetached(const QString&, const QStringList&) override { return false; }
};
