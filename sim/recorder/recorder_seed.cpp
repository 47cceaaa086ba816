/*
 * Builds the list of recorders and their channels from a JSON seed. Recorders are read first, each
 * with numbered default channels, and the camera entries then fill in the slots they point at.
 * Malformed input ends in an exception instead of a partial list.
 */
#include "recorder_seed.h"

#include <fstream>
#include <stdexcept>

namespace recsim {

using nlohmann::json;

namespace {

// Reads a required member. A missing key and a wrong type both become a runtime_error that names
// the entry through `where`, so the message can be shown as it is.
template <typename T> T field(const json& object, const char* key, const std::string& where) {
    if (!object.is_object() || !object.contains(key))
        throw std::runtime_error(where + ": missing \"" + key + "\"");
    try {
        return object.at(key).get<T>();
    } catch (const json::exception&) {
        throw std::runtime_error(where + ": \"" + key + "\" has the wrong type");
    }
}

} // namespace

std::vector<RecorderSeed> parseRecorders(const json& root) {
    if (!root.is_object())
        throw std::runtime_error("seed: not a JSON object");
    std::vector<RecorderSeed> recorders;
    // An absent list counts as empty here and is caught by the check at the end; for cameras it is
    // simply allowed.
    for (const json& r : root.value("recorders", json::array())) {
        const std::string where = "recorder " + r.value("name", std::string("?"));
        RecorderSeed seed;
        seed.id = field<int>(r, "id", where);
        seed.name = field<std::string>(r, "name", where);
        seed.username = field<std::string>(r, "username", where);
        seed.password = field<std::string>(r, "password", where);
        const int channels = field<int>(r, "channels", where);
        // A real recorder has at most a few hundred inputs; more is a typo that would cost threads.
        if (channels < 1 || channels > 256)
            throw std::runtime_error(where + ": \"channels\" must be 1..256");
        // Cameras and footage overrides find their recorder by id, so an id must be unique.
        for (const RecorderSeed& other : recorders)
            if (other.id == seed.id)
                throw std::runtime_error(where + ": duplicate id " + std::to_string(seed.id));
        for (int n = 1; n <= channels; ++n) {
            ChannelSeed channel;
            // Channel numbers are 1-based while the vector is 0-based: channel 1, "Camera 1", sits
            // at index 0.
            channel.name = "Camera " + std::to_string(n);
            seed.channels.push_back(std::move(channel));
        }
        recorders.push_back(std::move(seed));
    }
    for (const json& c : root.value("cameras", json::array())) {
        const std::string where = "camera " + c.value("name", std::string("?"));
        const int recorderId = field<int>(c, "recorder", where);
        const int channel = field<int>(c, "channel", where);
        for (RecorderSeed& r : recorders) {
            // Cameras wired to inputs the recorder does not have stay invisible, as on the device.
            if (r.id != recorderId || channel < 1 || channel > static_cast<int>(r.channels.size()))
                continue;
            ChannelSeed& slot = r.channels[static_cast<size_t>(channel - 1)];
            // A later camera entry for the same slot replaces these values. Name is required; the
            // rest fall back to no PTZ, H.264 and no footage.
            slot.name = field<std::string>(c, "name", where);
            slot.ptz = c.value("ptz", false);
            slot.codec = codecFromText(c.value("codec", std::string("H.264")));
            slot.footage = c.value("footage", std::string());
        }
    }
    if (recorders.empty())
        throw std::runtime_error("seed: no recorders");
    return recorders;
}

std::vector<RecorderSeed> loadRecorders(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    // The last argument turns parse exceptions off, so bad JSON comes back as a discarded value
    // and can be reported with the path.
    const json root = json::parse(in, nullptr, false);
    if (root.is_discarded())
        throw std::runtime_error(path + ": not valid JSON");
    return parseRecorders(root);
}

} // namespace recsim
