#pragma once

// What the benchmarks' recorder simulator shows and which of its streams they
// watch. By default it is the simulator's own scene in H.264, cheap to decode
// and nothing like a camera; `--footage PATH` serves a video file on every
// watched channel instead, and `--codec h265` makes every camera of the seed
// H.265, so that the application and the floor both decode real video. A run
// that watches more cameras than the seed has gets a seed with more.

#include <string>
#include <vector>

// Where one camera's streams come from.
struct BenchCamera {
    int recorder = 0;
    int channel = 0; // 1-based, as in the seed
    std::string user;
    std::string password;
};

// The repository's seed, which both simulators run with unless told otherwise.
const std::string& defaultSeedPath();

// The first `count` cameras of `seed` in its order: the cells of the
// application's first grid page. Channels past the seed's cameras would keep
// the recorder's default codec, so the benchmarks watch these and no others.
std::vector<BenchCamera> gridCameras(int count, const std::string& seed = defaultSeedPath());

class BenchVideo {
public:
    BenchVideo() = default;
    BenchVideo(const BenchVideo&) = delete;
    BenchVideo& operator=(const BenchVideo&) = delete;
    ~BenchVideo();

    // Takes `--footage PATH` and `--codec h264|h265`; false for any other
    // flag. A value that cannot work ends the program with a message.
    bool takeOption(const std::string& flag, const std::string& value);

    // The seed both simulators get, decided at the first call: `base`
    // itself, or a copy in a temporary folder (removed with this object) in
    // which, for H.265, every camera's codec says H.265 and, when `cameras`
    // is more than `base` has, cameras are added on the recorders' free
    // channels (the last recorder gaining channels once there are none) until
    // there are `cameras`. Nothing else changes.
    const std::string& seed(const std::string& base = defaultSeedPath(), int cameras = 0);
    // kalvor-recsim's options for the footage: the file on every watched
    // camera and a cache folder in the build tree, so that only the first run
    // pays for preparing it; none for the scene.
    std::vector<std::string> recorderOptions(const std::vector<BenchCamera>& watched) const;
    // How long kalvor-recsim may take to print its port. Preparing footage
    // the first time encodes the whole clip twice (main and sub stream).
    int recorderStartMs() const;
    // For the report, e.g. "footage /path/vtest.avi, sent as H.265".
    std::string description() const;

private:
    std::string _footage;
    bool _h265 = false;
    std::string _folder; // holds the seed's copy
    std::string _seed;
};
