// The server itself (listeners, routing with the request log and fault
// rules) and the sign-in, token, camera, SDK connection and event report
// endpoints. The other endpoints have files of their own: sso_pages.cpp,
// export_routes.cpp, app_update_routes.cpp and sim_control_routes.cpp.

#include "vod_server.h"

#include "api_replies.h"
#include "fault_bodies.h"
#include "password.h"

#include <filesystem>
#include <future>
#include <pthread.h>

namespace vodsim {

using nlohmann::ordered_json;

namespace {

// Runs the simulator's two listeners and answers the sign-in, token, camera, SDK connection and
// event report requests. The constructor prepares certificate, installers and routes, bind()
// claims the ports and listen() then blocks until stop() is called or a listener ends, so the
// three run in that order. A request to an API route passes through the wrapper made by route(),
// which logs it, then lets a fault rule take over or calls the endpoint's handler. Handlers run on
// many threads at once: they share the read-only seed freely, while the event file and the stop
// flag have mutexes.
constexpr size_t maxBodyBytes = 1 << 20;

const char* const textTooLarge = "Dữ liệu gửi lên quá lớn";
const char* const textNotSignedIn = "Chưa đăng nhập hoặc phiên đã hết hạn";
const char* const textBadCredentials = "Tên đăng nhập hoặc mật khẩu không đúng";
const char* const textThrottled = "Bạn đã đăng nhập sai quá nhiều lần. Vui lòng thử lại sau 5 phút.";

ordered_json cameraJson(const Camera& c, const Recorder& r) {
    ordered_json j;
    j["id"] = c.id;
    j["name"] = c.name;
    j["channel"] = c.channel;
    j["subtype"] = 1;
    j["location"] = c.location;
    j["resolution"] = c.resolution;
    j["main_resolution"] = c.mainResolution;
    j["sub_resolution"] = c.subResolution;
    j["fps"] = c.fps;
    j["codec"] = c.codec;
    j["nvr_id"] = r.id;
    j["nvr_name"] = r.name;
    j["store_name"] = c.storeName;
    j["store_code"] = c.storeCode;
    // The key is there even for a camera without a store, with an explicit null, so every camera
    // object has the same set of keys.
    j["store_id"] = c.storeId ? ordered_json(*c.storeId) : ordered_json(nullptr);
    j["ptz"] = c.ptz;
    return j;
}

void configureListener(httplib::Server& server) {
    // The library takes ownership of the pool. A request held by a fault's delay or a slow body
    // keeps its worker all that time, so the pool has to be larger than the number of such
    // requests a test runs side by side.
    server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    // 1 << 20 is 1048576 bytes; the library refuses a longer body with status 413, which the error
    // handler below turns into the API's own answer.
    server.set_payload_max_length(maxBodyBytes);
    server.set_read_timeout(10, 0);
    server.set_write_timeout(30, 0);
    // Every failure answer carries the JSON envelope, also those the HTTP
    // library makes itself (unknown path, oversized body).
    server.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
            // The library calls this for any status from 400 up, including answers a handler has
            // already filled. Only a 413 or an empty body is replaced, so a handler's own error
            // text gets through. A fault rule with an error status and no body therefore ends up
            // with the envelope too.
            if (res.status == 413)
                sendError(res, 400, textTooLarge);
            else if (res.body.empty())
                sendError(res, res.status, res.status == 404 ? textNotFound : textBadRequest);
            return httplib::Server::HandlerResponse::Handled;
        }));
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        sendError(res, 500, "Lỗi máy chủ");
    });
}

// Gives the port actually bound, or a negative number on failure. With port 0 the system picks
// one, so the caller has to use the result and not the number it passed in.
int bindListener(httplib::Server& server, const std::string& host, int port) {
    if (port == 0)
        return server.bind_to_any_port(host);
    return server.bind_to_port(host, port) ? port : -1;
}

// A listener's stop() is lost while it has not started accepting yet, so it
// waits for the listener to run (or to have given up) first.
void stopListener(httplib::Server& server, const std::future<bool>& served) {
    // The second condition ends the wait for a listener that failed at once: it never reports
    // running, but its future becomes ready. Without it this loop would spin forever.
    while (!server.is_running() &&
           served.wait_for(std::chrono::milliseconds(1)) == std::future_status::timeout) {
    }
    server.stop();
}

} // namespace

