#pragma once

#include "auth_store.h"
#include "export_jobs.h"
#include "seed.h"
#include "sim_control.h"

#include <httplib.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <string>

namespace vodsim {

struct ServerOptions {
    std::string dataDir;
    std::chrono::seconds accessTtl{15 * 60};
};

// The VOD server's mobile API plus the test-control endpoints under /__sim/.
class VodServer {
public:
    VodServer(Seed seed, ServerOptions options);

    // Binds to host:port (0 picks a free port); returns the port or -1.
    int bind(const std::string& host, int port);
    // Serves until stop(); returns false when serving failed.
    bool listen();
    void stop();

private:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
    void route(const std::string& method, const std::string& pattern, Handler handler);
    void installRoutes();
    void installControl();

    // Each endpoint.
    void login(const httplib::Request& req, httplib::Response& res);
    void refresh(const httplib::Request& req, httplib::Response& res);
    void me(const httplib::Request& req, httplib::Response& res);
    void logout(const httplib::Request& req, httplib::Response& res);
    void cameras(const httplib::Request& req, httplib::Response& res);
    void sdkConnection(const httplib::Request& req, httplib::Response& res);
    void appVersion(const httplib::Request& req, httplib::Response& res);
    void downloadStart(const httplib::Request& req, httplib::Response& res);
    void downloadStatus(const httplib::Request& req, httplib::Response& res);
    void downloadFile(const httplib::Request& req, httplib::Response& res);
    void logsReport(const httplib::Request& req, httplib::Response& res);
    void ssoStartPage(const httplib::Request& req, httplib::Response& res);
    void ssoSubmit(const httplib::Request& req, httplib::Response& res);
    void ssoComplete(const httplib::Request& req, httplib::Response& res);
    void ssoExchange(const httplib::Request& req, httplib::Response& res);

    // The signed-in user of a request, or a 401 written to `res`.
    const User* requireUser(const httplib::Request& req, httplib::Response& res);
    void signInAnswer(httplib::Response& res, const User& user);

    Seed _seed; // read-only after construction
    ServerOptions _options;
    AuthStore _auth;
    SimControl _control;
    ExportJobs _exports;
    std::mutex _eventFileMutex;
    std::ofstream _eventFile;           // guarded by _eventFileMutex
    nlohmann::json _appVersionOverride; // guarded by _overrideMutex
    std::mutex _overrideMutex;
    httplib::Server _http;
};

} // namespace vodsim
