// The test-control endpoints under /__sim/, answered to loopback clients
// only: the request and event logs, fault rules, token expiry, settings and
// reset. What they steer lives in SimControl, AuthStore and ExportJobs.

#include "api_replies.h"
#include "vod_server.h"

namespace vodsim {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

bool isLoopback(const std::string& address) {
    return address.rfind("127.", 0) == 0 || address == "::1" || address.rfind("::ffff:127.", 0) == 0;
}

} // namespace

// Registers the handlers, which run later, once this method has returned. They therefore capture
// guard and ok by value, while `this` is a plain pointer and the server object must outlive its
// handlers.
void VodServer::installControl() {
    // On refusal the guard has already written the 403, so a handler just returns when it gets
    // false.
    auto guard = [](const httplib::Request& req, httplib::Response& res) {
        if (isLoopback(req.remote_addr))
            return true;
        sendError(res, 403, "loopback only");
        return false;
    };
    auto ok = [](httplib::Response& res) { sendJson(res, 200, ordered_json{{"success", true}}); };

    _http.Get("/__sim/requests", [=, this](const httplib::Request& req, httplib::Response& res) {
        if (guard(req, res))
            sendJson(res, 200, ordered_json{{"success", true}, {"data", _control.requests()}});
    });
    _http.Get("/__sim/info", [=, this](const httplib::Request& req, httplib::Response& res) {
        if (guard(req, res))
            sendJson(res, 200,
                     ordered_json{{"installers", installersUrl(true)},
                                  {"http_installers", installersUrl(false)},
                                  {"tls_cert", _tls.certPath}});
    });
    _http.Get("/__sim/events", [=, this](const httplib::Request& req, httplib::Response& res) {
        if (guard(req, res))
            sendJson(res, 200, ordered_json{{"success", true}, {"data", _control.events()}});
    });
    _http.Post("/__sim/faults", [=, this](const httplib::Request& req, httplib::Response& res) {
        if (!guard(req, res))
            return;
        // With exceptions turned off, malformed input becomes a discarded value. That is not an
        // array, so it goes to fromJson, which rejects it as a non-object and leads to the 400
        // below.
        const json body = json::parse(req.body, nullptr, false);
        try {
            if (body.is_array()) {
                // Rules take effect one by one: if the third entry of a list is invalid, the first
                // two are already active when the 400 is sent. An empty list adds nothing and
                // succeeds.
                for (const json& rule : body)
                    _control.addFault(FaultRule::fromJson(rule));
            } else {
                _control.addFault(FaultRule::fromJson(body));
            }
            ok(res);
        } catch (const std::invalid_argument& e) {
            sendError(res, 400, e.what());
        }
    });
    _http.Delete("/__sim/faults", [=, this](const httplib::Request& req, httplib::Response& res) {
        if (!guard(req, res))
            return;
        _control.clearFaults();
        ok(res);
    });
    _http.Post("/__sim/expire-tokens", [=, this](const httplib::Request& req, httplib::Response& res) {
        if (!guard(req, res))
            return;
        _auth.expireAllAccess();
        ok(res);
    });
    _http.Post("/__sim/config", [=, this](const httplib::Request& req, httplib::Response& res) {
        if (!guard(req, res))
            return;
        const json body = json::parse(req.body, nullptr, false);
        if (!body.is_object()) {
            sendError(res, 400, "config must be an object");
            return;
        }
        // Each setting is independent. A key that is missing or of another type leaves its setting
        // as it was, and the answer is still success.
        if (body.contains("access_ttl_seconds") && body["access_ttl_seconds"].is_number_integer())
            _auth.setAccessTtl(std::chrono::seconds(body["access_ttl_seconds"].get<int64_t>()));
        // Only the window can be changed here; the first argument is the same 5 that reset uses.
        if (body.contains("throttle_window_seconds") && body["throttle_window_seconds"].is_number_integer())
            _auth.setThrottle(5, std::chrono::seconds(body["throttle_window_seconds"].get<int64_t>()));
        if (body.contains("sso_code_ttl_seconds") && body["sso_code_ttl_seconds"].is_number_integer())
            _auth.setSsoCodeTtl(std::chrono::seconds(body["sso_code_ttl_seconds"].get<int64_t>()));
        if (body.contains("export_failure") && body["export_failure"].is_boolean())
            _exports.setFailNew(body["export_failure"].get<bool>());
        if (body.contains("app_version")) {
            // Requests may be handled on several threads, so the override is written only under
            // its mutex, here and in reset. The value is stored as it arrived, with no look at its
            // shape.
            std::lock_guard lock(_overrideMutex);
            _appVersionOverride = body["app_version"];
        }
        ok(res);
    });
    _http.Post("/__sim/reset", [=, this](const httplib::Request& req, httplib::Response& res) {
        if (!guard(req, res))
            return;
        _auth.reset();
        // Puts back what /__sim/config can change: the access lifetime returns to the value the
        // server was started with, the other two to fixed values. The 300-second window agrees
        // with the five minutes named in the sign-in page's throttle message, so the two should
        // change together.
        _auth.setAccessTtl(_options.accessTtl);
        _auth.setThrottle(5, std::chrono::seconds(5 * 60));
        _auth.setSsoCodeTtl(std::chrono::seconds(120));
        _control.reset();
        _exports.reset();
        {
            // The inner block releases the mutex before the answer is written.
            std::lock_guard lock(_overrideMutex);
            _appVersionOverride = nullptr;
        }
        ok(res);
    });
}

} // namespace vodsim