// Members are built in the order of their declaration in the class, not of this list. _options has
// to come before all that use its folder, and _tls before _https, which loads the certificate
// files while it is being built.
VodServer::VodServer(Seed seed, ServerOptions options)
    : _seed(std::move(seed))
    , _options(std::move(options))
    , _exports(_options.dataDir)
    , _tls(writeSelfSignedCert(_options.dataDir + "/tls"))
    , _installers(writeTestInstallers(_options.dataDir + "/installers", _options.installerKey))
    , _https(_tls.certPath.c_str(), _tls.keyPath.c_str()) {
    // The library's constructor does not throw on a bad certificate or key; it only marks the
    // listener invalid, so this has to be asked before the listener is used.
    if (!_https.is_valid())
        throw std::runtime_error("the TLS listener cannot use " + _tls.certPath);
    std::filesystem::create_directories(_options.dataDir);
    _eventFile.open(_options.dataDir + "/events.jsonl", std::ios::app);
    _auth.setAccessTtl(_options.accessTtl);

    configureListener(_http);
    configureListener(_https);
    // All handlers are registered before bind() and listen(), so no request can arrive while the
    // route tables still change.
    installRoutes();
    installInstallers();
    installControl();
}

bool VodServer::bind(const std::string& host, int port, int tlsPort) {
    _host = host;
    // Both binds are tried even when the first fails; the return value needs both ports to be
    // positive.
    _port = bindListener(_http, host, port);
    _tlsPort = bindListener(_https, host, tlsPort);
    return _port > 0 && _tlsPort > 0;
}

bool VodServer::listen() {
    // Each listener blocks in a thread of its own. The lambda holds the server by reference, which
    // is sound because listen() collects both futures before it returns.
    auto serve = [this](httplib::Server& server, const char* threadName) {
        return std::async(std::launch::async, [this, &server, threadName] {
            // Linux takes at most 15 characters for a thread name; a longer one is refused and the
            // thread keeps its old name.
            pthread_setname_np(pthread_self(), threadName);
            const bool served = server.listen_after_bind();
            // The simulator serves whole or not at all: one listener failing
            // ends the other.
            stop();
            return served;
        });
    };
    std::future<bool> http = serve(_http, "vodsim-http");
    std::future<bool> https = serve(_https, "vodsim-https");
    {
        std::unique_lock lock(_stopMutex);
        // The predicate covers a stop() that came before this wait, even one made before listen().
        // Nothing here clears the flag again, so a stopped server object does not serve a second
        // time.
        _stopCondition.wait(lock, [this] { return _stopRequested; });
    }
    stopListener(_http, http);
    stopListener(_https, https);
    // Taken into a variable first so that both futures are collected, whatever the first one
    // answers.
    const bool httpServed = http.get();
    return https.get() && httpServed;
}

void VodServer::stop() {
    {
        // The flag changes under the mutex so that listen() cannot miss it between testing the
        // predicate and going to sleep. Calling stop() repeatedly does no harm: listen() itself
        // relies on that, as both listener threads call it when they end.
        std::lock_guard lock(_stopMutex);
        _stopRequested = true;
    }
    _stopCondition.notify_all();
    _control.endPauses();
}

void VodServer::route(httplib::Server& server, const std::string& method, const std::string& pattern,
                      Handler handler) {
    auto wrapped = [this, method, handler](const httplib::Request& req, httplib::Response& res) {
        LoggedRequest logged;
        logged.method = req.method;
        logged.path = req.path;
        logged.query = ordered_json::object();
        // A name that occurs twice keeps the last value only: ?a=1&a=2 is logged as {"a": "2"}.
        // The headers below work the same way.
        for (const auto& [k, v] : req.params)
            logged.query[k] = v;
        logged.headers = ordered_json::object();
        for (const auto& [k, v] : req.headers)
            logged.headers[k] = v;
        logged.body = req.body;
        _control.logRequest(std::move(logged));

        // Comes after the logging, so a request that meets a fault is in the log as well. The
        // handler is handed on because some faults still need the real answer.
        if (auto fault = _control.takeFault(req.method, req.path)) {
            playFault(*fault, req, res, handler);
            return;
        }
        handler(req, res);
    };
    // Only GET and POST are wired up; any other method name registers nothing.
    if (method == "GET")
        server.Get(pattern, wrapped);
    else if (method == "POST")
        server.Post(pattern, wrapped);
}

