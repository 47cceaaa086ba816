#pragma once

#include "deep_links.h"
#include "known_folders.h"
#include "preference_store.h"
#include "url_launcher.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

// The platform services the application uses. A service whose registration
// failed stays null; the features that need it report that in their own way.
struct PlatformServices {
    std::shared_ptr<KnownFolders> knownFolders;
    std::shared_ptr<PreferenceStore> preferences;
    std::shared_ptr<UrlLauncher> urlLauncher;
    std::shared_ptr<DeepLinks> deepLinks; // null: no links reach the application
};

// One registration step: fills its part of `services`, or returns why it could not.
struct PlatformRegistration {
    QString name;
    std::function<QString(PlatformServices&)> run;
};

std::vector<PlatformRegistration> defaultPlatformRegistrations();

// Runs every step in order; a failing one is a debug line and the rest go on.
PlatformServices registerPlatformServices(const std::vector<PlatformRegistration>& steps);
