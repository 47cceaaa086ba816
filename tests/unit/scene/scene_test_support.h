#pragma once

// Helpers shared by the scene suites: an independent H.264 decode path and a
// few ways of comparing pictures region by region.

#include "h264_encoder.h"
#include "scene.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace scene::test {

CivilTime at(int hour, int minute, int second, int millisecond = 0);

I420Picture renderPicture(int width, int height, const SceneParams& params, const CivilTime& time);

// Luma of `rect`, row by row.
std::vector<uint8_t> lumaOf(const I420Picture& pic, const Rect& rect);
// Chroma samples whose 2x2 block overlaps `rect`, U then V.
std::vector<uint8_t> chromaOf(const I420Picture& pic, const Rect& rect);
double meanAbsLumaDiff(const I420Picture& a, const I420Picture& b, const Rect& rect);
// Over both chroma planes of the whole picture.
double meanAbsChromaDiff(const I420Picture& a, const I420Picture& b);
// Luma pixels that differ between a and b outside `excluded`.
int64_t differingLumaOutside(const I420Picture& a, const I420Picture& b, const Rect& excluded);

// NAL unit types of an Annex-B stream, in order.
std::vector<int> annexBNalTypes(std::span<const uint8_t> data);
// NAL unit types of a stream of 4-byte length-prefixed NAL units; fails the
// current test when the lengths do not tile the data exactly.
std::vector<int> lengthPrefixedNalTypes(std::span<const uint8_t> data);

// Decodes with libavcodec's own H.264 decoder; extradata may be empty.
std::vector<I420Picture> decodeH264(const std::vector<EncodedPacket>& packets,
                                    const std::vector<uint8_t>& extradata = {});

// A fresh folder for one test, removed on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return _path; }

private:
    std::filesystem::path _path;
};

} // namespace scene::test
