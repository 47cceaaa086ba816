#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vodsim {

struct User {
    int64_t id = 0;
    std::string username;
    std::string passwordHash; // crypto_pwhash_str form
    std::string fullName;
    std::string role;
    std::string roleDisplay;
    bool isAdmin = false;
    std::optional<std::string> store;
    std::set<int64_t> cameraIds;

    nlohmann::ordered_json toJson() const;
};

struct Recorder {
    int64_t id = 0;
    std::string name;
    std::string host;
    int tcpPort = 37777;
    std::string username;
    std::string password;
    int channels = 0;
};

struct Camera {
    int64_t id = 0;
    std::string name;
    int64_t recorderId = 0;
    int channel = 1; // 1-based as operators count
    std::string location;
    std::string storeName;
    std::string storeCode;
    std::optional<int64_t> storeId;
    std::string resolution;
    std::string mainResolution;
    std::string subResolution;
    int fps = 25;
    std::string codec = "H.264";
    bool ptz = false;
};

struct AppVersion {
    std::string latestVersion;
    std::string minimumVersion;
    bool updateRequired = false;
    std::string downloadUrl;
    std::string message;
};

struct Seed {
    std::vector<User> users;
    std::vector<Recorder> recorders;
    std::vector<Camera> cameras;
    AppVersion appVersion;

    const User* userByName(const std::string& username) const;
    const User* userById(int64_t id) const;
    const Camera* camera(int64_t id) const;
    const Recorder* recorder(int64_t id) const;
};

// Reads a seed; throws std::runtime_error naming the offending entry.
Seed loadSeed(const std::string& path);
// What the app-version answer offers, read from an object with the seed's
// "app_version" keys; replaces the seed's own when given on the command line.
AppVersion parseAppVersion(const nlohmann::json& object);
AppVersion loadAppVersion(const std::string& path);
Seed parseSeed(const nlohmann::json& json);

// Points every recorder at `host:port` (the recorder simulator of this run).
void overrideRecorders(Seed& seed, const std::string& host, int port);

} // namespace vodsim
