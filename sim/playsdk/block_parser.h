#pragma once

// Cuts the play library's input, a plain byte stream, back into the stream
// blocks the network library received ("KVSH" header blocks and "KVSP" packet
// blocks). Blocks may arrive split over many appends or several in one; bytes
// that start no block are dropped up to the next magic.

#include "wire.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace playsdk {

struct Block {
    enum class Kind : uint8_t { Header, Packet };
    Kind kind = Kind::Packet;
    wire::StreamHeader header; // Header blocks
    int64_t timestampMs = 0;   // Packet blocks
    bool keyFrame = false;     // Packet blocks
    // Packet blocks; points into the parser and stays valid until the next
    // append() or clear().
    std::span<const uint8_t> payload;
};

// Not thread-safe: the owner serialises every call.
class BlockParser {
public:
    explicit BlockParser(size_t capacity);

    // Takes all of `bytes` or nothing. Nothing is taken when the buffer would
    // then hold more than capacity() bytes, with one exception: while the
    // buffer holds no complete block (only the start of one, or nothing), the
    // chunk is taken anyway. Otherwise a caller whose chunks straddle blocks
    // could be refused for ever: the block that would free room can only be
    // completed by the chunk that does not fit. One such chunk at most.
    bool append(std::span<const uint8_t> bytes);

    // The next complete block, or none until more bytes arrive.
    std::optional<Block> next();

    // Drops everything buffered (the counters stay).
    void clear();

    size_t buffered() const { return _bytes.size() - _head; }
    size_t capacity() const { return _capacity; }
    // Bytes dropped because they started no usable block.
    uint64_t skippedBytes() const { return _skippedBytes; }
    // Magics dropped because what followed could not be a block: a header of
    // an unknown version, or a packet longer than the limit or the buffer.
    uint64_t rejectedBlocks() const { return _rejectedBlocks; }

private:
    // Moves the head to the next plausible block and answers the size of that
    // block once all of it is buffered, 0 while it is not (or there is none).
    size_t locate();
    void compact();

    const size_t _capacity;
    std::vector<uint8_t> _bytes; // [_head, size) are the buffered bytes
    size_t _head = 0;
    uint64_t _skippedBytes = 0;
    uint64_t _rejectedBlocks = 0;
};

} // namespace playsdk
