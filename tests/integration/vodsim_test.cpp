// kalvor-vodsim over real HTTP on loopback.

#include "sim_process.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

using nlohmann::json;

namespace {

// Sign-in passwords for the two accounts the suite uses. They have to agree with the seed file
// passed in SetUpTestSuite. The accounts differ in grants: "operator" is offered 20 cameras,
// "baove" six, and the tests rely on that difference.
const std::string operatorPassword = "Kalvor@2026";
const std::string guardPassword = "Baove@2026";
// The public half of the simulator's test installer key, as the build reads
// it to refuse packaging what trusts it: the signatures below prove it is.
std::string installerPublicKeyHex() {
    // Extraction with >> stops at whitespace, so a newline at the end of the key file does not
    // reach the hex decoder, which would refuse it.
    std::ifstream file(KALVOR_SOURCE_DIR "/sim/server/keys/installer-test-key-public.txt");
    std::string hex;
    file >> hex;
    return hex;
}

// Decodes the public key afresh on each call and checks a detached Ed25519 signature over the
// whole of `bytes`. Hex that holds another character or is too long for the key counts as no
// match.
bool signatureMatches(const std::string& bytes, const std::string& signature) {
    unsigned char key[crypto_sign_PUBLICKEYBYTES];
    const std::string hex = installerPublicKeyHex();
    if (sodium_hex2bin(key, sizeof key, hex.data(), hex.size(), nullptr, nullptr, nullptr) != 0)
        return false;
    // The length is tested first because the verify call takes only a pointer and reads
    // crypto_sign_BYTES (64) from it. The error body that answers a missing .sig also ends up
    // here, and a body of another length is turned down before it is read as a signature.
    return signature.size() == crypto_sign_BYTES &&
           crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                                       key) == 0;
}

