#include "block_parser.h"

#include <algorithm>
#include <cstring>

namespace playsdk {
namespace {

// Offset of the first "KVSH" or "KVSP" in [p, p+n). Without one, the offset
// of a trailing "K", "KV" or "KVS" (a magic the next append may complete),
// else n.
size_t findMagic(const uint8_t* p, size_t n) {
    size_t i = 0;
    while (i < n) {
        const auto* k = static_cast<const uint8_t*>(std::memchr(p + i, 'K', n - i));
        if (!k) {
            return n;
        }
        i = static_cast<size_t>(k - p);
        const size_t left = n - i;
        if (left >= 4) {
            if (p[i + 1] == 'V' && p[i + 2] == 'S' && (p[i + 3] == 'H' || p[i + 3] == 'P')) {
                return i;
            }
        } else if (std::memcmp(p + i, "KVS", left) == 0) {
            return i;
        }
        ++i;
    }
    return n;
}

} // namespace

BlockParser::BlockParser(size_t capacity)
    : _capacity(capacity) {}

bool BlockParser::append(std::span<const uint8_t> bytes) {
    if (bytes.empty()) {
        return true;
    }
    if (buffered() + bytes.size() > _capacity) {
        // Dropping leading garbage first may already make room.
        const bool blockWaiting = locate() != 0;
        if (blockWaiting && buffered() + bytes.size() > _capacity) {
            return false;
        }
    }
    compact();
    _bytes.insert(_bytes.end(), bytes.begin(), bytes.end());
    return true;
}

std::optional<Block> BlockParser::next() {
    const size_t size = locate();
    if (size == 0) {
        return std::nullopt;
    }
    const uint8_t* p = _bytes.data() + _head;
    Block block;
    if (p[3] == 'H') {
        block.kind = Block::Kind::Header;
        block.header = *wire::parseHeaderBlock(p, wire::headerBlockSize);
    } else {
        wire::Reader r(p + 4, wire::packetBlockHeaderSize - 4);
        uint32_t payloadSize = 0, flags = 0;
        r.u32(payloadSize);
        r.i64(block.timestampMs);
        r.u32(flags);
        block.kind = Block::Kind::Packet;
        block.keyFrame = (flags & wire::keyFrameFlag) != 0;
        block.payload = {p + wire::packetBlockHeaderSize, payloadSize};
    }
    // The bytes stay where they are until the next append, so the payload
    // view outlives the move of the head.
    _head += size;
    return block;
}

void BlockParser::clear() {
    _bytes.clear();
    _head = 0;
}

size_t BlockParser::locate() {
    for (;;) {
        const uint8_t* p = _bytes.data() + _head;
        const size_t available = buffered();
        const size_t skip = findMagic(p, available);
        if (skip > 0) {
            _skippedBytes += skip;
            _head += skip;
            continue;
        }
        if (available < 4) {
            return 0;
        }
        if (p[3] == 'H') {
            if (available < wire::headerBlockSize) {
                return 0;
            }
            if (wire::parseHeaderBlock(p, wire::headerBlockSize)) {
                return wire::headerBlockSize;
            }
        } else {
            if (available < wire::packetBlockHeaderSize) {
                return 0;
            }
            uint32_t payloadSize = 0;
            wire::Reader(p + 4, 4).u32(payloadSize);
            const size_t total = wire::packetBlockHeaderSize + payloadSize;
            // A block longer than the buffer could never be completed; waiting
            // for it would stall the stream for good, so it counts as garbage.
            if (payloadSize <= wire::maxPacketPayload && total <= _capacity) {
                return available >= total ? total : 0;
            }
        }
        // Not a block after all: drop the magic and look past it, so a bogus
        // length never swallows the valid blocks behind it.
        ++_rejectedBlocks;
        _skippedBytes += 4;
        _head += 4;
    }
}

void BlockParser::compact() {
    if (_head == 0) {
        return;
    }
    if (_head == _bytes.size()) {
        _bytes.clear();
    } else {
        // Moving the tail forward costs at most what was appended since the
        // last move, as long as it only happens once half the vector is dead.
        if (_head * 2 < _bytes.size()) {
            return;
        }
        _bytes.erase(_bytes.begin(), _bytes.begin() + static_cast<std::ptrdiff_t>(_head));
    }
    _head = 0;
}

} // namespace playsdk
