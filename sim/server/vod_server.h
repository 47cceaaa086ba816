#pragma once

#include "auth_store.h"
#include "export_jobs.h"
#include "installer_signing.h"
#include "seed.h"
#include "sim_control.h"
#include "test_installers.h"
#include "tls_cert.h"

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>

namespace vodsim {

struct ServerOptions {
    std::string dataDir;
    std::chrono::seconds accessTtl{15 * 60};
    signing::KeyPair installerKey; // signs the test installers
};

// The VOD server's mobile API plus the test-control endpoints under /__sim/,
// and a TLS listener that offers test installers to the application's updater.
class VodServer {
public:
    // Throws when the data folder cannot take the installers or the certificate.
    VodServer(Seed seed, ServerOptions options);

    // Binds the API to host:port and the installers' TLS listener to
    // host:tlsPort (0 picks a free port); false when either cannot listen.
    bool bind(const std::string& host, int port, int tlsPort);
    int port() const { return _port; }
    // Serves on both listeners until stop(); returns false when serving failed.
    bool listen();
    void stop();

private:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
    // Logs the request and plays the fault rules before `handler`.
    void route(httplib::Server& server, const std::string& method, const std::string& pattern,
               Handler handler);
    void route(const std::string& method, const std::string& pattern, Handler handler) {
        route(_http, method, pattern, std::move(handler));
    }
    // Answers as `fault` says, from `handler` where the fault keeps the real answer.
    void playFault(const FaultRule& fault, const httplib::Request& req, httplib::Response& res,
                   const Handler& handler);
    void installRoutes();

    // Sign-in, tokens, cameras, SDK connections and event reports (vod_server.cpp).
    void login(const httplib::Request& req, httplib::Response& res);
    void refresh(const httplib::Request& req, httplib::Response& res);
    void me(const httplib::Request& req, httplib::Response& res);
    void logout(const httplib::Request& req, httplib::Response& res);
    void cameras(const httplib::Request& req, httplib::Response& res);
    void sdkConnection(const httplib::Request& req, httplib::Response& res);
    void logsReport(const httplib::Request& req, httplib::Response& res);
    // The signed-in user of a request, or a 401 written to `res`.
    const User* requireUser(const httplib::Request& req, httplib::Response& res);
    void signInAnswer(httplib::Response& res, const User& user);

    // Single sign-on (sso_pages.cpp).
    void ssoStartPage(const httplib::Request& req, httplib::Response& res);
    void ssoSubmit(const httplib::Request& req, httplib::Response& res);
    void ssoComplete(const httplib::Request& req, httplib::Response& res);
    void ssoExchange(const httplib::Request& req, httplib::Response& res);

    // Video exports (export_routes.cpp).
    void downloadStart(const httplib::Request& req, httplib::Response& res);
    void downloadStatus(const httplib::Request& req, httplib::Response& res);
    void downloadFile(const httplib::Request& req, httplib::Response& res);

    // The app version and the test installers (app_update_routes.cpp).
    void installInstallers();
    void appVersion(const httplib::Request& req, httplib::Response& res);
    void installer(const httplib::Request& req, httplib::Response& res);
    void redirectToInstaller(const httplib::Request& req, httplib::Response& res, const std::string& base);
    std::string installersUrl(bool tls) const;
    // A download link with "{installers}" and "{http_installers}" replaced.
    std::string withInstallerLinks(std::string url) const;

    // The test-control endpoints under /__sim/ (sim_control_routes.cpp).
    void installControl();

    Seed _seed; // read-only after construction
    ServerOptions _options;
    AuthStore _auth;
    SimControl _control;
    ExportJobs _exports;
    std::mutex _eventFileMutex;
    std::ofstream _eventFile;           // guarded by _eventFileMutex
    nlohmann::json _appVersionOverride; // guarded by _overrideMutex
    std::mutex _overrideMutex;
    TlsFiles _tls;
    InstallerFiles _installers;
    std::string _host; // set by bind(), before serving
    int _port = 0;
    int _tlsPort = 0;
    httplib::Server _http;
    httplib::SSLServer _https;
    std::mutex _stopMutex;
    std::condition_variable _stopCondition;
    bool _stopRequested = false; // guarded by _stopMutex
};

} // namespace vodsim