// Tests in this fixture share one simulator process, started once for the suite and reset before
// each test. They talk to it over HTTP only, apart from looking into its data folder. get, post
// and postRaw speak to the API at `base`; fetch and stream speak to the installer listeners named
// by `info`.
class VodSim : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The folder is made before the process because its path goes on the command line. Tests
        // later read installers and events.jsonl from it and put a downloaded video there.
        dataDir = new std::string(makeTempDir("vodsim-test"));
        process = new SimProcess;
        // Port 0 lets the system choose a free port, so runs do not collide. The recorder address
        // is only handed on in sdk-connection answers, where a test looks for port 40123 again.
        ASSERT_TRUE(
            process->start(KALVOR_BIN_DIR "/kalvor-vodsim",
                           {"--port", "0", "--seed", KALVOR_SOURCE_DIR "/sim/server/seeds/default.json",
                            "--recorder", "127.0.0.1:40123", "--data-dir", *dataDir}))
            << process->error();
        // The first line the process prints is its base address. It must be stored before the
        // get() below, since client() dereferences `base`. The info answer is read once and reused
        // after resets, so the listeners' addresses must stay the same for the process's whole
        // life.
        base = new std::string(process->firstLine());
        info = new json(get("/__sim/info").body);
    }
    // The path string is freed only after remove_all has used it. When the start failed, `info`
    // and `base` are still null, and deleting null does nothing.
    static void TearDownTestSuite() {
        delete process;
        delete info;
        std::filesystem::remove_all(*dataDir);
        delete dataDir;
        delete base;
    }

    // Tests change the configuration, add faults and count log entries, so each needs a fresh
    // state: one expects exactly two logged requests, another expects its own sign-in at index 0.
    // A fatal failure here keeps the test body from running.
    void SetUp() override { ASSERT_EQ(post("/__sim/reset", json::object()).status, 200); }

    // One HTTP answer in a form the tests can compare. With `failed` set no response arrived at
    // all, and `status` stays 0. `raw` holds the bytes as received, also when they are not JSON.
    struct Answer {
        int status = 0;
        json body;
        httplib::Headers headers;
        std::string raw;
        bool failed = false;
    };

    // Each request gets its own client and connection, so a cut or timed-out answer leaves nothing
    // behind for the next one, and a second thread can send requests without sharing a client.
    static httplib::Client client() {
        httplib::Client c(*base);
        c.set_read_timeout(30, 0);
        return c;
    }

    static Answer toAnswer(const httplib::Result& r) {
        Answer a;
        if (!r) {
            a.failed = true;
            return a;
        }
        a.status = r->status;
        a.raw = r->body;
        a.headers = r->headers;
        // The last argument turns exceptions off: a body that is not JSON, such as an installer or
        // the sign-on page, becomes a discarded value. Tests of such bodies read `raw` instead.
        a.body = json::parse(r->body, nullptr, false);
        return a;
    }

    // An empty token sends no Authorization header at all, which is how the tests ask as somebody
    // not signed in.
    static httplib::Headers auth(const std::string& token) {
        return token.empty() ? httplib::Headers{} : httplib::Headers{{"Authorization", "Bearer " + token}};
    }

    static Answer get(const std::string& path, const std::string& token = {}) {
        auto c = client();
        return toAnswer(c.Get(path, auth(token)));
    }

    static Answer post(const std::string& path, const json& body, const std::string& token = {}) {
        auto c = client();
        return toAnswer(c.Post(path, auth(token), body.dump(), "application/json"));
    }

    // Sends the text untouched, where post() serialises a json value. Needed for malformed input,
    // and where the order of keys matters, since json::dump writes them sorted.
    static Answer postRaw(const std::string& path, const std::string& body, const std::string& token = {}) {
        auto c = client();
        return toAnswer(c.Post(path, auth(token), body, "application/json"));
    }

    // GETs an absolute link as the updater does: https trusts the simulator's
    // certificate alone and checks it; redirects are not followed.
    static Answer fetch(const std::string& url, time_t readTimeoutSeconds = 30) {
        // The groups are scheme, host, port and path. The port is required, so a link without one
        // fails the test. ADD_FAILURE is used because the ASSERT macros cannot return from a
        // function that has a result.
        static const std::regex parts(R"((https?)://([^:/]+):(\d+)(/.*))");
        std::smatch m;
        if (!std::regex_match(url, m, parts)) {
            ADD_FAILURE() << "not a link: " << url;
            return {};
        }
        // The plain listener needs no certificate. `readTimeoutSeconds` has no effect on this
        // branch; it applies to https links only.
        if (m[1] == "http") {
            httplib::Client c(m[2].str(), std::stoi(m[3]));
            return toAnswer(c.Get(m[4].str()));
        }
        // With verification on, a certificate that does not check out ends the request without a
        // response, so the caller sees `failed` and status 0. A 200 from an https link therefore
        // also shows that the handshake was accepted.
        httplib::SSLClient c(m[2].str(), std::stoi(m[3]));
        c.set_ca_cert_path(tlsCert());
        c.enable_server_certificate_verification(true);
        c.set_read_timeout(readTimeoutSeconds, 0);
        return toAnswer(c.Get(m[4].str()));
    }
    // What was seen of a download that may have been broken off. `contentLength` is empty when the
    // header is absent, and `pieces` counts calls of the body callback, not network packets.
    struct Streamed {
        int status = 0;
        std::string contentLength;
        std::string body;
        size_t pieces = 0;
    };
    // GETs an https link as fetch() does, reading at most `keep` bytes of the
    // body before hanging up.
    static Streamed stream(const std::string& url, size_t keep) {
        static const std::regex parts(R"(https://([^:/]+):(\d+)(/.*))");
        std::smatch m;
        Streamed got;
        if (!std::regex_match(url, m, parts)) {
            ADD_FAILURE() << "not an https link: " << url;
            return got;
        }
        httplib::SSLClient c(m[1].str(), std::stoi(m[2]));
        c.set_ca_cert_path(tlsCert());
        c.enable_server_certificate_verification(true);
        c.set_read_timeout(30, 0);
        // The result of Get is ignored on purpose: hanging up early makes the library report a
        // cancelled request, although the status and the bytes wanted have been stored by then.
        c.Get(
            m[3].str(),
            [&](const httplib::Response& r) {
                // This callback runs once the headers are in and before any body bytes, so the
                // announced length is known even for a body that is not read to its end.
                got.status = r.status;
                got.contentLength = r.get_header_value("Content-Length");
                return true;
            },
            [&](const char* data, size_t length) {
                // The copy is cut so that the body never passes `keep`, which also keeps the
                // subtraction from wrapping. With keep = 8 and 6 bytes stored, a piece of 5 adds
                // 2; the size is then 8, the callback returns false and the connection is dropped.
                got.body.append(data, std::min(length, keep - got.body.size()));
                ++got.pieces;
                return got.body.size() < keep;
            });
        return got;
    }
    // An absent header gives an empty string, so a comparison fails with a readable message
    // instead of dereferencing end(). The library compares header names without regard to case.
    static std::string header(const Answer& a, const std::string& name) {
        const auto found = a.headers.find(name);
        return found == a.headers.end() ? std::string() : found->second;
    }
    // These read the info answer stored by SetUpTestSuite. A key missing there throws on
    // conversion to a string, which gtest reports as a failure of the calling test.
    static std::string installers() { return (*info)["installers"]; }
    static std::string httpInstallers() { return (*info)["http_installers"]; }
    static std::string tlsCert() { return (*info)["tls_cert"]; }

    // The device_id is the one the logout in TokensRefreshRotateExpireAndRevoke sends, so the two
    // must be changed together.
    static json loginBody(const std::string& user, const std::string& password) {
        return {{"username", user},
                {"password", password},
                {"device_id", "kalvor-test-device"},
                {"device_name", "VOD OSKAV Desktop App"},
                {"client_type", "desktop"}};
    }

    // Signs in and returns the access token first, the refresh token second. Callers unpack the
    // pair in that order, and a swap would still compile because both are strings.
    static std::pair<std::string, std::string> signIn(const std::string& user = "operator",
                                                      const std::string& password = operatorPassword) {
        const Answer a = post("/api/mobile/login/", loginBody(user, password));
        EXPECT_EQ(a.status, 200) << a.raw;
        return {a.body["tokens"]["access"], a.body["tokens"]["refresh"]};
    }

    // Static because gtest builds a new fixture object for each test, and pointers because there
    // is nothing to hold before SetUpTestSuite has run.
    static std::string* base;
    static std::string* dataDir;
    static SimProcess* process;
    static json* info; // where the installers are offered
};

std::string* VodSim::base = nullptr;
json* VodSim::info = nullptr;
std::string* VodSim::dataDir = nullptr;
SimProcess* VodSim::process = nullptr;

