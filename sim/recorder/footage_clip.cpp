/*
 * Finds an encoded clip in memory, then in a cache file, and encodes the video only when both
 * miss. One string, the cache path built from the video file's identity and the format, is the key
 * to both places. The writer and the reader share one byte layout, so a change to it has to be
 * made in both and needs a new clipVersion. A cache file that cannot be read leads to a new
 * encode, and one that cannot be written is only reported on stderr.
 */
#include "footage_clip.h"

#include <wire.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace recsim {
namespace {

constexpr char clipMagic[4] = {'K', 'V', 'F', 'C'};
constexpr uint32_t clipVersion = 1;
// The magic and seven u32 fields, 32 bytes; it has to follow the header that writeClipFile()
// builds.
constexpr size_t clipHeaderSize = 4 + 7 * 4;

// Settings of the preparation that change the cached bytes: a change here
// must change the cache file's name.
constexpr const char* preparationVersion = "1";

// Part of the cache file's name, so the result has to stay the same from run to run, which
// std::hash does not promise.
uint64_t fnv1a(const std::string& text) {
    uint64_t hash = 1469598103934665603ull;
    for (const unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

// Turns "Main gate.v2.mp4" into "Main_gate_v2": only the last extension goes, and other dots
// become underscores.
std::string fileStem(const std::filesystem::path& path) {
    std::string stem = path.stem().string();
    // The name only helps a person find the file; the hash makes it unique.
    for (char& c : stem)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
            c = '_';
    return stem.substr(0, 40);
}

} // namespace

bool writeClipFile(const std::string& path, const FootageClip& clip, std::string* error) {
    const auto fail = [&](const std::string& what) {
        if (error)
            *error = what;
        return false;
    };
    if (clip.pictures.empty())
        return fail("no pictures to write");
    wire::Writer header;
    header.bytes(clipMagic, 4)
        .u32(clipVersion)
        .u32(wireCodec(clip.format.codec))
        .u32(static_cast<uint32_t>(clip.format.width))
        .u32(static_cast<uint32_t>(clip.format.height))
        .u32(static_cast<uint32_t>(clip.format.fps))
        .u32(static_cast<uint32_t>(clip.format.gop()))
        .u32(static_cast<uint32_t>(clip.pictures.size()));
    // Lies beside the target so that the rename stays within one file system and replaces the old
    // file in one step. The process id keeps two simulators from writing into the same temporary
    // file.
    const std::string temporary = path + ".tmp." + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out)
            return fail("cannot write " + temporary + ": " + std::strerror(errno));
        const std::vector<uint8_t> head = header.take();
        out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
        for (size_t i = 0; i < clip.pictures.size(); ++i) {
            const std::span<const uint8_t> bytes = clip.payload(i);
            const std::vector<uint8_t> entry = wire::Writer()
                                                   .u32(static_cast<uint32_t>(bytes.size()))
                                                   .u8(clip.pictures[i].key ? 1 : 0)
                                                   .take();
            out.write(reinterpret_cast<const char*>(entry.data()),
                      static_cast<std::streamsize>(entry.size()));
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
        }
        // Stream errors stick, so one check after the flush covers every write above, a full disk
        // included.
        out.flush();
        if (!out) {
            std::remove(temporary.c_str());
            return fail("cannot write " + temporary);
        }
    }
    // Another simulator preparing the same clip renames an identical file.
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return fail("cannot rename " + temporary + ": " + std::strerror(errno));
    }
    return true;
}

FootageClipPtr readClipFile(const std::string& path, const FootageFormat& expected) {
    // Opened at the end so that tellg() gives the file's length; if that fails it gives -1, which
    // the length check below turns away too.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return nullptr;
    const std::streamoff length = in.tellg();
    if (length < static_cast<std::streamoff>(clipHeaderSize))
        return nullptr;
    auto clip = std::make_shared<FootageClip>();
    clip->data.resize(static_cast<size_t>(length));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(clip->data.data()), length))
        return nullptr;

    if (std::memcmp(clip->data.data(), clipMagic, 4) != 0)
        return nullptr;
    wire::Reader r(clip->data.data() + 4, clip->data.size() - 4);
    uint32_t version = 0, codec = 0, width = 0, height = 0, fps = 0, gop = 0, count = 0;
    if (!r.u32(version) || !r.u32(codec) || !r.u32(width) || !r.u32(height) || !r.u32(fps) || !r.u32(gop) ||
        !r.u32(count))
        return nullptr;
    if (version != clipVersion || codec != wireCodec(expected.codec) ||
        width != static_cast<uint32_t>(expected.width) || height != static_cast<uint32_t>(expected.height) ||
        fps != static_cast<uint32_t>(expected.fps) || gop != static_cast<uint32_t>(expected.gop()) ||
        count == 0)
        return nullptr;
    // The file does not store maxSeconds, so it can only come from the caller. Clips of different
    // lengths are kept apart by cachePath(), which hashes it into the name.
    clip->format = expected;
    clip->pictures.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t size = 0;
        uint8_t key = 0;
        // A size beyond the remaining bytes would let payload() reach past the end of data.
        if (!r.u32(size) || !r.u8(key) || size == 0 || size > wire::maxPacketPayload || size > r.remaining())
            return nullptr;
        // Here data holds the whole file, so offsets count the header and entry fields as well:
        // the first picture starts at 32 + 5 = 37. In a clip fresh from encodeFootage() it starts
        // at 0.
        const size_t offset = static_cast<size_t>(r.position() - clip->data.data());
        clip->pictures.push_back({offset, size, key != 0});
        r.skip(size);
    }
    // Bytes left over mean a damaged file, and a loop that began without a key picture could not
    // be decoded from its start.
    if (r.remaining() != 0 || !clip->pictures.front().key)
        return nullptr;
    return clip;
}

