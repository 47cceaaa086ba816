#pragma once

// kalvor-vodsim started for one test suite, with its control endpoints.

#include "sim_process.h"

#include <nlohmann/json.hpp>

#include <QString>

#include <string>

class VodSimServer {
public:
    VodSimServer();
    ~VodSimServer();

    // `recorder` (HOST:PORT) is where every recorder of the seed points;
    // `seed` replaces the repository's default seed.
    bool start(const std::string& recorder = "127.0.0.1:1", const std::string& seed = {});
    QString baseUrl() const { return QString::fromStdString(_base); }
    // Where the test installers are offered: over TLS, and over plain http
    // for proving that a client refuses it.
    QString installersUrl() const { return QString::fromStdString(_installers); }
    QString httpInstallersUrl() const { return QString::fromStdString(_httpInstallers); }
    // The TLS listener's self-signed certificate, for a client to trust as its CA.
    QString tlsCertPath() const { return QString::fromStdString(_tlsCert); }
    const std::string& dataDir() const { return _dataDir; }

    void reset();
    void addFault(const nlohmann::json& rule);
    void clearFaults();
    void configure(const nlohmann::json& config);
    void expireTokens();
    nlohmann::json requests();
    // The API requests made to `path`, oldest first.
    nlohmann::json requestsTo(const std::string& path);
    nlohmann::json events();

    // Signs in on the single-sign-on page as the in-app browser would and
    // returns the one-time code from the redirect (empty on failure).
    std::string ssoCode(const std::string& deviceId, const std::string& user, const std::string& password);

private:
    nlohmann::json call(const char* method, const std::string& path, const nlohmann::json& body = {});

    SimProcess _process;
    std::string _base;
    std::string _installers;
    std::string _httpInstallers;
    std::string _tlsCert;
    std::string _dataDir;
};

// A base URL on which nothing listens: a port that was free a moment ago.
QString closedPortUrl();
