// What the application's updater talks to: the version check, and the test
// installers served over both listeners.

#include "api_replies.h"
#include "vod_server.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace vodsim {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Numeric comparison of dotted versions; a "+build" suffix is ignored.
int compareVersions(const std::string& a, const std::string& b) {
    // Splits at the dots after cutting a "+" suffix: "1.4.2+7" gives 1, 4, 2. An empty piece
    // counts as 0, and strtol stops at the first non-digit, so "3-beta" counts as 3.
    auto parts = [](const std::string& v) {
        std::vector<long> out;
        const std::string core = v.substr(0, v.find('+'));
        size_t pos = 0;
        while (pos <= core.size()) {
            const size_t dot = core.find('.', pos);
            const std::string piece =
                core.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
            out.push_back(std::strtol(piece.c_str(), nullptr, 10));
            if (dot == std::string::npos)
                break;
            pos = dot + 1;
        }
        return out;
    };
    const auto pa = parts(a), pb = parts(b);
    // Missing trailing parts count as 0, so "1.2" equals "1.2.0", and numbers are compared as
    // numbers, so 1.10 is newer than 1.9.
    for (size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        const long x = i < pa.size() ? pa[i] : 0, y = i < pb.size() ? pb[i] : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

} // namespace

// Both listeners serve the files, so a client that wrongly accepted an http
// link would get a real installer; only the TLS one redirects.
void VodServer::installInstallers() {
    // The name is one path segment without a slash; the handlers read it back as matches[1].
    const std::string file = R"(/installers/([^/]+))";
    route(_http, "GET", file, [this](auto& q, auto& s) { installer(q, s); });
    route(_https, "GET", file, [this](auto& q, auto& s) { installer(q, s); });
    route(_https, "GET", R"(/installers/redirect/([^/]+))",
          [this](auto& q, auto& s) { redirectToInstaller(q, s, installersUrl(true)); });
    route(_https, "GET", R"(/installers/redirect-http/([^/]+))",
          [this](auto& q, auto& s) { redirectToInstaller(q, s, installersUrl(false)); });
}

std::string VodServer::installersUrl(bool tls) const {
    return (tls ? "https://" : "http://") + _host + ":" + std::to_string(tls ? _tlsPort : _port) +
           "/installers";
}

// Fills in this server's own base addresses, so a configured link can be written without knowing
// the host and ports. Text without a placeholder comes back unchanged.
std::string VodServer::withInstallerLinks(std::string url) const {
    for (const auto& [placeholder, base] :
         {std::pair<std::string, std::string>{"{installers}", installersUrl(true)},
          {"{http_installers}", installersUrl(false)}}) {
        // The search resumes behind the inserted address, so inserted text is not scanned again
        // and the loop ends.
        for (size_t at = url.find(placeholder); at != std::string::npos;
             at = url.find(placeholder, at + base.size()))
            url.replace(at, placeholder.size(), base);
    }
    return url;
}

// A non-null override replaces the whole answer, and the request's current_version is then
// ignored. Otherwise the answer is worked out from the seed's version data.
void VodServer::appVersion(const httplib::Request& req, httplib::Response& res) {
    {
        // The lock covers both the null test and the copy, so a concurrent change cannot slip
        // between them.
        std::lock_guard lock(_overrideMutex);
        if (!_appVersionOverride.is_null()) {
            json data = _appVersionOverride;
            if (data.is_object() && data.contains("download_url") && data["download_url"].is_string())
                data["download_url"] = withInstallerLinks(data["download_url"]);
            sendData(res, data);
            return;
        }
    }
    const std::string current = req.get_param_value("current_version");
    const AppVersion& v = _seed.appVersion;
    // Without a version from the client there is nothing to compare, so both update flags stay
    // false.
    const bool known = !current.empty();
    ordered_json data;
    data["current_version"] = current;
    data["latest_version"] = v.latestVersion;
    data["minimum_version"] = v.minimumVersion;
    data["update_available"] = known && compareVersions(current, v.latestVersion) < 0;
    // Being below the minimum forces the update by itself; being merely behind the latest forces
    // it only when updateRequired is set. With minimum 1.2.0 and latest 1.4.0, version 1.1.0 must
    // update, while 1.3.0 must do so only with the flag.
    data["update_required"] = known && (compareVersions(current, v.minimumVersion) < 0 ||
                                        (v.updateRequired && compareVersions(current, v.latestVersion) < 0));
    // An empty link is sent as JSON null, not as an empty string.
    data["download_url"] =
        v.downloadUrl.empty() ? ordered_json(nullptr) : ordered_json(withInstallerLinks(v.downloadUrl));
    data["message"] = v.message;
    sendData(res, std::move(data));
}

// Files come from the fixed table only: a name from the request never
// becomes a path.
void VodServer::installer(const httplib::Request& req, httplib::Response& res) {
    // The table maps the public name to the file on disk; a name that is not in it gets a 404.
    const auto file = _installers.find(req.matches[1]);
    if (file == _installers.end()) {
        sendError(res, 404, textNotFound);
        return;
    }
    res.set_content(signing::readFile(file->second), "application/octet-stream");
}

// The name is checked before redirecting, so an unknown one gets its 404 here and not after
// another round trip. The base chosen at registration decides whether the client is sent to the
// TLS or the plain listener.
void VodServer::redirectToInstaller(const httplib::Request& req, httplib::Response& res,
                                    const std::string& base) {
    const std::string name = req.matches[1];
    if (!_installers.count(name)) {
        sendError(res, 404, textNotFound);
        return;
    }
    res.set_redirect(base + "/" + name);
}

} // namespace vodsim
