/*
 * Feeds streams of header and packet blocks to a BlockParser and checks that it gives back exactly
 * the blocks that went in. sampleStream builds the bytes together with the blocks expected from
 * them; the tests cut those bytes into chunks, pass them to append, and collect what next yields,
 * mostly through drain. Garbage, a full buffer and a chunk larger than the free space are then put
 * in the way, and the parser's counters are checked as well as its blocks.
 */
#include "block_parser.h"
#include "wire.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace playsdk {
namespace {

// What the parser yielded, copied out of its buffer.
struct Seen {
    Block::Kind kind;
    uint32_t width = 0, height = 0, fps = 0, codec = 0; // header blocks only
    int64_t timestampMs = 0;
    bool keyFrame = false;
    std::vector<uint8_t> payload;
    bool operator==(const Seen&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages. It prints
// the payload's size and not its bytes, so two blocks that differ only in content look alike in
// the message.
void PrintTo(const Seen& s, std::ostream* os) {
    *os << (s.kind == Block::Kind::Header ? "header " : "packet ") << s.width << "x" << s.height << "@"
        << s.fps << " codec " << s.codec << " t=" << s.timestampMs << (s.keyFrame ? " key" : "") << " "
        << s.payload.size() << " bytes";
}

Seen seen(const Block& b) {
    // Packets get an all-zero header, so the comparison doesn't depend on what a packet block
    // leaves in its header field.
    const wire::StreamHeader h = b.kind == Block::Kind::Header ? b.header : wire::StreamHeader{0, 0, 0, 0};
    return {b.kind,  h.width,       h.height,   h.fps,
            h.codec, b.timestampMs, b.keyFrame, {b.payload.begin(), b.payload.end()}};
}

// Each block is copied by seen before next is called again, so the result doesn't depend on the
// parser's buffer afterwards. It stops at the first empty answer, which may leave part of a block
// waiting for more input.
std::vector<Seen> drain(BlockParser& parser) {
    std::vector<Seen> out;
    while (auto block = parser.next()) {
        out.push_back(seen(*block));
    }
    return out;
}

std::vector<uint8_t> bytesOf(const std::string& s) {
    return {s.begin(), s.end()};
}

std::vector<uint8_t> payload(size_t size, uint8_t seed) {
    std::vector<uint8_t> p(size);
    for (size_t i = 0; i < size; ++i) {
        // No 'K' inside, so a payload never looks like the start of a block
        // to a reader that wrongly scans it.
        p[i] = static_cast<uint8_t>((i * 7 + seed) % 251);
        // With seed 1, index 154 gives 1079 % 251 = 75, which is 'K', and becomes 'k' here.
        if (p[i] == 'K') {
            p[i] = 'k';
        }
    }
    return p;
}

// A header and packets of awkward sizes, including an empty one and one whose
// payload starts with a magic (the parser must not look inside payloads),
// then a change of size and codec mid-stream, and a codec no one knows: the
// parser hands on whatever a header says.
struct Stream {
    std::vector<uint8_t> bytes;
    std::vector<Seen> blocks;
    std::vector<size_t> boundaries; // where each block starts in bytes
};

Stream sampleStream() {
    Stream s;
    const auto add = [&](std::vector<uint8_t> block, Seen expect) {
        // Taken before the bytes go in, so it is the offset of the block's first byte.
        s.boundaries.push_back(s.bytes.size());
        s.bytes.insert(s.bytes.end(), block.begin(), block.end());
        s.blocks.push_back(std::move(expect));
    };
    // No codec is given, yet 264 is expected: a header that names none stands for H.264.
    add(wire::encodeHeaderBlock({352, 288, 25}), {Block::Kind::Header, 352, 288, 25, 264, 0, false, {}});
    auto magicInside = bytesOf("KVSP\xff\xff\xff\xffKVSH");
    const std::vector<std::vector<uint8_t>> payloads = {
        payload(300, 1), {}, payload(1, 2), magicInside, payload(5000, 3)};
    int64_t t = 1'741'161'600'000;
    bool key = true;
    for (const auto& p : payloads) {
        add(wire::encodePacketBlock(t, key, p.data(), p.size()),
            {Block::Kind::Packet, 0, 0, 0, 0, t, key, p});
        t += 40;
        key = false;
    }
    add(wire::encodeHeaderBlock({768, 576, 12, wire::codecH265}),
        {Block::Kind::Header, 768, 576, 12, 265, 0, false, {}});
    add(wire::encodePacketBlock(t, true, payload(700, 4).data(), 700),
        {Block::Kind::Packet, 0, 0, 0, 0, t, true, payload(700, 4)});
    add(wire::encodeHeaderBlock({1, 2, 3, 0xdeadbeef}),
        {Block::Kind::Header, 1, 2, 3, 0xdeadbeef, 0, false, {}});
    return s;
}

TEST(PlaysdkBlockParser, SplitOrMergedInputYieldsTheSameBlocks) {
    const Stream stream = sampleStream();
    // One-byte chunks break every magic, block header and payload at each possible place; the last
    // size hands over the whole stream at once.
    for (const size_t chunk : {size_t(1), size_t(3), size_t(19), size_t(20), size_t(23), size_t(24),
                               size_t(1000), stream.bytes.size()}) {
        for (const bool drainEachTime : {true, false}) {
            SCOPED_TRACE("chunks of " + std::to_string(chunk) +
                         (drainEachTime ? ", drained after each" : ""));
            // 1 MiB holds the whole stream, so append has to succeed even when nothing is drained
            // until the end.
            BlockParser parser(1 << 20);
            std::vector<Seen> out;
            for (size_t at = 0; at < stream.bytes.size(); at += chunk) {
                const size_t n = std::min(chunk, stream.bytes.size() - at);
                ASSERT_TRUE(parser.append({stream.bytes.data() + at, n}));
                if (drainEachTime) {
                    auto more = drain(parser);
                    out.insert(out.end(), more.begin(), more.end());
                }
            }
            auto rest = drain(parser);
            out.insert(out.end(), rest.begin(), rest.end());
            EXPECT_EQ(out, stream.blocks);
            EXPECT_EQ(parser.buffered(), 0u);
            EXPECT_EQ(parser.skippedBytes(), 0u);
        }
    }
}

TEST(PlaysdkBlockParser, ResynchronisesOnTheNextMagicAfterGarbage) {
    const Stream stream = sampleStream();
    const auto claim = [](uint32_t size) {
        std::vector<uint8_t> b = bytesOf("KVSP");
        for (int i = 0; i < 4; ++i) {
            // Least significant byte first: 100 MiB, 0x06400000, becomes 00 00 40 06.
            b.push_back(uint8_t(size >> (8 * i)));
        }
        // A block header and no payload. Where the garbage comes before valid blocks, a parser
        // that believed the size would swallow them as the payload.
        b.resize(wire::packetBlockHeaderSize, 0x11);
        return b;
    };
    auto unknownVersion = wire::encodeHeaderBlock({640, 360, 25});
    // Byte 4 comes right after the magic, so the parser recognises the start of a header and has
    // to turn it down on the version.
    unknownVersion[4] = 2;
    std::vector<uint8_t> noise(4096);
    std::mt19937 rng(7);
    std::generate(noise.begin(), noise.end(), [&] { return uint8_t(rng() % 75); }); // below 'K'

    const size_t capacity = 64 << 10;
    struct Case {
        const char* what;
        std::vector<uint8_t> garbage;
        // How often one copy of the garbage counts as a rejected block: a full magic with an
        // unacceptable header counts, while stray bytes and partial magics are just skipped.
        uint64_t rejected;
    };
    const Case cases[] = {
        {"random bytes", noise, 0},
        {"magic prefixes", bytesOf("KKVKVSKVSXKVSp"), 0},
        {"header of an unknown version", unknownVersion, 1},
        {"packet claiming 100 MiB", claim(100u << 20), 1},
        {"packet just over the packet limit", claim(wire::maxPacketPayload + 1), 1},
        {"packet longer than the buffer", claim(capacity), 1},
    };
    for (const Case& c : cases) {
        for (const size_t chunk : {size_t(1), size_t(4096), size_t(1) << 20}) {
            SCOPED_TRACE(std::string(c.what) + ", chunks of " + std::to_string(chunk));
            // Before the first block, between two packets, and at the very end.
            std::vector<uint8_t> input = c.garbage;
            input.insert(input.end(), stream.bytes.begin(), stream.bytes.begin() + stream.boundaries[2]);
            input.insert(input.end(), c.garbage.begin(), c.garbage.end());
            input.insert(input.end(), stream.bytes.begin() + stream.boundaries[2], stream.bytes.end());
            input.insert(input.end(), c.garbage.begin(), c.garbage.end());

            BlockParser parser(capacity);
            std::vector<Seen> out;
            for (size_t at = 0; at < input.size(); at += chunk) {
                ASSERT_TRUE(parser.append({input.data() + at, std::min(chunk, input.size() - at)}));
                auto more = drain(parser);
                out.insert(out.end(), more.begin(), more.end());
            }
            EXPECT_EQ(out, stream.blocks);
            // The garbage went in three times, hence the factor.
            EXPECT_EQ(parser.rejectedBlocks(), 3 * c.rejected);
            EXPECT_GT(parser.skippedBytes(), 0u);
            // Only a possible magic prefix may stay behind.
            EXPECT_LT(parser.buffered(), 4u);
        }
    }
}

TEST(PlaysdkBlockParser, FullBufferRefusesWholeChunksUntilDrained) {
    const Stream stream = sampleStream();
    const auto block = [&](size_t i) {
        // The last block has no following boundary and ends with the stream.
        const size_t end = i + 1 < stream.boundaries.size() ? stream.boundaries[i + 1] : stream.bytes.size();
        return std::span<const uint8_t>(stream.bytes.data() + stream.boundaries[i],
                                        end - stream.boundaries[i]);
    };
    // Room for the header and the first packet, exactly.
    BlockParser parser(block(0).size() + block(1).size());
    ASSERT_TRUE(parser.append(block(0)));
    ASSERT_TRUE(parser.append(block(1)));
    EXPECT_EQ(parser.buffered(), parser.capacity());

    // Larger than the header block, smaller than the first packet block.
    const auto later = block(4);
    ASSERT_GT(later.size(), block(0).size());
    EXPECT_FALSE(parser.append(later));
    EXPECT_EQ(parser.buffered(), parser.capacity()) << "a refused chunk leaves nothing behind";
    ASSERT_TRUE(parser.next());
    EXPECT_FALSE(parser.append(later)) << "still does not fit";
    // Taking the header alone freed too little; once the packet is out too, the buffer is empty
    // and the chunk fits.
    ASSERT_TRUE(parser.next());
    EXPECT_TRUE(parser.append(later));
    EXPECT_THAT(drain(parser), ::testing::ElementsAre(stream.blocks[4]));
}

TEST(PlaysdkBlockParser, ChunkCompletingTheWaitingBlockIsTakenEvenOverCapacity) {
    const auto first = wire::encodePacketBlock(1000, true, payload(3000, 5).data(), 3000);
    const auto second = wire::encodePacketBlock(1040, false, payload(2000, 6).data(), 2000);
    // The rest of the first block plus the whole second one. With the 1500 bytes already buffered
    // that makes first.size() + second.size(), well over the capacity of first.size() + 100.
    std::vector<uint8_t> straddling(first.begin() + 1500, first.end());
    straddling.insert(straddling.end(), second.begin(), second.end());

    BlockParser parser(first.size() + 100);
    ASSERT_TRUE(parser.append({first.data(), 1500}));
    ASSERT_FALSE(parser.next());
    // Refusing would lock the caller out for good: nothing can drain until
    // the first block is complete.
    ASSERT_TRUE(parser.append(straddling));
    const auto blocks = drain(parser);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].timestampMs, 1000);
    EXPECT_EQ(blocks[1].payload, payload(2000, 6));

