#pragma once

// A video file turned into one channel stream's pictures, encoded once and
// served in a loop: the pictures, their cache file and the library that
// prepares or reuses them.

#include "video_codec.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace recsim {

struct FootageFormat {
    int width = 704;
    int height = 576;
    int fps = 15;
    VideoCodec codec = VideoCodec::H264;
    // The loop is the file's first seconds up to this: all of it stays in
    // memory, and preparing it is paid at every first start.
    int maxSeconds = 120;

    int gop() const { return 2 * fps; }
    bool operator==(const FootageFormat&) const = default;
};

struct FootageClip {
    struct Picture {
        size_t offset = 0; // into data
        uint32_t size = 0;
        bool key = false;
    };

    FootageFormat format;
    std::vector<uint8_t> data;     // every picture's Annex-B bytes, back to back
    std::vector<Picture> pictures; // in picture order; the first is a key picture

    std::span<const uint8_t> payload(size_t index) const {
        const Picture& p = pictures[index];
        return {data.data() + p.offset, p.size};
    }
};
using FootageClipPtr = std::shared_ptr<const FootageClip>;

// Decodes `path` (anything libavformat opens), crops it to the format's
// shape, scales it, resamples it to the format's rate and encodes it with a
// key picture every gop(). Null with `error` filled when the file cannot be
// used.
FootageClipPtr encodeFootage(const std::string& path, const FootageFormat& format, std::string* error);

// The cache file: "KVFC", u32 version, u32 codec (264/265), u32 width, height,
// fps, gop, u32 count, then per picture u32 size, u8 key flag, the bytes.
// Little-endian. Written to a temporary name and renamed into place.
bool writeClipFile(const std::string& path, const FootageClip& clip, std::string* error);
// Null when the file is missing, damaged or made for another format.
FootageClipPtr readClipFile(const std::string& path, const FootageFormat& expected);

// Prepares each (file, format) once per process and once per cache folder:
// a cache file is reused while the video file (path, size, modification time)
// and the format are unchanged. Thread-safe.
class FootageLibrary {
public:
    explicit FootageLibrary(std::string cacheDir);

    // Null with `error` filled when the file cannot be used. `prepared` is set
    // when the clip had to be encoded now rather than read from the cache.
    FootageClipPtr clip(const std::string& path, const FootageFormat& format, std::string* error,
                        bool* prepared = nullptr);

    // Where a clip of this file and format is cached; empty when the file
    // cannot be looked at.
    std::string cachePath(const std::string& path, const FootageFormat& format, std::string* error) const;

    const std::string& cacheDir() const { return _cacheDir; }

private:
    const std::string _cacheDir;
    std::mutex _mutex;
    std::map<std::string, FootageClipPtr> _loaded; // _mutex; by cache path
};

// $XDG_CACHE_HOME/kalvor-recsim, else ~/.cache/kalvor-recsim, else a folder
// of this user's in /tmp.
std::string defaultFootageCacheDir();

} // namespace recsim
