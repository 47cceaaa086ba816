#pragma once

#include "core/api/api_client.h"

// The client's device identity and address rules, read by the suites.
class ApiClientTestAccess {
public:
    static QString deviceId(ApiClient& api) { return api._getOrCreateDeviceId(); }
    static QString createDeviceId() { return ApiClient::_createDeviceId(); }
    static QString normalizeBaseUrl(const QString& url) { return ApiClient::_normalizeBaseUrl(url); }
};