    // With a complete block waiting, the limit holds.
    ASSERT_TRUE(parser.append(first));
    // Just 100 bytes are free, but here draining the first block would make room, so the caller
    // can be told to wait.
    EXPECT_FALSE(parser.append(second));
}

TEST(PlaysdkBlockParser, GarbageDoesNotPileUpInASmallBuffer) {
    std::vector<uint8_t> noise(1 << 20);
    std::mt19937 rng(11);
    std::generate(noise.begin(), noise.end(), [&] { return uint8_t(rng()); });
    // Random bytes could spell a magic by chance; this test is about volume.
    for (size_t i = 0; i < noise.size(); ++i) {
        if (noise[i] == 'K') {
            noise[i] = 'k';
        }
    }
    BlockParser parser(4096);
    // Each round puts 1 MiB into a 4096-byte buffer and must leave it empty: without a 'K', not
    // even the last bytes can begin a magic.
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(parser.append(noise)) << "nothing usable is buffered, so nothing blocks the chunk";
        EXPECT_FALSE(parser.next());
        EXPECT_EQ(parser.buffered(), 0u);
    }
    // Skipping the noise must leave the parser ready for a block that starts at the very next
    // byte.
    const auto header = wire::encodeHeaderBlock({704, 576, 15});
    ASSERT_TRUE(parser.append(header));
    const auto block = parser.next();
    ASSERT_TRUE(block);
    EXPECT_EQ(block->header.width, 704u);
}

} // namespace
} // namespace playsdk
