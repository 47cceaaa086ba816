// The single-sign-on part of the server: the "Ostrel" account system's sign-in
// page, the completion page the in-app browser watches for, and the exchange
// of a one-time code for a session.

#include "api_replies.h"
#include "password.h"
#include "text_util.h"
#include "vod_server.h"

namespace vodsim {

using nlohmann::json;

namespace {

const char* const ssoRedirectScheme = "kalvor://";
const char* const textSsoBadCredentials = "Tài khoản hoặc mật khẩu Ostrel không đúng";
const char* const textSsoBadCode = "Mã đăng nhập Ostrel không hợp lệ hoặc đã hết hạn";

// Only the title is escaped here. `inner` is inserted as markup, so callers must escape any
// request value they put into it.
void sendHtml(httplib::Response& res, int status, const std::string& title, const std::string& inner) {
    res.status = status;
    res.set_content(R"(<!doctype html><html lang="vi"><head><meta charset="utf-8"><title>)" +
                        escapeHtml(title) +
                        R"(</title><style>
body{margin:0;font-family:sans-serif;background:#0f1b2d;color:#e8ecf1;display:flex;min-height:100vh;align-items:center;justify-content:center}
.card{background:#17243b;border-radius:14px;padding:32px;width:340px;box-shadow:0 8px 30px rgba(0,0,0,.4)}
h1{font-size:22px;margin:0 0 4px}p{color:#8899ad;margin:0 0 20px}
label{display:block;font-size:13px;color:#8899ad;margin:12px 0 6px}
input{width:100%;box-sizing:border-box;padding:12px;border-radius:10px;border:1px solid #2a3d60;background:#0f1b2d;color:#e8ecf1;font-size:15px}
button{margin-top:20px;width:100%;padding:12px;border:0;border-radius:10px;background:#7c4dff;color:#fff;font-size:16px;cursor:pointer}
</style></head><body><div class="card">)" +
                        inner + "</div></body></html>",
                    "text/html; charset=utf-8");
}

// Only the application's own scheme may receive codes: anything else would
// let a crafted link send a user's code to a stranger.
bool acceptableRedirect(const std::string& uri) {
    return uri.rfind(ssoRedirectScheme, 0) == 0;
}

std::string withQuery(const std::string& base, const std::string& key, const std::string& value) {
    return base + (base.find('?') == std::string::npos ? "?" : "&") + key + "=" + encodeQueryValue(value);
}

} // namespace

// First step of the sign-in: checks the request, then shows a form that carries the request's
// parameters along as hidden fields, so that ssoSubmit can work without any state kept between the
// two requests.
void VodServer::ssoStartPage(const httplib::Request& req, httplib::Response& res) {
    const std::string deviceId = req.get_param_value("device_id");
    const std::string redirect = req.get_param_value("redirect_uri");
    if (deviceId.empty() || !acceptableRedirect(redirect)) {
        sendHtml(res, 400, "Ostrel", "<h1>Ostrel</h1><p>Yêu cầu đăng nhập không hợp lệ.</p>");
        return;
    }
    std::string hidden;
    for (const char* key : {"device_id", "device_name", "client_type", "callback_mode", "redirect_uri"}) {
        // Parameters that were not sent get no field. The values come from the address and land
        // inside a quoted attribute, hence the escaping.
        if (req.has_param(key))
            hidden += std::string(R"(<input type="hidden" name=")") + key + R"(" value=")" +
                      escapeHtml(req.get_param_value(key)) + R"(">)";
    }
    sendHtml(res, 200, "Đăng nhập Ostrel",
             R"(<h1>Ostrel</h1><p>Đăng nhập bằng tài khoản Ostrel</p>
<form method="post" action="/api/mobile/sso/start/">)" +
                 hidden + R"(
<label for="username">Tài khoản</label><input id="username" name="username" type="text" autocomplete="username">
<label for="password">Mật khẩu</label><input id="password" name="password" type="password">
<button type="submit">Đăng nhập</button></form>)");
}

void VodServer::ssoSubmit(const httplib::Request& req, httplib::Response& res) {
    const std::string deviceId = req.get_param_value("device_id");
    const std::string redirect = req.get_param_value("redirect_uri");
    // Checked again because the form fields come from the client, and a post need not have passed
    // through ssoStartPage.
    if (deviceId.empty() || !acceptableRedirect(redirect)) {
        sendHtml(res, 400, "Ostrel", "<h1>Ostrel</h1><p>Yêu cầu đăng nhập không hợp lệ.</p>");
        return;
    }
    const bool webview = req.get_param_value("callback_mode") == "webview";
    // In webview mode the result goes to this server's own completion page, whose address the
    // in-app browser watches; otherwise it goes straight to the application's scheme.
    const std::string target = webview ? "/api/mobile/sso/complete/" : redirect;

    const std::string username = req.get_param_value("username");
    const User* user = _seed.userByName(username);
    std::string location;
    // Asked before the password is looked at, so a throttled name is refused even with the right
    // password and no costly hash check is run.
    if (_auth.throttled(username)) {
        location =
            withQuery(target, "error", "Bạn đã đăng nhập sai quá nhiều lần. Vui lòng thử lại sau 5 phút.");
    } else if (!user || !verifyPassword(user->passwordHash, req.get_param_value("password"))) {
        // An unknown name and a wrong password are both counted and get the same message, so the
        // text does not tell which one was wrong. The null test on `user` has to precede the hash
        // check.
        _auth.recordFailure(username);
        location = withQuery(target, "error", textSsoBadCredentials);
    } else {
        _auth.clearFailures(username);
        // The code is issued for this user together with the device id from the form; ssoExchange
        // hands in a device id along with the code when redeeming it.
        location = withQuery(target, "code", _auth.issueSsoCode(user->id, deviceId));
    }
    // Success and failure both leave as a redirect, told apart only by a "code" or an "error"
    // parameter in the address.
    res.status = 302;
    res.set_header("Location", location);
}

void VodServer::ssoComplete(const httplib::Request& req, httplib::Response& res) {
    // The presence of "error" alone picks the page. A code is neither read nor redeemed here; it
    // stays in the address for the application to pick up.
    const bool failed = req.has_param("error");
    sendHtml(res, 200, "Ostrel",
             failed ? "<h1>Đăng nhập thất bại</h1><p>" + escapeHtml(req.get_param_value("error")) + "</p>"
                    : std::string("<h1>Đăng nhập thành công</h1><p>Bạn có thể quay lại ứng dụng.</p>"));
}

void VodServer::ssoExchange(const httplib::Request& req, httplib::Response& res) {
    const json body = json::parse(req.body, nullptr, false);
    // Every type is checked before the get calls below, which would throw on a value that is not a
    // text. Malformed JSON arrives as a discarded value and takes the same 400.
    if (body.is_discarded() || !body.is_object() || !body.contains("code") || !body["code"].is_string() ||
        !body.contains("device_id") || !body["device_id"].is_string()) {
        sendError(res, 400, textBadRequest);
        return;
    }
    const auto userId =
        _auth.redeemSsoCode(body["code"].get<std::string>(), body["device_id"].get<std::string>());
    // A refused code and a user id that is not in the seed both end as null and give the same
    // answer.
    const User* user = userId ? _seed.userById(*userId) : nullptr;
    if (!user) {
        sendError(res, 400, textSsoBadCode);
        return;
    }
    signInAnswer(res, *user);
}

} // namespace vodsim
