#pragma once

// The recorders and their channels as the shared seed file describes them.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace recsim {

struct ChannelSeed {
    std::string name; // the camera's name, or "Camera <n>" when no camera sits on it
    bool ptz = false;
};

struct RecorderSeed {
    int id = 0;
    std::string name;
    std::string username;
    std::string password;
    std::vector<ChannelSeed> channels; // zero-based here, 1-based in the seed's cameras
};

// Throws std::runtime_error naming the offending entry.
std::vector<RecorderSeed> parseRecorders(const nlohmann::json& root);
std::vector<RecorderSeed> loadRecorders(const std::string& path);

} // namespace recsim
