#pragma once

// Decodes the simulator's Annex-B packets (H.264 or H.265) with libavcodec, as the play library
// will, so the suites check real pictures rather than byte counts.

#include "scene.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace recsim::test {

class VideoDecoder {
public:
    // `codec` as the stream header carries it: 265 for H.265, else H.264.
    explicit VideoDecoder(uint32_t codec = 264);
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    // The pictures this packet completes (luma and chroma as decoded).
    std::vector<scene::I420Picture> decode(const std::vector<uint8_t>& annexB);
    // Packets libavcodec refused, and pictures it flagged as corrupt.
    int errors() const { return _errors; }

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
    int _errors = 0;
};

// Mean absolute luma difference of two pictures over `rect`; 255 when either
// picture does not cover it.
double meanLumaDifference(const scene::I420Picture& a, const scene::I420Picture& b, const scene::Rect& rect);

scene::I420Picture renderScene(int width, int height, const scene::SceneParams& params,
                               const scene::CivilTime& time);

} // namespace recsim::test
