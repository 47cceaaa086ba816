#pragma once

// libavcodec's H.264 decoder turning Annex-B packets into tightly packed
// planar YUV 4:2:0 pictures: Y (w x h), then U and V (w/2 x h/2 each, halves
// rounded down, as the consumers size them; an odd last column or row of
// chroma is dropped). Owned and used by one thread.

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

class H264Decoder {
public:
    // `threads` is libavcodec's thread count (at least 1).
    explicit H264Decoder(int threads);
    ~H264Decoder();
    H264Decoder(const H264Decoder&) = delete;
    H264Decoder& operator=(const H264Decoder&) = delete;

    // False when libavcodec has no usable H.264 decoder; decode() then takes
    // packets and yields nothing.
    bool ready() const;

    // Decodes one packet and hands every picture that comes out to `sink`
    // (bool(const Picture&)), which answers false to drop the rest of them.
    // Answers false when the decoder refused the data (corrupt or not H.264);
    // the decoder stays usable.
    template <typename Sink> bool decode(std::span<const uint8_t> packet, int64_t stampMs, Sink&& sink) {
        using S = std::remove_reference_t<Sink>;
        return decode(
            packet, stampMs, [](void* s, const Picture& p) { return (*static_cast<S*>(s))(p); },
            static_cast<void*>(&sink));
    }

private:
    // Called once per packet on the decode thread: a plain function pointer
    // and context rather than std::function, which may allocate per call.
    bool decode(std::span<const uint8_t> packet, int64_t stampMs, bool (*sink)(void*, const Picture&),
                void* context);

    struct Impl;
    std::unique_ptr<Impl> _impl;
};

} // namespace playsdk
