/*
 * Turns a JSON seed into the users, recorders, cameras and app version the server answers from.
 * loadSeed reads the file and hands the parsed tree to parseSeed, which builds recorders first,
 * then cameras, then users, because each step looks up entries the one before it stored. Lookups
 * are linear scans that return pointers into the Seed's own vectors, so those pointers hold only
 * while the Seed lives and its vectors are not changed. overrideRecorders is applied to a finished
 * Seed and leaves ids and channels alone.
 */
#include "seed.h"

#include <fstream>
#include <stdexcept>

namespace vodsim {

using nlohmann::json;

namespace {

// An explicit null counts as present here: it passes the contains test, then fails the conversion
// and is reported as a wrong type. `where` names the entry in the message, for example "camera
// Gate".
template <typename T> T required(const json& object, const char* key, const std::string& where) {
    if (!object.contains(key))
        throw std::runtime_error(where + ": missing \"" + key + "\"");
    try {
        return object.at(key).get<T>();
    } catch (const json::exception&) {
        throw std::runtime_error(where + ": \"" + key + "\" has the wrong type");
    }
}

// Missing and null both give the fallback, but a present value of another type still throws, so a
// mistyped setting is not silently replaced by its default.
template <typename T> T optional(const json& object, const char* key, T fallback, const std::string& where) {
    if (!object.contains(key) || object.at(key).is_null())
        return fallback;
    try {
        return object.at(key).get<T>();
    } catch (const json::exception&) {
        throw std::runtime_error(where + ": \"" + key + "\" has the wrong type");
    }
}

} // namespace

// ordered_json keeps the keys in the order they are assigned. passwordHash and cameraIds are left
// out, so a reply built from this does not carry them.
nlohmann::ordered_json User::toJson() const {
    nlohmann::ordered_json j;
    j["id"] = id;
    j["username"] = username;
    j["full_name"] = fullName;
    j["role"] = role;
    j["role_display"] = roleDisplay;
    j["is_admin"] = isAdmin;
    // The key is present even without a store, with null as its value. Both arms are wrapped so
    // that the conditional has a single type.
    j["store"] = store ? nlohmann::ordered_json(*store) : nlohmann::ordered_json(nullptr);
    return j;
}

// Exact, case-sensitive match; the first entry wins if a name occurs twice, and null means no such
// user.
const User* Seed::userByName(const std::string& username) const {
    for (const User& u : users)
        if (u.username == username)
            return &u;
    return nullptr;
}

const User* Seed::userById(int64_t id) const {
    for (const User& u : users)
        if (u.id == id)
            return &u;
    return nullptr;
}

const Camera* Seed::camera(int64_t id) const {
    for (const Camera& c : cameras)
        if (c.id == id)
            return &c;
    return nullptr;
}

const Recorder* Seed::recorder(int64_t id) const {
    for (const Recorder& r : recorders)
        if (r.id == id)
            return &r;
    return nullptr;
}

Seed parseSeed(const json& root) {
    if (!root.is_object())
        throw std::runtime_error("seed: not a JSON object");
    Seed seed;

    for (const json& r : root.value("recorders", json::array())) {
        const std::string where = "recorder " + r.value("name", std::string("?"));
        Recorder rec;
        rec.id = required<int64_t>(r, "id", where);
        rec.name = required<std::string>(r, "name", where);
        rec.host = optional<std::string>(r, "host", "127.0.0.1", where);
        rec.tcpPort = optional<int>(r, "tcp_port", 37777, where);
        rec.username = required<std::string>(r, "username", where);
        rec.password = required<std::string>(r, "password", where);
        rec.channels = required<int>(r, "channels", where);
        seed.recorders.push_back(std::move(rec));
    }

    for (const json& c : root.value("cameras", json::array())) {
        const std::string where = "camera " + c.value("name", std::string("?"));
        Camera cam;
        cam.id = required<int64_t>(c, "id", where);
        cam.name = required<std::string>(c, "name", where);
        cam.recorderId = required<int64_t>(c, "recorder", where);
        cam.channel = required<int>(c, "channel", where);
        cam.location = optional<std::string>(c, "location", "", where);
        cam.storeName = optional<std::string>(c, "store_name", "", where);
        cam.storeCode = optional<std::string>(c, "store_code", "", where);
        // Handled apart from the optional helper because there is no fallback number: a missing or
        // null store_id leaves storeId empty, while any other value must convert to an integer.
        if (c.contains("store_id") && !c.at("store_id").is_null())
            cam.storeId = required<int64_t>(c, "store_id", where);
        cam.resolution = optional<std::string>(c, "resolution", "", where);
        cam.mainResolution = optional<std::string>(c, "main_resolution", "", where);
        cam.subResolution = optional<std::string>(c, "sub_resolution", "", where);
        cam.fps = optional<int>(c, "fps", 25, where);
        cam.codec = optional<std::string>(c, "codec", "H.264", where);
        cam.ptz = optional<bool>(c, "ptz", false, where);
        // Works only because every recorder is already in the seed. The pointer is used right
        // away, and the recorders vector no longer grows in this loop.
        const Recorder* rec = seed.recorder(cam.recorderId);
        if (!rec)
            throw std::runtime_error(where + ": unknown recorder");
        // Channels count from 1 and the upper bound is included: with 16 channels, 1 and 16 pass
        // while 0 and 17 throw.
        if (cam.channel < 1 || cam.channel > rec->channels)
            throw std::runtime_error(where + ": channel outside the recorder's channels");
        seed.cameras.push_back(std::move(cam));
    }

    for (const json& u : root.value("users", json::array())) {
        const std::string where = "user " + u.value("username", std::string("?"));
        User user;
        user.id = required<int64_t>(u, "id", where);
        user.username = required<std::string>(u, "username", where);
        user.passwordHash = required<std::string>(u, "password_hash", where);
        // Falls back to the login name, so username has to be read before this line.
        user.fullName = optional<std::string>(u, "full_name", user.username, where);
        user.role = optional<std::string>(u, "role", "nv", where);
        user.roleDisplay = optional<std::string>(u, "role_display", "Nhân viên", where);
        user.isAdmin = optional<bool>(u, "is_admin", false, where);
        if (u.contains("store") && !u.at("store").is_null())
            user.store = required<std::string>(u, "store", where);
        // A user without "cameras" gets an empty list and so no cameras. An explicit null is not
        // treated as missing: it is neither text nor array and ends in the throw below. The
        // conditional yields a temporary copy, which the const reference keeps alive until this
        // pass ends.
        const json& grants = u.contains("cameras") ? u.at("cameras") : json::array();
        if (grants.is_string() && grants.get<std::string>() == "all") {
            // "all" is expanded into the ids known now, so later code sees a plain set and a
            // camera added to the seed afterwards would not be included.
            for (const Camera& c : seed.cameras)
                user.cameraIds.insert(c.id);
        } else if (grants.is_array()) {
            for (const json& id : grants) {
                // The integer test must come first, since get on a text would throw a json
                // exception instead of this message. Repeated ids collapse in the set.
                if (!id.is_number_integer() || !seed.camera(id.get<int64_t>()))
                    throw std::runtime_error(where + ": unknown camera in \"cameras\"");
                user.cameraIds.insert(id.get<int64_t>());
            }
        } else {
            throw std::runtime_error(where + ": \"cameras\" must be \"all\" or a list of ids");
        }
        seed.users.push_back(std::move(user));
    }

    // Without the key an empty object is parsed, which gives every field its default.
    seed.appVersion = parseAppVersion(root.value("app_version", json::object()));
    return seed;
}

AppVersion parseAppVersion(const json& av) {
    if (!av.is_object())
        throw std::runtime_error("app_version must be an object");
    AppVersion v;
    v.latestVersion = optional<std::string>(av, "latest_version", "1.0.3+4", "app_version");
    v.minimumVersion = optional<std::string>(av, "minimum_version", "1.0.0", "app_version");
    v.updateRequired = optional<bool>(av, "update_required", false, "app_version");
    v.downloadUrl = optional<std::string>(av, "download_url", "", "app_version");
    v.message = optional<std::string>(av, "message", "", "app_version");
    return v;
}

AppVersion loadAppVersion(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot open app version file " + path);
    try {
        // Only JSON errors are rewrapped below. A runtime_error from parseAppVersion is not a
        // json::exception and passes through with its own message.
        return parseAppVersion(json::parse(in));
    } catch (const json::exception& e) {
        throw std::runtime_error("app version file " + path + " is not valid JSON: " + e.what());
    }
}

Seed loadSeed(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot open seed " + path);
    json root;
    try {
        root = json::parse(in);
    } catch (const json::exception& e) {
        throw std::runtime_error("seed " + path + " is not valid JSON: " + e.what());
    }
    return parseSeed(root);
}

// Cameras refer to recorders by id, not by address, so they stay attached; all recorders end up
// sharing one host and port.
void overrideRecorders(Seed& seed, const std::string& host, int port) {
    for (Recorder& r : seed.recorders) {
        r.host = host;
        r.tcpPort = port;
    }
}

} // namespace vodsim
