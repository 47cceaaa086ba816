#pragma once

// Decodes the simulator's Annex-B packets with libavcodec, as the play library
// will, so the suites check real pictures rather than byte counts.

#include "scene.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace recsim::test {

class H264Decoder {
public:
    H264Decoder();
    ~H264Decoder();
    H264Decoder(const H264Decoder&) = delete;
    H264Decoder& operator=(const H264Decoder&) = delete;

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