void VodServer::playFault(const FaultRule& fault, const httplib::Request& req, httplib::Response& res,
                          const Handler& handler) {
    // The delay comes first and combines with every other kind of fault, including a dropped
    // connection. A rule with nothing but a delay falls through to the real handler.
    if (fault.delay.count() > 0)
        _control.pause(fault.delay);
    if (fault.drop) {
        // Promise a body and send none: the client sees the connection cut.
        res.set_content_provider(1024, "application/json",
                                 [](size_t, size_t, httplib::DataSink&) { return false; });
        return;
    }
    // One source for the body is chosen, in this order: a fixed status, an endless body, a filler
    // of a given size, and otherwise the real handler. A rule with both a status and a size
    // answers with the status.
    if (fault.status) {
        res.status = *fault.status;
        res.set_content(fault.body.value_or(""), "application/json; charset=utf-8");
    } else if (fault.endless) {
        endlessBody(res, fault.trickle ? 1 : 64 * 1024);
    } else if (fault.bodyBytes) {
        fillerBody(res, *fault.bodyBytes);
    } else {
        handler(req, res);
    }
    // Cutting and trickling change the answer chosen above, so they have to come after it. They
    // apply to the real handler's answer as well, and one rule may ask for both.
    if (fault.cutAfter)
        cutBody(res, *fault.cutAfter);
    if (fault.trickle)
        trickleBody(res, *fault.trickle);
}

void VodServer::installRoutes() {
    const std::string api = "/api/mobile";
    route("POST", api + "/login/", [this](auto& q, auto& s) { login(q, s); });
    route("POST", api + "/refresh/", [this](auto& q, auto& s) { refresh(q, s); });
    route("GET", api + "/me/", [this](auto& q, auto& s) { me(q, s); });
    route("POST", api + "/logout/", [this](auto& q, auto& s) { logout(q, s); });
    route("GET", api + "/cameras/", [this](auto& q, auto& s) { cameras(q, s); });
    // Patterns are regular expressions that must match the whole path, so the closing slash is
    // required. The group takes exactly one path segment, which sdkConnection() reads as
    // matches[1].
    route("GET", api + R"(/sdk-connection/([^/]+)/)", [this](auto& q, auto& s) { sdkConnection(q, s); });
    route("GET", api + "/app-version/", [this](auto& q, auto& s) { appVersion(q, s); });
    route("POST", api + "/download/start/", [this](auto& q, auto& s) { downloadStart(q, s); });
    route("GET", api + "/download/status/", [this](auto& q, auto& s) { downloadStatus(q, s); });
    route("GET", api + "/download/file/", [this](auto& q, auto& s) { downloadFile(q, s); });
    route("POST", api + "/logs/report/", [this](auto& q, auto& s) { logsReport(q, s); });
    route("GET", api + "/sso/start/", [this](auto& q, auto& s) { ssoStartPage(q, s); });
    route("POST", api + "/sso/start/", [this](auto& q, auto& s) { ssoSubmit(q, s); });
    route("GET", api + "/sso/complete/", [this](auto& q, auto& s) { ssoComplete(q, s); });
    route("POST", api + "/sso/exchange/", [this](auto& q, auto& s) { ssoExchange(q, s); });
}

const User* VodServer::requireUser(const httplib::Request& req, httplib::Response& res) {
    const std::string header = req.get_header_value("Authorization");
    const std::string prefix = "Bearer ";
    // rfind with position 0 tests for the prefix at the very start. A missing header gives an
    // empty string and ends in the same 401 as an unknown token or a token whose user is not in
    // the seed.
    if (header.rfind(prefix, 0) == 0) {
        if (auto id = _auth.userForAccess(header.substr(prefix.size()))) {
            if (const User* user = _seed.userById(*id))
                return user;
        }
    }
    sendError(res, 401, textNotSignedIn);
    return nullptr;
}

void VodServer::signInAnswer(httplib::Response& res, const User& user) {
    const TokenPair pair = _auth.issue(user.id);
    ordered_json body;
    body["success"] = true;
    body["tokens"] = {{"access", pair.access}, {"refresh", pair.refresh}};
    body["user"] = user.toJson();
    sendJson(res, 200, body);
}

void VodServer::login(const httplib::Request& req, httplib::Response& res) {
    auto body = objectBody(req, res);
    if (!body)
        return;
    const auto username = textField(*body, "username");
    const auto password = textField(*body, "password");
    if (!username || !password || username->empty() || password->empty()) {
        sendError(res, 400, "Vui lòng nhập tên đăng nhập và mật khẩu");
        return;
    }
    // Both are optional, but if present they must be numbers: {"lat": "10.5"} and {"lat": null}
    // are refused, a body without them passes. Requests refused up to here do not count as failed
    // sign-ins.
    for (const char* key : {"lat", "lng"}) {
        if (body->contains(key) && !body->at(key).is_number()) {
            sendError(res, 400, textBadRequest);
            return;
        }
    }
    // Asked before the password is checked, so even the right password gets 429 while the name is
    // throttled.
    if (_auth.throttled(*username)) {
        sendError(res, 429, textThrottled);
        return;
    }
    const User* user = _seed.userByName(*username);
    // An unknown name and a wrong password take the same branch: both are counted and both get the
    // same text.
    if (!user || !verifyPassword(user->passwordHash, *password)) {
        _auth.recordFailure(*username);
        sendError(res, 401, textBadCredentials);
        return;
    }
    _auth.clearFailures(*username);
    signInAnswer(res, *user);
}

