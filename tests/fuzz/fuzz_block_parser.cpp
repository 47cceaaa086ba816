// libFuzzer target for the play library's block parser.
//
// Input: one byte choosing the buffer capacity, one seeding the chunk sizes,
// then the byte stream itself. The stream is parsed twice, in one append and
// in chunks (draining whenever an append is refused), and both must yield
// the same blocks: how the bytes are cut must never change what is found.

#include "block_parser.h"
#include "wire.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

struct Seen {
    playsdk::Block::Kind kind;
    uint32_t width, height, fps, codec;
    int64_t timestampMs;
    bool keyFrame;
    std::vector<uint8_t> payload;
    bool operator==(const Seen&) const = default;
};

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

void take(playsdk::BlockParser& parser, const playsdk::Block& block, std::vector<Seen>& out) {
    if (block.kind == playsdk::Block::Kind::Packet) {
        check(block.payload.size() <= wire::maxPacketPayload);
        check(block.payload.size() + wire::packetBlockHeaderSize <= parser.capacity());
    } else {
        check(block.payload.empty());
    }
    out.push_back({block.kind,
                   block.header.width,
                   block.header.height,
                   block.header.fps,
                   block.header.codec,
                   block.timestampMs,
                   block.keyFrame,
                   {block.payload.begin(), block.payload.end()}});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    static constexpr size_t capacities[] = {64, 300, 4096, 65536, 1 << 20};
    const size_t capacity = capacities[data[0] % 5];
    uint32_t seed = data[1] | 1u;
    const uint8_t* stream = data + 2;
    const size_t length = size - 2;

    std::vector<Seen> whole;
    {
        playsdk::BlockParser parser(capacity);
        // An empty parser has nothing to drain, so it takes any chunk.
        check(parser.append({stream, length}));
        while (auto block = parser.next()) {
            take(parser, *block, whole);
        }
    }

    std::vector<Seen> chunked;
    playsdk::BlockParser parser(capacity);
    size_t at = 0;
    while (at < length) {
        seed = seed * 1103515245u + 12345u;
        const size_t want = 1 + (seed >> 16) % (seed & 0x100 ? 2 * capacity : 32);
        const size_t n = want < length - at ? want : length - at;
        const size_t before = parser.buffered();
        if (parser.append({stream + at, n})) {
            at += n;
            check(parser.buffered() <= (before + n > capacity ? before + n : capacity));
            // Drain now and then, to vary what is buffered when chunks come.
            if (seed & 0x200) {
                while (auto block = parser.next()) {
                    take(parser, *block, chunked);
                }
            }
            continue;
        }
        // Refused: nothing taken, and a complete block must be waiting,
        // else the caller could never get this chunk in.
        check(parser.buffered() <= before);
        auto block = parser.next();
        check(block.has_value());
        take(parser, *block, chunked);
    }
    while (auto block = parser.next()) {
        take(parser, *block, chunked);
    }
    check(chunked == whole);
    return 0;
}