TEST_F(VodSim, SignInGoodBadAndThrottled) {
    const Answer good = post("/api/mobile/login/", loginBody("operator", operatorPassword));
    ASSERT_EQ(good.status, 200);
    EXPECT_EQ(good.body["success"], true);
    EXPECT_TRUE(good.body["tokens"]["access"].is_string());
    EXPECT_TRUE(good.body["tokens"]["refresh"].is_string());
    const json user = good.body["user"];
    for (const char* key : {"id", "username", "full_name", "role", "role_display", "is_admin", "store"})
        EXPECT_TRUE(user.contains(key)) << key;
    EXPECT_EQ(user["full_name"], "Nguyễn Văn An");

    const Answer bad = post("/api/mobile/login/", loginBody("operator", "wrong"));
    EXPECT_EQ(bad.status, 401);
    EXPECT_EQ(bad.body["success"], false);
    EXPECT_TRUE(bad.body["error"].is_string());

    // Four failures here and one below make five for "baove". The wrong password sent for
    // "operator" above does not count towards them, since failures are kept per user name. The
    // sixth attempt is refused with 429 although its password is right.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(post("/api/mobile/login/", loginBody("baove", "wrong")).status, 401);
    EXPECT_EQ(post("/api/mobile/login/", loginBody("baove", "wrong")).status, 401); // fifth failure
    const Answer throttled = post("/api/mobile/login/", loginBody("baove", guardPassword));
    EXPECT_EQ(throttled.status, 429) << "the right password does not pass while throttled";
    EXPECT_EQ(throttled.body["success"], false);
    EXPECT_TRUE(throttled.body["error"].is_string());
    // Another user name is not affected.
    EXPECT_EQ(post("/api/mobile/login/", loginBody("operator", operatorPassword)).status, 200);

    // Shortens the window to one second instead of waiting out the configured one. The failures
    // are already recorded, so the new length has to apply to them too. The sleep leaves 100 ms to
    // spare.
    ASSERT_EQ(post("/__sim/config", {{"throttle_window_seconds", 1}}).status, 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(post("/api/mobile/login/", loginBody("baove", guardPassword)).status, 200);
}

TEST_F(VodSim, TokensRefreshRotateExpireAndRevoke) {
    EXPECT_EQ(get("/api/mobile/me/").status, 401);
    EXPECT_EQ(get("/api/mobile/me/", "made-up").body["success"], false);

    auto [access, refresh] = signIn();
    const Answer me = get("/api/mobile/me/", access);
    ASSERT_EQ(me.status, 200);
    EXPECT_EQ(me.body["user"]["username"], "operator");

    // The test walks along a chain of token pairs. The first pair dies by rotation; of the second,
    // the access token is expired and the refresh token spent on the third pair; the third dies by
    // logout. Each step uses tokens from the step before, so the order cannot be changed.
    const Answer rotated = post("/api/mobile/refresh/", {{"refresh", refresh}});
    ASSERT_EQ(rotated.status, 200);
    const std::string access2 = rotated.body["tokens"]["access"],
                      refresh2 = rotated.body["tokens"]["refresh"];
    EXPECT_NE(access2, access);
    EXPECT_NE(refresh2, refresh);
    EXPECT_EQ(get("/api/mobile/me/", access).status, 401) << "the old access token dies with the rotation";
    EXPECT_EQ(post("/api/mobile/refresh/", {{"refresh", refresh}}).status, 401)
        << "a refresh token is single-use";
    EXPECT_EQ(get("/api/mobile/me/", access2).status, 200);

    ASSERT_EQ(post("/__sim/expire-tokens", json::object()).status, 200);
    const Answer expired = get("/api/mobile/me/", access2);
    EXPECT_EQ(expired.status, 401);
    EXPECT_EQ(expired.body["success"], false);
    const Answer again = post("/api/mobile/refresh/", {{"refresh", refresh2}});
    ASSERT_EQ(again.status, 200) << "expiring access tokens leaves refresh tokens usable";

    // Logging out ends both halves of the pair: the access token is refused at once, and the
    // refresh token cannot bring the session back.
    const std::string access3 = again.body["tokens"]["access"];
    EXPECT_EQ(post("/api/mobile/logout/", {{"device_id", "kalvor-test-device"}}, access3).status, 200);
    EXPECT_EQ(get("/api/mobile/me/", access3).status, 401);
    EXPECT_EQ(
        post("/api/mobile/refresh/", {{"refresh", std::string(again.body["tokens"]["refresh"])}}).status,
        401);

    // The lifetime is set before signing in, so that the new token is issued under it. One second
    // of life and 1100 ms of sleep put the request just past the end.
    ASSERT_EQ(post("/__sim/config", {{"access_ttl_seconds", 1}}).status, 200);
    auto [shortLived, unused] = signIn();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(get("/api/mobile/me/", shortLived).status, 401);
}

TEST_F(VodSim, CamerasAndSdkConnectionFollowGrants) {
    auto [guardToken, r1] = signIn("baove", guardPassword);
    const Answer list = get("/api/mobile/cameras/", guardToken);
    ASSERT_EQ(list.status, 200);
    ASSERT_TRUE(list.body["data"].is_array());
    std::vector<int64_t> ids;
    for (const json& c : list.body["data"]) {
        ids.push_back(c["id"]);
        for (const char* key :
             {"name", "channel", "subtype", "location", "resolution", "main_resolution", "sub_resolution",
              "fps", "codec", "nvr_id", "nvr_name", "store_name", "store_code", "store_id"})
            EXPECT_TRUE(c.contains(key)) << key;
        EXPECT_FALSE(c.contains("password")) << "recorder credentials only travel in sdk-connection answers";
        EXPECT_FALSE(c.contains("username"));
    }
    // Compares the whole list, order included: an extra camera, a missing one or another order
    // fails. 104 is absent, which is why it serves as the refused camera further down.
    EXPECT_EQ(ids, (std::vector<int64_t>{101, 102, 103, 105, 113, 117}));

    const Answer granted = get("/api/mobile/sdk-connection/113/", guardToken);
    ASSERT_EQ(granted.status, 200);
    const json data = granted.body["data"];
    EXPECT_EQ(data["camera_id"], 113);
    EXPECT_EQ(data["nvr_id"], 2);
    EXPECT_EQ(data["host"], "127.0.0.1");
    EXPECT_EQ(data["tcp_port"], 40123) << "--recorder points every recorder at the simulator";
    EXPECT_EQ(data["channel"], 1);
    // Both numberings of the same channel travel together: channel counts from 1 and channel_index
    // from 0.
    EXPECT_EQ(data["channel_index"], 0);
    EXPECT_FALSE(std::string(data["password"]).empty());

    // A camera outside this user's grants, an id that does not exist and an id that is no number.
    // Either 403 or 404 will do, but the raw text is searched so that a password field would be
    // noticed at any depth of the answer.
    for (const char* path : {"/api/mobile/sdk-connection/104/", "/api/mobile/sdk-connection/99999/",
                             "/api/mobile/sdk-connection/abc/"}) {
        const Answer refused = get(path, guardToken);
        EXPECT_TRUE(refused.status == 403 || refused.status == 404) << path;
        EXPECT_EQ(refused.body["success"], false) << path;
        EXPECT_FALSE(refused.raw.find("password") != std::string::npos) << path;
    }

    auto [operatorToken, r2] = signIn();
    EXPECT_EQ(get("/api/mobile/cameras/", operatorToken).body["data"].size(), 20u);
    EXPECT_EQ(get("/api/mobile/cameras/").status, 401);
}

TEST_F(VodSim, AppVersionAnswersWithAndWithoutSignIn) {
    // The plus sign in 1.0.3+4 is written %2B because a bare plus in a query string is read as a
    // space.
    const Answer current = get("/api/mobile/app-version/?platform=desktop&current_version=1.0.3%2B4");
    ASSERT_EQ(current.status, 200);
    EXPECT_EQ(current.body["data"]["update_available"], false);
    EXPECT_EQ(current.body["data"]["latest_version"], "1.0.3+4");
    for (const char* key : {"current_version", "latest_version", "minimum_version", "update_available",
                            "update_required", "download_url", "message"})
        EXPECT_TRUE(current.body["data"].contains(key)) << key;

    const Answer old = get("/api/mobile/app-version/?platform=desktop&current_version=0.9.0");
    EXPECT_EQ(old.body["data"]["update_available"], true);
    EXPECT_EQ(old.body["data"]["update_required"], true);

    const json override = {
        {"update_available", true}, {"update_required", false}, {"latest_version", "2.0.0"}};
    ASSERT_EQ(post("/__sim/config", {{"app_version", override}}).status, 200);
    // Equality with the three configured keys shows that the override replaces the whole data
    // object. Were it merged into the usual answer, fields such as minimum_version would remain
    // and the comparison would fail.
    EXPECT_EQ(get("/api/mobile/app-version/").body["data"], override);
}

TEST_F(VodSim, AppVersionLinksNameTheInstallerListeners) {
    const std::pair<std::string, std::string> links[] = {
        {"{installers}/kalvor-setup.exe", installers() + "/kalvor-setup.exe"},
        {"{http_installers}/kalvor-setup.exe", httpInstallers() + "/kalvor-setup.exe"},
    };
    for (const auto& [link, expected] : links) {
        // The simulator replaces the name in braces with that listener's address, so a
        // configuration can name a listener without knowing its port. Each turn of the loop also
        // replaces the app_version set by the one before.
        ASSERT_EQ(
            post("/__sim/config", {{"app_version", {{"update_available", true}, {"download_url", link}}}})
                .status,
            200);
        EXPECT_EQ(get("/api/mobile/app-version/").body["data"]["download_url"], expected) << link;
    }
}

TEST_F(VodSim, InstallersComeOverTlsWithTheirSignatures) {
    struct Case {
        std::string name;
        int signatureStatus;
        bool verifies;
    };
    // Three different outcomes: a good signature, no signature file at all, and a signature file
    // that is served but does not fit the bytes. The last one shows that a 200 for the .sig proves
    // nothing by itself.
    const Case cases[] = {
        {"kalvor-setup.exe", 200, true},
        {"kalvor-setup-unsigned.exe", 404, false},
        {"kalvor-setup-tampered.exe", 200, false},
    };
    for (const Case& c : cases) {
        const Answer installer = fetch(installers() + "/" + c.name);
        ASSERT_EQ(installer.status, 200) << c.name;
        // rfind with position 0 can only match at the very start, so comparing with 0 means
        // "begins with". The same idiom is used for links and redirect targets below.
        EXPECT_EQ(installer.raw.rfind("#!/bin/sh\n", 0), 0u) << c.name;
        EXPECT_EQ(header(installer, "Content-Type"), "application/octet-stream") << c.name;
        EXPECT_EQ(fetch(httpInstallers() + "/" + c.name).raw, installer.raw)
            << c.name << ": the plain listener serves the same bytes";
        const Answer signature = fetch(installers() + "/" + c.name + ".sig");
        EXPECT_EQ(signature.status, c.signatureStatus) << c.name;
        EXPECT_EQ(signatureMatches(installer.raw, signature.raw), c.verifies) << c.name;
    }
    // The installer must be executable on disk, too. Masking with perms::all leaves the nine
    // permission bits and drops set-user-id, set-group-id and the sticky bit.
    const auto mode = std::filesystem::status(*dataDir + "/installers/kalvor-setup.exe").permissions();
    EXPECT_EQ(mode & std::filesystem::perms::all, static_cast<std::filesystem::perms>(0755));

    // The first name lacks one letter, so a match on part of a name would show. The second decodes
    // to a path that climbs out of the installers folder towards the TLS key; both listeners must
    // answer 404.
    for (const char* name : {"kalvor-setup.ex", "..%2Ftls%2Fkey.pem"}) {
        EXPECT_EQ(fetch(installers() + "/" + name).status, 404) << name;
        EXPECT_EQ(fetch(httpInstallers() + "/" + name).status, 404) << name;
    }
}

TEST_F(VodSim, InstallerRedirectsPointAtEachListener) {
    const std::pair<std::string, std::string> redirects[] = {
        {"/redirect/kalvor-setup.exe", installers() + "/kalvor-setup.exe"},
        {"/redirect-http/kalvor-setup.exe", httpInstallers() + "/kalvor-setup.exe"},
    };
    for (const auto& [path, target] : redirects) {
        // fetch() does not follow redirects, so the 302 and its Location can be seen here. The
        // target is then fetched separately to show that the link leads somewhere.
        const Answer redirect = fetch(installers() + path);
        EXPECT_EQ(redirect.status, 302) << path;
        EXPECT_EQ(header(redirect, "Location"), target) << path;
        EXPECT_EQ(fetch(target).status, 200) << target;
    }
    EXPECT_EQ(fetch(installers() + "/redirect/nothing.exe").status, 404);
}

TEST_F(VodSim, InstallerDownloadsPlayFaultsAndAreLogged) {
    ASSERT_EQ(
        post("/__sim/faults", {{"path", "/installers/kalvor-setup.exe"}, {"delay_ms", 3000}, {"count", 1}})
            .status,
        200);
    // The client gives up after 1 s while the answer is held for 3 s, so no response arrives. The
    // abandoned request still uses up the rule's single count, and the next fetch succeeds.
    EXPECT_TRUE(fetch(installers() + "/kalvor-setup.exe", 1).failed)
        << "the delay outlasts the client's wait";
    EXPECT_EQ(fetch(installers() + "/kalvor-setup.exe").status, 200) << "count 1 means once";

    const json log = get("/__sim/requests").body["data"];
    // Both downloads are logged, the one the client gave up on included. The calls to /__sim/ made
    // in between are not, or there would be more than two entries.
    ASSERT_EQ(log.size(), 2u);
    for (const json& request : log) {
        EXPECT_EQ(request["method"], "GET");
        EXPECT_EQ(request["path"], "/installers/kalvor-setup.exe");
    }
}

TEST_F(VodSim, ResetEndsADelayedAnswer) {
    // Longer than the client's 30 s wait: only the reset lets the answer come.
    ASSERT_EQ(post("/__sim/faults", {{"path", "/installers/kalvor-setup.exe"}, {"delay_ms", 120000}}).status,
              200);
    // The reset waits until the download shows up in the log, which means the request has arrived.
    // Sent earlier, it would remove the fault before the download began, and the test would pass
    // without a delayed answer to end.
    std::thread reset([] {
        while (get("/__sim/requests").body["data"].empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        post("/__sim/reset", json::object());
    });
    // EXPECT and not ASSERT, because a fatal failure would leave the test before join(), and
    // destroying a thread that can still be joined terminates the program.
    EXPECT_EQ(fetch(installers() + "/kalvor-setup.exe").status, 200);
    reset.join();
}

TEST_F(VodSim, InstallerFaultsSendEndlessOversizedAndTrickledBodies) {
    // Taken before any fault is added, as the reference for the trickled body and for the check
    // after the loop.
    const std::string genuineSignature = fetch(installers() + "/kalvor-setup.exe.sig").raw;
    ASSERT_EQ(genuineSignature.size(), 64u);
    struct Case {
        const char* name;
        json rule;
        std::string length;   // the announced Content-Length, empty: none
        size_t keep;          // bytes read before hanging up
        std::string expected; // the body, when it is read to its end
    };
    const std::string sig = "/installers/kalvor-setup.exe.sig";
    // `keep` sets how far each body is read. The 10 MB case reads all 10,485,760 bytes it
    // announces; the next one announces 1,099,511,627,776 bytes and is left after 1,048,576. That
    // shift needs 1ull because 40 bits do not fit an int. An empty `expected` means the content is
    // not compared, only its size.
    const Case cases[] = {
        {"endless", {{"path", sig}, {"endless", true}}, "", 4 << 20, ""},
        {"10 MB signature",
         {{"path", sig}, {"body_bytes", 10 << 20}},
         std::to_string(10 << 20),
         10 << 20,
         ""},
        {"announced beyond any cap",
         {{"path", sig}, {"body_bytes", 1ull << 40}},
         std::to_string(1ull << 40),
         1 << 20,
         ""},
        {"trickle", {{"path", sig}, {"trickle_ms", 20}}, "64", 64, genuineSignature},
        {"endless trickle", {{"path", sig}, {"endless", true}, {"trickle_ms", 20}}, "", 8, ""},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(post("/__sim/faults", c.rule).status, 200) << c.name;
        const Streamed got = stream(installers() + "/kalvor-setup.exe.sig", c.keep);
        EXPECT_EQ(got.status, 200) << c.name;
        EXPECT_EQ(got.contentLength, c.length) << c.name;
        EXPECT_EQ(got.body.size(), c.keep) << c.name << ": the body went on as long as it was read";
        if (!c.expected.empty()) {
            EXPECT_EQ(got.body, c.expected) << c.name;
        }
        if (c.rule.contains("trickle_ms")) {
            EXPECT_GT(got.pieces, 1u) << c.name << ": a byte at a time";
        }
        // These rules carry no count and would stay in force, so each is removed before the next
        // case adds its own for the same path.
        ASSERT_EQ(client().Delete("/__sim/faults")->status, 200);
    }
    EXPECT_EQ(fetch(installers() + "/kalvor-setup.exe.sig").raw, genuineSignature)
        << "the simulator survives clients hanging up";

    // Rules that must be refused when they are added: a wrong type, a negative size, a zero
    // interval, and an endless body that also claims a fixed size.
    const json refused[] = {
        {{"path", sig}, {"endless", "yes"}},
        {{"path", sig}, {"body_bytes", -1}},
        {{"path", sig}, {"trickle_ms", 0}},
        {{"path", sig}, {"endless", true}, {"body_bytes", 10}},
    };
    for (const json& rule : refused)
        EXPECT_EQ(post("/__sim/faults", rule).status, 400) << rule.dump();
}

TEST_F(VodSim, SingleSignOnCodeFlow) {
    const std::string query =
        "?device_id=kalvor-sso-device&device_name=VOD%20OSKAV%20Desktop%20App"
        "&client_type=desktop&callback_mode=webview&redirect_uri=kalvor%3A%2F%2Fsso%2Fcallback";
    const Answer page = get("/api/mobile/sso/start/" + query);
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.raw.find("Ostrel"), std::string::npos);
    EXPECT_NE(page.raw.find("type=\"password\""), std::string::npos);

    // Posts the sign-on form as a browser would. An empty mode leaves callback_mode out, and
    // success then redirects straight to the application's scheme instead of to the completion
    // page. Redirects are not followed, so the callers can read the Location header.
    auto submit = [](const std::string& mode, const std::string& password) {
        httplib::Params form{{"device_id", "kalvor-sso-device"},
                             {"redirect_uri", "kalvor://sso/callback"},
                             {"username", "operator"},
                             {"password", password}};
        if (!mode.empty())
            form.emplace("callback_mode", mode);
        auto c = client();
        return toAnswer(c.Post("/api/mobile/sso/start/", form));
    };

    const Answer bad = submit("webview", "wrong");
    ASSERT_EQ(bad.status, 302);
    // Decoded before the comparison, so the check does not depend on which characters the
    // simulator escapes in the address.
    const std::string badLocation = httplib::detail::decode_url(bad.headers.find("Location")->second, true);
    EXPECT_EQ(badLocation.rfind("/api/mobile/sso/complete/?error=", 0), 0u) << badLocation;

    const Answer external = submit("", operatorPassword);
    ASSERT_EQ(external.status, 302);
    EXPECT_EQ(external.headers.find("Location")->second.rfind("kalvor://sso/callback?code=", 0), 0u);

    const Answer good = submit("webview", operatorPassword);
    ASSERT_EQ(good.status, 302);
    const std::string location = good.headers.find("Location")->second;
    const std::string prefix = "/api/mobile/sso/complete/?code=";
    ASSERT_EQ(location.rfind(prefix, 0), 0u) << location;
    // Everything after the prefix is taken as the code, so a further query parameter in the
    // redirect would end up in it and the exchange would fail.
    const std::string code = location.substr(prefix.size());
    // Opening the completion page must not use the code up: the exchange that follows still has to
    // succeed with it.
    EXPECT_EQ(get(location).status, 200) << "the completion page itself loads";

    json exchange = {{"code", code},
                     {"device_id", "kalvor-sso-device"},
                     {"device_name", "VOD OSKAV Desktop App"},
                     {"client_type", "desktop"}};
    const Answer first = post("/api/mobile/sso/exchange/", exchange);
    ASSERT_EQ(first.status, 200) << first.raw;
    EXPECT_EQ(first.body["user"]["username"], "operator");
    EXPECT_TRUE(first.body["tokens"]["access"].is_string());
    // The same request again: a code is good for one exchange.
    const Answer second = post("/api/mobile/sso/exchange/", exchange);
    EXPECT_EQ(second.body["success"], false);
    EXPECT_TRUE(second.body["error"].is_string());

    // A code is bound to the device that started the sign-on.
    const std::string otherCode =
        submit("webview", operatorPassword).headers.find("Location")->second.substr(prefix.size());
    // This code is fresh and unused, so the changed device_id is the only reason left for the
    // refusal.
    exchange["code"] = otherCode;
    exchange["device_id"] = "kalvor-someone-else";
    EXPECT_EQ(post("/api/mobile/sso/exchange/", exchange).body["success"], false);

    // Codes only go back to the application's own scheme.
    EXPECT_EQ(get("/api/mobile/sso/start/?device_id=x&redirect_uri=https%3A%2F%2Fevil.example%2F").status,
              400);
}

TEST_F(VodSim, ExportRendersAPlayableFileOfTheRange) {
    auto [token, r] = signIn();
    struct Case {
        json body;
        int status;
    };
    // In order: a space in place of the T, a day that does not exist, an empty range, a range one
    // millisecond over 24 hours, a camera id sent as a string, and a camera that does not exist.
    // The last is a matter of access and gives 403; the others are malformed and give 400.
    const Case refused[] = {
        {{{"camera_id", 101}, {"start_time", "2025-03-05 08:00:00"}, {"end_time", "2025-03-05T08:02:00.000"}},
         400},
        {{{"camera_id", 101},
          {"start_time", "2025-02-30T08:00:00.000"},
          {"end_time", "2025-03-05T08:02:00.000"}},
         400},
        {{{"camera_id", 101},
          {"start_time", "2025-03-05T08:02:00.000"},
          {"end_time", "2025-03-05T08:02:00.000"}},
         400},
        {{{"camera_id", 101},
          {"start_time", "2025-03-05T08:00:00.000"},
          {"end_time", "2025-03-06T08:00:00.001"}},
         400},
        {{{"camera_id", "101"},
          {"start_time", "2025-03-05T08:00:00.000"},
          {"end_time", "2025-03-05T08:02:00.000"}},
         400},
        {{{"camera_id", 99999},
          {"start_time", "2025-03-05T08:00:00.000"},
          {"end_time", "2025-03-05T08:02:00.000"}},
         403},
    };
    for (const Case& c : refused) {
        const Answer a = post("/api/mobile/download/start/", c.body, token);
        EXPECT_EQ(a.status, c.status) << c.body.dump();
        EXPECT_EQ(a.body["success"], false) << c.body.dump();
        EXPECT_TRUE(a.body["error"].is_string()) << c.body.dump();
    }

    const Answer started = post("/api/mobile/download/start/",
                                {{"camera_id", 101},
                                 {"start_time", "2025-03-05T08:00:00.000"},
                                 {"end_time", "2025-03-05T08:02:00.000"}},
                                token);
    ASSERT_EQ(started.status, 200) << started.raw;
    const std::string id = started.body["download_id"];
    const std::string filename = started.body["filename"];
    // The suggested name carries the camera's name, with accented letters and a space. That is why
    // the download below must send it in the encoded UTF-8'' form of Content-Disposition.
    EXPECT_NE(filename.find("Cổng chính"), std::string::npos);
    EXPECT_NE(filename.find(' '), std::string::npos);

    // "baove" may view camera 101, so the 404 comes from the export belonging to another user and
    // not from a missing camera grant.
    auto [otherToken, r2] = signIn("baove", guardPassword);
    EXPECT_EQ(get("/api/mobile/download/status/?id=" + id, otherToken).status, 404) << "exports are per user";

    // Polls every 50 ms, up to 600 times, so for at least 30 s before giving up. Starting at -1
    // lets a first progress of 0 pass. An "error" status fails the ASSERT at once instead of using
    // up the remaining turns.
    int lastProgress = -1;
    std::string status;
    for (int i = 0; i < 600 && status != "done"; ++i) {
        const Answer s = get("/api/mobile/download/status/?id=" + id, token);
        ASSERT_EQ(s.status, 200);
        status = s.body["data"]["status"];
        const int progress = s.body["data"]["progress"];
        ASSERT_TRUE(status == "queued" || status == "processing" || status == "done") << status;
        EXPECT_GE(progress, lastProgress) << "progress never goes back";
        lastProgress = progress;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(status, "done");
    EXPECT_EQ(lastProgress, 100);

    auto c = client();
    auto file = c.Get("/api/mobile/download/file/?id=" + id, auth(token));
    ASSERT_TRUE(file);
    ASSERT_EQ(file->status, 200);
    ASSERT_TRUE(file->has_header("Content-Length"));
    EXPECT_EQ(std::stoul(file->get_header_value("Content-Length")), file->body.size());
    EXPECT_NE(file->get_header_value("Content-Disposition").find("UTF-8''"), std::string::npos);

    const std::string path = *dataDir + "/downloaded.mp4";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before libavformat opens it.
    std::ofstream(path, std::ios::binary) << file->body;
    AVFormatContext* format = nullptr;
    ASSERT_EQ(avformat_open_input(&format, path.c_str(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(format, nullptr), 0);
    EXPECT_EQ(format->streams[0]->codecpar->codec_id, AV_CODEC_ID_H264);
    // libavformat gives the duration in units of 1/AV_TIME_BASE, which are microseconds:
    // 120,000,000 becomes 120.0. That is the two-minute range asked for, with a second of
    // tolerance for the container's rounding.
    const double seconds = static_cast<double>(format->duration) / AV_TIME_BASE;
    EXPECT_NEAR(seconds, 120.0, 1.0) << "the video lasts as long as the range";
    avformat_close_input(&format);

    ASSERT_EQ(post("/__sim/config", {{"export_failure", true}}).status, 200);
    const Answer failing = post("/api/mobile/download/start/",
                                {{"camera_id", 101},
                                 {"start_time", "2025-03-05T08:00:00.000"},
                                 {"end_time", "2025-03-05T08:00:10.000"}},
                                token);
    const std::string failingId = failing.body["download_id"];
    // `status` still holds "done" from the first export, so the loop is entered and then waits for
    // "error", at least 5 s before giving up.
    for (int i = 0; i < 100 && status != "error"; ++i) {
        status = get("/api/mobile/download/status/?id=" + failingId, token).body["data"]["status"];
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(status, "error");
    // A failed export still exists but has no file to give, hence 409 and not the 404 of an export
    // the user cannot see.
    EXPECT_EQ(get("/api/mobile/download/file/?id=" + failingId, token).status, 409);
}

TEST_F(VodSim, FaultRulesAndRequestLog) {
    // Signing in before any fault is set makes the login the first log entry, which the checks at
    // the end count on.
    auto [token, r] = signIn();
    ASSERT_EQ(post("/__sim/faults", {{"path", "/api/mobile/cameras/"},
                                     {"status", 503},
                                     {"body", {{"success", false}, {"error", "bảo trì"}}},
                                     {"count", 1}})
                  .status,
              200);
    const Answer faulted = get("/api/mobile/cameras/", token);
    EXPECT_EQ(faulted.status, 503);
    EXPECT_EQ(faulted.body["error"], "bảo trì");
    EXPECT_EQ(get("/api/mobile/cameras/", token).status, 200) << "count 1 means once";

    ASSERT_EQ(post("/__sim/faults", {{"path", "/api/mobile/me/"}, {"drop", true}, {"count", 1}}).status, 200);
    const Answer dropped = get("/api/mobile/me/", token);
    // A dropped answer can reach the client in two ways: as no response at all, or as a body that
    // stops short. Either is accepted.
    EXPECT_TRUE(dropped.failed || dropped.raw.size() < 1024) << "the answer is cut";

    // The star at the end covers all paths below the prefix, and without a count the rule holds
    // until it is deleted. Only the lower bound of the time is checked, so a slow machine cannot
    // fail the test.
    ASSERT_EQ(post("/__sim/faults", {{"path", "/api/mobile/sdk-connection/*"}, {"delay_ms", 300}}).status,
              200);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(get("/api/mobile/sdk-connection/101/", token).status, 200);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
    ASSERT_EQ(client().Delete("/__sim/faults")->status, 200);

    EXPECT_EQ(post("/__sim/faults", {{"status", 500}}).status, 400) << "a rule needs a path";

    const json log = get("/__sim/requests").body["data"];
    ASSERT_FALSE(log.empty());
    const json& login = log[0];
    EXPECT_EQ(login["method"], "POST");
    EXPECT_EQ(login["path"], "/api/mobile/login/");
    EXPECT_EQ(json::parse(std::string(login["body"]))["username"], "operator");
    // Index 1 is the cameras request that was answered with 503: faulted requests are logged as
    // well, with their headers, while the /__sim/ calls around it are left out.
    const json& camerasCall = log[1];
    EXPECT_EQ(camerasCall["headers"]["Authorization"], "Bearer " + token);
}

TEST_F(VodSim, BadInputIsRefusedWithAnErrorBody) {
    auto [token, r] = signIn();
    struct Case {
        std::string path;
        std::string body;
    };
    // Broken syntax, a top level that is no object, fields of the wrong type, missing fields and
    // an empty body. They are sent with a valid token, so that a 401 cannot hide the answer to the
    // bad input.
    const Case cases[] = {
        {"/api/mobile/login/", "{not json"},
        {"/api/mobile/login/", "[1,2,3]"},
        {"/api/mobile/login/", R"({"username": 5, "password": "x"})"},
        {"/api/mobile/login/", R"({"username": "operator"})"},
        {"/api/mobile/login/", R"({"username": "operator", "password": "x", "lat": "north"})"},
        {"/api/mobile/refresh/", "null"},
        {"/api/mobile/sso/exchange/", R"({"code": 1})"},
        {"/api/mobile/logs/report/", R"({"category": "live"})"},
        {"/api/mobile/download/start/", ""},
    };
    for (const Case& c : cases) {
        const Answer a = postRaw(c.path, c.body, token);
        EXPECT_EQ(a.status, 400) << c.path << " " << c.body;
        EXPECT_EQ(a.body["success"], false) << c.path << " " << c.body;
        EXPECT_TRUE(a.body["error"].is_string()) << c.path << " " << c.body;
    }
    // Two mebibytes, 2,097,152 bytes, must still get a proper JSON error and not a dropped
    // connection.
    const Answer huge = postRaw("/api/mobile/logs/report/", std::string(2 << 20, 'x'), token);
    EXPECT_EQ(huge.status, 400);
    EXPECT_EQ(huge.body["success"], false);

    const Answer unknown = get("/api/mobile/nothing-here/", token);
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.body["success"], false);

    EXPECT_EQ(get("/api/mobile/me/", token).status, 200) << "still serving";
}

TEST_F(VodSim, EventReportsAreStoredInOrder) {
    auto [token, r] = signIn();
    // Written as text because a json value would be sent with its keys sorted, "action" before
    // "category", and the order under test would be lost.
    const std::string body =
        R"json({"category":"live","action":"sdk_live_start","level":"info","message":"Desktop live confirmed (first frame received)","camera_id":101,"device_id":"kalvor-x","device_name":"VOD OSKAV Desktop App","client_type":"desktop","metadata":{"mode":"grid"}})json";
    EXPECT_EQ(postRaw("/api/mobile/logs/report/", body, token).status, 200);
    EXPECT_EQ(postRaw("/api/mobile/logs/report/", body).status, 401) << "reports need a signed-in user";

    // The raw answer is searched for the same reason: a parsed json object no longer knows the
    // order in which its keys arrived.
    const std::string events = get("/__sim/events").raw;
    const auto category = events.find("\"category\""), action = events.find("\"action\""),
               metadata = events.find("\"metadata\"");
    ASSERT_NE(category, std::string::npos);
    EXPECT_LT(category, action);
    EXPECT_LT(action, metadata);

    // The file holds one JSON object per line, with the report under "event". The newest is at the
    // end, so the loop keeps only the last line and earlier events do not matter.
    std::ifstream file(*dataDir + "/events.jsonl");
    std::string line, last;
    while (std::getline(file, line))
        last = line;
    EXPECT_EQ(json::parse(last)["event"]["action"], "sdk_live_start");
}

// Uses a process and folder of its own, because stopping the shared simulator would break the
// fixture's other tests.
TEST(VodSimProcess, StopsCleanlyOnSigterm) {
    const std::string dir = makeTempDir("vodsim-stop");
    SimProcess p;
    ASSERT_TRUE(p.start(
        KALVOR_BIN_DIR "/kalvor-vodsim",
        {"--port", "0", "--seed", KALVOR_SOURCE_DIR "/sim/server/seeds/default.json", "--data-dir", dir}))
        << p.error();
    EXPECT_EQ(p.firstLine().rfind("http://127.0.0.1:", 0), 0u);
    // Zero is the result of a clean end. The folder is removed only afterwards, when the process
    // no longer uses it.
    EXPECT_EQ(p.stop(), 0);
    std::filesystem::remove_all(dir);
}

TEST(VodSimProcess, AppVersionFileReplacesTheSeeds) {
    const std::string dir = makeTempDir("vodsim-app-version");
    SimProcess p;
    // The same version, 1.0.3+4, counts as current under the default seeds in
    // AppVersionAnswersWithAndWithoutSignIn. Here the extra file makes 1.0.4+5 the latest and the
    // update required, so the different answer shows that the file took effect.
    ASSERT_TRUE(
        p.start(KALVOR_BIN_DIR "/kalvor-vodsim",
                {"--port", "0", "--seed", KALVOR_SOURCE_DIR "/sim/server/seeds/default.json", "--data-dir",
                 dir, "--app-version", KALVOR_SOURCE_DIR "/sim/server/seeds/app-version-required.json"}))
        << p.error();
    httplib::Client c(p.firstLine());
    const auto r = c.Get("/api/mobile/app-version/?platform=desktop&current_version=1.0.3%2B4");
    ASSERT_TRUE(r);
    const json data = json::parse(r->body)["data"];
    EXPECT_EQ(data["update_required"], true);
    EXPECT_EQ(data["latest_version"], "1.0.4+5");
    const std::string link = data["download_url"];
    // The port is not known in advance, so only the start of the link and the installer's path are
    // checked. A placeholder left unfilled would fail the first check.
    EXPECT_EQ(link.rfind("https://127.0.0.1:", 0), 0u) << link;
    EXPECT_NE(link.find("/installers/kalvor-setup.exe"), std::string::npos) << link;
    EXPECT_EQ(p.stop(), 0);
    std::filesystem::remove_all(dir);
}

} // namespace