void VodServer::refresh(const httplib::Request& req, httplib::Response& res) {
    auto body = objectBody(req, res);
    if (!body)
        return;
    const auto token = textField(*body, "refresh");
    // A body without the field is treated like a token that is refused: 401, not 400.
    const auto pair = token ? _auth.refresh(*token) : std::nullopt;
    if (!pair) {
        sendError(res, 401, "Phiên đăng nhập đã hết hạn, vui lòng đăng nhập lại");
        return;
    }
    ordered_json answer;
    answer["success"] = true;
    answer["tokens"] = {{"access", pair->access}, {"refresh", pair->refresh}};
    sendJson(res, 200, answer);
}

void VodServer::me(const httplib::Request& req, httplib::Response& res) {
    const User* user = requireUser(req, res);
    if (!user)
        return;
    ordered_json body;
    body["success"] = true;
    body["user"] = user->toJson();
    sendJson(res, 200, body);
}

void VodServer::logout(const httplib::Request& req, httplib::Response& res) {
    const User* user = requireUser(req, res);
    if (!user)
        return;
    // 7 is the length of "Bearer "; requireUser() has already checked that the header starts with
    // it.
    _auth.revokeAccess(req.get_header_value("Authorization").substr(7));
    sendJson(res, 200, ordered_json{{"success", true}});
}

void VodServer::cameras(const httplib::Request& req, httplib::Response& res) {
    const User* user = requireUser(req, res);
    if (!user)
        return;
    ordered_json data = ordered_json::array();
    for (const Camera& c : _seed.cameras) {
        // Keeps the order of the seed, and a user without cameras gets an empty array. The
        // recorder is dereferenced without a test, so each camera in the seed has to name a
        // recorder that exists there.
        if (user->cameraIds.count(c.id))
            data.push_back(cameraJson(c, *_seed.recorder(c.recorderId)));
    }
    sendData(res, std::move(data));
}

void VodServer::sdkConnection(const httplib::Request& req, httplib::Response& res) {
    const User* user = requireUser(req, res);
    if (!user)
        return;
    char* end = nullptr;
    const std::string idText = req.matches[1];
    const long long id = std::strtoll(idText.c_str(), &end, 10);
    // The whole segment has to be a number: for "101" the parse stops at the terminator, for "12a"
    // at the "a", which gives 404.
    if (idText.empty() || *end != '\0') {
        sendError(res, 404, "Camera không tồn tại");
        return;
    }
    const Camera* camera = _seed.camera(id);
    // Unknown and not granted answer alike, so ids cannot be probed.
    if (!camera || !user->cameraIds.count(camera->id)) {
        sendError(res, 403, textNoCamera);
        return;
    }
    const Recorder& rec = *_seed.recorder(camera->recorderId);
    ordered_json data;
    data["camera_id"] = camera->id;
    data["camera_name"] = camera->name;
    data["nvr_id"] = rec.id;
    data["nvr_name"] = rec.name;
    data["host"] = rec.host;
    data["tcp_port"] = rec.tcpPort;
    data["username"] = rec.username;
    data["password"] = rec.password;
    data["channel"] = camera->channel;
    // The same channel counted from zero: channel 1 has index 0.
    data["channel_index"] = camera->channel - 1;
    data["main_stream_type"] = 0;
    data["sub_stream_type"] = 1;
    data["ptz"] = camera->ptz;
    sendData(res, std::move(data));
}

void VodServer::logsReport(const httplib::Request& req, httplib::Response& res) {
    const User* user = requireUser(req, res);
    if (!user)
        return;
    // With exceptions turned off, broken JSON comes back as a discarded value, which has to be
    // tested before anything else is read from it.
    ordered_json event = ordered_json::parse(req.body, nullptr, false);
    if (event.is_discarded() || !event.is_object() || !event.contains("category") ||
        !event["category"].is_string() || !event.contains("action") || !event["action"].is_string()) {
        sendError(res, 400, textBadRequest);
        return;
    }
    ordered_json stored;
    stored["user_id"] = user->id;
    stored["received_at_ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
    stored["event"] = event;
    {
        // dump() without an indent escapes line breaks inside strings, so each event is one line
        // of the file. The lock keeps lines of parallel requests apart, and the flush lets a test
        // read the event once it has the answer.
        std::lock_guard lock(_eventFileMutex);
        _eventFile << stored.dump() << '\n';
        _eventFile.flush();
    }
    // Moves the event away, so it has to come after the file has been written.
    _control.logEvent(std::move(stored));
    sendJson(res, 200, ordered_json{{"success", true}});
}

} // namespace vodsim
