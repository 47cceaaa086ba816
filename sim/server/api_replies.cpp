/*
 * Builds the JSON answers and reads JSON request bodies for the route handlers. Errors and
 * payloads are wrapped in an envelope with a "success" flag and leave through sendJson, while the
 * readers turn bad input into an empty optional instead of an exception.
 */
#include "api_replies.h"

namespace vodsim {

using nlohmann::json;
using nlohmann::ordered_json;

void sendJson(httplib::Response& res, int status, const ordered_json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json; charset=utf-8");
}

void sendError(httplib::Response& res, int status, const std::string& error) {
    ordered_json body;
    body["success"] = false;
    body["error"] = error;
    sendJson(res, status, body);
}

void sendData(httplib::Response& res, ordered_json data) {
    ordered_json body;
    body["success"] = true;
    body["data"] = std::move(data);
    sendJson(res, 200, body);
}

std::optional<json> objectBody(const httplib::Request& req, httplib::Response& res) {
    // With exceptions turned off, malformed text yields a discarded value; valid JSON such as an
    // array or a number is refused as well.
    json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        sendError(res, 400, textBadRequest);
        return std::nullopt;
    }
    return body;
}

std::optional<std::string> textField(const json& body, const char* key) {
    if (!body.contains(key) || !body.at(key).is_string())
        return std::nullopt;
    return body.at(key).get<std::string>();
}

} // namespace vodsim