FootageLibrary::FootageLibrary(std::string cacheDir)
    : _cacheDir(std::move(cacheDir)) {}

std::string FootageLibrary::cachePath(const std::string& path, const FootageFormat& format,
                                      std::string* error) const {
    namespace fs = std::filesystem;
    std::error_code failed;
    // Resolves links and relative parts, so the same file reached by two paths shares one cache
    // entry.
    const fs::path canonical = fs::canonical(path, failed);
    const bool regular = !failed && fs::is_regular_file(canonical, failed);
    // Each query runs only if the ones before it succeeded, so the first error is still in
    // `failed` for the message.
    const auto size = regular ? fs::file_size(canonical, failed) : 0;
    const auto modified = regular && !failed ? fs::last_write_time(canonical, failed) : fs::file_time_type{};
    if (failed || !regular) {
        if (error)
            *error = failed ? failed.message() : "not a regular file";
        return {};
    }
    // The separators keep neighbouring numbers from running together: size 12 with time 3 must not
    // read like size 1 with time 23. The gop is left out because it follows from fps.
    const std::string identity =
        std::string(preparationVersion) + '|' + canonical.string() + '|' + std::to_string(size) + '|' +
        std::to_string(modified.time_since_epoch().count()) + '|' + std::to_string(format.width) + 'x' +
        std::to_string(format.height) + '@' + std::to_string(format.fps) + '|' + codecName(format.codec) +
        '|' + std::to_string(format.maxSeconds);
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a(identity)));
    return _cacheDir + '/' + fileStem(canonical) + '-' + std::to_string(format.width) + 'x' +
           std::to_string(format.height) + '-' + std::to_string(format.fps) + "fps-" +
           (format.codec == VideoCodec::H265 ? "h265" : "h264") + '-' + hash + ".kvfc";
}

FootageClipPtr FootageLibrary::clip(const std::string& path, const FootageFormat& format, std::string* error,
                                    bool* prepared) {
    if (prepared)
        *prepared = false;
    const std::string cached = cachePath(path, format, error);
    if (cached.empty())
        return nullptr;
    // Held through the encode as well, so a second caller for the same clip waits and then finds
    // it in _loaded. Callers for other clips wait too.
    std::lock_guard lock(_mutex);
    // A video file that was modified gets a new cache path and so misses here; the old clip stays
    // in the map as long as the library lives.
    if (const auto it = _loaded.find(cached); it != _loaded.end())
        return it->second;
    FootageClipPtr clip = readClipFile(cached, format);
    if (!clip) {
        clip = encodeFootage(path, format, error);
        if (!clip)
            return nullptr;
        if (prepared)
            *prepared = true;
        // A cache that cannot be written costs the next start time, not this one its footage.
        std::error_code madeDir;
        std::filesystem::create_directories(_cacheDir, madeDir);
        std::string writeError = madeDir.message();
        if (madeDir || !writeClipFile(cached, *clip, &writeError))
            std::fprintf(stderr, "kalvor-recsim: footage cache %s not written: %s\n", cached.c_str(),
                         writeError.c_str());
    }
    _loaded.emplace(cached, clip);
    return clip;
}

// Values that do not start with a slash are passed over, as they would make the folder depend on
// the working directory.
std::string defaultFootageCacheDir() {
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/')
        return std::string(xdg) + "/kalvor-recsim";
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return std::string(home) + "/.cache/kalvor-recsim";
    return "/tmp/kalvor-recsim-" + std::to_string(::getuid());
}

} // namespace recsim
