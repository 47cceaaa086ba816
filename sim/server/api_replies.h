#pragma once

// The JSON envelope of every API answer and the reading of request bodies,
// shared by the server's route files.

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace vodsim {

inline constexpr const char* textBadRequest = "Dữ liệu gửi lên không hợp lệ";
inline constexpr const char* textNoCamera = "Bạn không có quyền truy cập camera này";
inline constexpr const char* textNotFound = "Không tìm thấy";

void sendJson(httplib::Response& res, int status, const nlohmann::ordered_json& body);
// {"success": false, "error": error}
void sendError(httplib::Response& res, int status, const std::string& error);
// The success envelope with its payload under "data".
void sendData(httplib::Response& res, nlohmann::ordered_json data);

// The request's JSON object body; none (with a 400 written) when it is not one.
std::optional<nlohmann::json> objectBody(const httplib::Request& req, httplib::Response& res);
// The body's text field `key`; none when it is missing or not text.
std::optional<std::string> textField(const nlohmann::json& body, const char* key);

} // namespace vodsim
