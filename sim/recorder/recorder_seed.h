#pragma once

// The recorders and their channels as the shared seed file describes them.

#include "footage_clip.h"
#include "video_codec.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace recsim {

struct ChannelSeed {
    std::string name; // the camera's name, or "Camera <n>" when no camera sits on it
    bool ptz = false;
    VideoCodec codec = VideoCodec::H264;
    std::string footage; // a video file to show instead of the scene; empty for the scene
    // Prepared from `footage` before the server starts; null while it is not
    // (or cannot be), and the channel shows the scene.
    FootageClipPtr mainClip;
    FootageClipPtr subClip;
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
