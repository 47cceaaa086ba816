/*
 * Runs the simulator on a temporary data folder and drives it over HTTP. `start()` has to succeed
 * first, because it learns the address that `call()` and `ssoCode()` connect to. The control
 * methods go through `call()`, which throws on failure, whereas `ssoCode()` posts the sign-in form
 * itself and answers failure with an empty string.
 */
#include "vodsim_server.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <filesystem>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {
const char* defaultSeed = KALVOR_SOURCE_DIR "/sim/server/seeds/default.json";
}

VodSimServer::VodSimServer()
    : _dataDir(makeTempDir("kalvor-vodsim")) {}

VodSimServer::~VodSimServer() {
    // The process must end before its data folder is removed, or it could still be writing there.
    // The error code keeps remove_all from throwing in a destructor.
    _process.stop();
    std::error_code ignored;
    std::filesystem::remove_all(_dataDir, ignored);
}

bool VodSimServer::start(const std::string& recorder, const std::string& seed) {
    // Port 0 lets the system pick a free port, so suites can run side by side; the address
    // actually used is the first line printed.
    if (!_process.start(KALVOR_BIN_DIR "/kalvor-vodsim",
                        {"--port", "0", "--seed", seed.empty() ? defaultSeed : seed, "--data-dir", _dataDir,
                         "--recorder", recorder}))
        return false;
    _base = _process.firstLine();
    // Fetching the installer addresses also proves that the server answers. A failed request or a
    // value of the wrong type ends as false instead of an exception.
    try {
        const nlohmann::json info = call("GET", "/__sim/info");
        _installers = info["installers"];
        _httpInstallers = info["http_installers"];
        _tlsCert = info["tls_cert"];
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// Anything but GET and DELETE is sent as POST, and only POST uses `body`. No response, or a status
// other than 200, throws; so does a reply that is not JSON.
nlohmann::json VodSimServer::call(const char* method, const std::string& path, const nlohmann::json& body) {
    httplib::Client client(_base);
    httplib::Result result = std::string(method) == "GET" ? client.Get(path)
                             : std::string(method) == "DELETE"
                                 ? client.Delete(path)
                                 : client.Post(path, body.dump(), "application/json");
    if (!result || result->status != 200)
        throw std::runtime_error(std::string("simulator control call failed: ") + path);
    return nlohmann::json::parse(result->body);
}

void VodSimServer::reset() {
    // An explicit object sends "{}"; the default argument is a null value and would be sent as
    // "null".
    call("POST", "/__sim/reset", nlohmann::json::object());
}

void VodSimServer::addFault(const nlohmann::json& rule) {
    call("POST", "/__sim/faults", rule);
}

void VodSimServer::clearFaults() {
    call("DELETE", "/__sim/faults");
}

void VodSimServer::configure(const nlohmann::json& config) {
    call("POST", "/__sim/config", config);
}

void VodSimServer::expireTokens() {
    call("POST", "/__sim/expire-tokens", nlohmann::json::object());
}

nlohmann::json VodSimServer::requests() {
    return call("GET", "/__sim/requests")["data"];
}

nlohmann::json VodSimServer::requestsTo(const std::string& path) {
    // Starts as an array so that no match gives an empty list, not null. Paths must match exactly.
    nlohmann::json out = nlohmann::json::array();
    for (const auto& r : requests())
        if (r["path"] == path)
            out.push_back(r);
    return out;
}

nlohmann::json VodSimServer::events() {
    return call("GET", "/__sim/events")["data"];
}

std::string VodSimServer::ssoCode(const std::string& deviceId, const std::string& user,
                                  const std::string& password) {
    httplib::Client client(_base);
    httplib::Params form{{"device_id", deviceId},
                         {"redirect_uri", "kalvor://sso/callback"},
                         {"callback_mode", "webview"},
                         {"username", user},
                         {"password", password}};
    auto result = client.Post("/api/mobile/sso/start/", form);
    // The client does not follow redirects by default, so the 302 itself arrives here; any other
    // status counts as a failed sign-in.
    if (!result || result->status != 302)
        return {};
    const std::string location = result->get_header_value("Location");
    const std::string marker = "code=";
    const auto at = location.find(marker);
    return at == std::string::npos ? std::string() : location.substr(at + marker.size());
}

QString closedPortUrl() {
    // Bind, read the port the system picked, close: nothing listens there now.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Port 0 was asked for, so the real number has to be read back. It comes in network byte
    // order: port 8080 (0x1F90) reads as 0x901F on a little-endian machine until ntohs swaps it.
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return QStringLiteral("http://127.0.0.1:%1").arg(ntohs(address.sin_port));
}
