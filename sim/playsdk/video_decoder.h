#pragma once

// libavcodec's H.264 or H.265 decoder turning Annex-B packets into tightly
// packed planar YUV 4:2:0 pictures: Y (w x h), then U and V (w/2 x h/2 each,
// halves rounded down, as the consumers size them; an odd last column or row
// of chroma is dropped). Every picture is packed at its own size, so a stream
// that changes size hands out pictures of the new size from its first new
// picture on. Owned and used by one thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>

namespace playsdk {

struct Picture {
    const uint8_t* data = nullptr; // valid during the callback only
    size_t size = 0;
    int width = 0;
    int height = 0;
    int64_t stampMs = 0;
};

enum class Codec { H264, Hevc };

// The codec a header block's codec field names; values this library does not
// know are taken for H.264, which is what streams carried before the field
// meant anything.
Codec codecFromHeader(uint32_t value);

// For messages: "H.264" or "H.265".
const char* codecName(Codec codec);

class VideoDecoder {
public:
    // `threads` is libavcodec's thread count (at least 1).
    VideoDecoder(Codec codec, int threads);
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    Codec codec() const { return _codec; }

    // False when libavcodec has no usable decoder for the codec; decode()
    // then takes packets and yields nothing.
    bool ready() const;

    // Decodes one packet and hands every picture that comes out to `sink`
    // (bool(const Picture&)), which answers false to drop the rest of them.
    // Pictures come out in presentation order, so a stream with B-pictures
    // holds the latest few back until later packets (or drain()) release them.
    // Answers false when the decoder refused the data (corrupt or not this
    // codec); the decoder stays usable.
    template <typename Sink> bool decode(std::span<const uint8_t> packet, int64_t stampMs, Sink&& sink) {
        using S = std::remove_reference_t<Sink>;
        return decode(
            packet, stampMs, [](void* s, const Picture& p) { return (*static_cast<S*>(s))(p); },
            static_cast<void*>(&sink));
    }

    // Hands out every picture still held back, as decode() does, and leaves
    // the decoder waiting for a key picture, as a fresh one would. Does
    // nothing when no packet went in since the last drain.
    template <typename Sink> void drain(Sink&& sink) {
        using S = std::remove_reference_t<Sink>;
        drain([](void* s, const Picture& p) { return (*static_cast<S*>(s))(p); }, static_cast<void*>(&sink));
    }

private:
    // Called once per packet on the decode thread: a plain function pointer
    // and context rather than std::function, which may allocate per call.
    bool decode(std::span<const uint8_t> packet, int64_t stampMs, bool (*sink)(void*, const Picture&),
                void* context);
    void drain(bool (*sink)(void*, const Picture&), void* context);

    const Codec _codec;
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

} // namespace playsdk
