#pragma once

#include <QString>

// The server base URL: fixed by the build, overridable through the
// KALVOR_SERVER_URL environment variable for development and tests.
QString configuredServerBaseUrl();
