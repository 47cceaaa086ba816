/*
 * Reads the seed's JSON for the benchmarks and, when a run wants H.265 or more cameras than the
 * seed has, writes a changed copy into a temporary folder. Options have to be taken before the
 * seed is asked for, because the first call settles its path and later arguments no longer count.
 * The path it returns is what gridCameras should then be given, so that added cameras are found
 * too. Input that cannot be used ends the process with a message instead of returning an error.
 */
#include "bench_video.h"

#include "sim_process.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

// ordered_json: the copy keeps the seed's key order, so a diff against the
// original shows only what the run changed.
using Json = nlohmann::ordered_json;

// Names the running program in the message, since several benchmarks share this code.
[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, message.c_str());
    std::exit(2);
}

Json readSeed(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        die("cannot read the seed " + path);
    try {
        return Json::parse(in);
    } catch (const std::exception& e) {
        die("seed " + path + ": " + e.what());
    }
}

// Adds cameras like the seed's last one on free channels until there are
// `count`, in recorder and channel order, so that the first cameras, and with
// them the application's first grid pages, stay where they were.
void addCameras(Json& json, int count) {
    Json& cameras = json.at("cameras");
    Json& recorders = json.at("recorders");
    if (cameras.empty() || recorders.empty())
        die("the seed has no camera to copy");
    // One past the highest id, not the number of cameras, so gaps cannot lead to a duplicate: ids
    // 1, 2 and 7 give 8.
    int nextId = 0;
    for (const Json& camera : cameras)
        nextId = std::max(nextId, camera.at("id").get<int>() + 1);
    // Looks through the array by reference, so cameras appended by the loop below count as taken
    // too.
    auto taken = [&](int recorder, int channel) {
        for (const Json& camera : cameras)
            if (camera.at("recorder").get<int>() == recorder && camera.at("channel").get<int>() == channel)
                return true;
        return false;
    };
    // A copy, not a reference: push_back below may reallocate the array and leave a reference
    // dangling.
    const Json like = cameras.back();
    size_t recorder = 0;
    int channel = 1;
    while (static_cast<int>(cameras.size()) < count) {
        Json& r = recorders.at(recorder);
        const int id = r.at("id").get<int>();
        // Past a recorder's last channel the search moves to the next recorder. With none left,
        // the last one grows by the channel being tried: at 8 channels, channel 9 sets "channels"
        // to 9, and the next pass does the same with 10.
        if (channel > r.at("channels").get<int>()) {
            if (recorder + 1 < recorders.size()) {
                ++recorder;
                channel = 1;
                continue;
            }
            r["channels"] = channel;
        }
        if (!taken(id, channel)) {
            Json camera = like;
            camera["id"] = nextId;
            camera["name"] = "Camera " + std::to_string(nextId);
            camera["recorder"] = id;
            camera["channel"] = channel;
            camera["ptz"] = false;
            cameras.push_back(std::move(camera));
            ++nextId;
        }
        ++channel;
    }
}

} // namespace

const std::string& defaultSeedPath() {
    static const std::string path = KALVOR_SOURCE_DIR "/sim/server/seeds/default.json";
    return path;
}

std::vector<BenchCamera> gridCameras(int count, const std::string& seed) {
    const Json json = readSeed(seed);
    std::vector<BenchCamera> cameras;
    // at() and get() throw on a missing key or a wrong type; the handler below adds which seed it
    // was.
    try {
        for (const Json& camera : json.at("cameras")) {
            if (static_cast<int>(cameras.size()) == count)
                break;
            BenchCamera c;
            c.recorder = camera.at("recorder").get<int>();
            c.channel = camera.at("channel").get<int>();
            for (const Json& recorder : json.at("recorders"))
                if (recorder.at("id").get<int>() == c.recorder) {
                    c.user = recorder.at("username").get<std::string>();
                    c.password = recorder.at("password").get<std::string>();
                }
            // An empty user means that no recorder with this id was found above.
            if (c.user.empty())
                die("seed " + seed + ": camera on unknown recorder " + std::to_string(c.recorder));
            cameras.push_back(std::move(c));
        }
    } catch (const Json::exception& e) {
        die("seed " + seed + ": " + e.what());
    }
    if (static_cast<int>(cameras.size()) < count)
        die("seed " + seed + " has " + std::to_string(cameras.size()) + " cameras, not " +
            std::to_string(count));
    return cameras;
}

BenchVideo::~BenchVideo() {
    if (!_folder.empty()) {
        // With an error code remove_all reports failure instead of throwing, which a destructor
        // must not do.
        std::error_code ignored;
        std::filesystem::remove_all(_folder, ignored);
    }
}

bool BenchVideo::takeOption(const std::string& flag, const std::string& value) {
    if (flag == "--footage") {
        // The simulator would fall back to its scene and the figures would
        // silently describe the wrong video.
        if (access(value.c_str(), R_OK) != 0)
            die("footage " + value + ": " + std::strerror(errno));
        _footage = value;
        return true;
    }
    if (flag == "--codec") {
        if (value != "h264" && value != "h265")
            die("--codec takes h264 or h265, not " + value);
        // Assigned for both codecs, so a later `--codec h264` undoes an earlier h265.
        _h265 = value == "h265";
        return true;
    }
    return false;
}

const std::string& BenchVideo::seed(const std::string& base, int cameras) {
    if (!_seed.empty())
        return _seed;
    Json json = readSeed(base);
    const bool more = cameras > static_cast<int>(json.value("cameras", Json::array()).size());
    // With a seed of 20 cameras, 16 in H.264 use `base` as it is; 32 need a copy with 12 added.
    if (!_h265 && !more)
        return _seed = base;
    try {
        // Cameras are added first, so that the codec loop reaches them as well.
        if (more)
            addCameras(json, cameras);
        if (_h265)
            for (Json& camera : json["cameras"])
                camera["codec"] = "H.265";
    } catch (const Json::exception& e) {
        die("seed " + base + ": " + e.what());
    }
    _folder = makeTempDir("bench-seed");
    if (_folder.empty())
        die(std::string("no temporary folder for the seed: ") + std::strerror(errno));
    const std::string copy = _folder + "/seed.json";
    std::ofstream out(copy);
    // The flush brings write errors out here and has the file complete before a simulator opens
    // it.
    if (!(out << json.dump(2) << '\n') || !out.flush())
        die("cannot write " + copy);
    return _seed = copy;
}

std::vector<std::string> BenchVideo::recorderOptions(const std::vector<BenchCamera>& watched) const {
    if (_footage.empty())
        return {};
    std::vector<std::string> options{"--cache", KALVOR_RECSIM_CACHE};
    // Recorder 1, channel 3 gives `--footage 1:3=PATH`.
    for (const BenchCamera& c : watched)
        options.insert(options.end(), {"--footage", std::to_string(c.recorder) + ':' +
                                                        std::to_string(c.channel) + '=' + _footage});
    return options;
}

int BenchVideo::recorderStartMs() const {
    return _footage.empty() ? 15'000 : 15 * 60'000;
}

std::string BenchVideo::description() const {
    return (_footage.empty() ? std::string("the simulator's scene") : "footage " + _footage) + ", sent as " +
           (_h265 ? "H.265" : "H.264");
}
