/*
 * Encodes and decodes a little-endian binary format and carries it over sockets. Writer appends
 * fields to a buffer and Reader takes them back in the same order, checking the remaining size
 * before each read. Frames, a length and a type followed by a payload, are built on Writer and
 * travel through loops that handle partial transfers. The header and packet blocks each start with
 * their own four magic bytes.
 */
#include "wire.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace wire {

Writer& Writer::u8(uint8_t v) {
    _out.push_back(v);
    return *this;
}

// Low byte first: 0x1234 is stored as 34 12.
Writer& Writer::u16(uint16_t v) {
    _out.push_back(static_cast<uint8_t>(v));
    _out.push_back(static_cast<uint8_t>(v >> 8));
    return *this;
}

Writer& Writer::u32(uint32_t v) {
    for (int i = 0; i < 4; ++i)
        _out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
}

Writer& Writer::u64(uint64_t v) {
    for (int i = 0; i < 8; ++i)
        _out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
}

Writer& Writer::bytes(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    _out.insert(_out.end(), p, p + size);
    return *this;
}

// The length prefix has 16 bits, so longer text is cut to 65535 bytes to keep the prefix and the
// data in step.
Writer& Writer::text16(const std::string& s) {
    const size_t n = std::min<size_t>(s.size(), 0xFFFF);
    u16(static_cast<uint16_t>(n));
    return bytes(s.data(), n);
}

// On a shortage the reader jumps to its end, as the other reads do, so later reads of one byte or
// more fail too and a caller may check a whole chain at once.
bool Reader::skip(size_t n) {
    if (remaining() < n) {
        _p = _end;
        return false;
    }
    _p += n;
    return true;
}

bool Reader::u8(uint8_t& v) {
    if (remaining() < 1) {
        _p = _end;
        return false;
    }
    v = *_p++;
    return true;
}

bool Reader::u16(uint16_t& v) {
    if (remaining() < 2) {
        _p = _end;
        return false;
    }
    v = static_cast<uint16_t>(_p[0] | (_p[1] << 8));
    _p += 2;
    return true;
}

bool Reader::u32(uint32_t& v) {
    if (remaining() < 4) {
        _p = _end;
        return false;
    }
    v = 0;
    // Widened before the shift, because a byte is promoted to a signed int and shifting it by 24
    // could reach the sign bit.
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(_p[i]) << (8 * i);
    _p += 4;
    return true;
}

bool Reader::i32(int32_t& v) {
    uint32_t u = 0;
    if (!u32(u))
        return false;
    // Keeps the bit pattern, so FF FF FF FF reads as -1.
    v = static_cast<int32_t>(u);
    return true;
}

bool Reader::u64(uint64_t& v) {
    if (remaining() < 8) {
        _p = _end;
        return false;
    }
    v = 0;
    for (int i = 0; i < 8; ++i)
        v |= static_cast<uint64_t>(_p[i]) << (8 * i);
    _p += 8;
    return true;
}

bool Reader::i64(int64_t& v) {
    uint64_t u = 0;
    if (!u64(u))
        return false;
    v = static_cast<int64_t>(u);
    return true;
}

bool Reader::text16(std::string& s) {
    uint16_t n = 0;
    if (!u16(n) || remaining() < n) {
        _p = _end;
        return false;
    }
    s.assign(reinterpret_cast<const char*>(_p), n);
    _p += n;
    return true;
}

// The length counts the type byte but not itself: a payload of 3 bytes gives length 4 and a frame
// of 8 bytes.
std::vector<uint8_t> encodeFrame(Type type, const std::vector<uint8_t>& payload) {
    Writer w;
    w.u32(static_cast<uint32_t>(payload.size() + 1))
        .u8(static_cast<uint8_t>(type))
        .bytes(payload.data(), payload.size());
    return w.take();
}

namespace {

bool readAll(int fd, uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r < 0 && errno == EINTR)
            continue;
        // Zero means that the peer closed the connection, which counts as a failure here because
        // bytes are still owed.
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

} // namespace

bool sendBytes(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
        // SIGPIPE that would end the process.
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// One frame may take several send() calls, so threads sharing a socket must serialise their calls
// or their frames may mix.
bool sendFrame(int fd, Type type, const std::vector<uint8_t>& payload) {
    const std::vector<uint8_t> bytes = encodeFrame(type, payload);
    return sendBytes(fd, bytes.data(), bytes.size());
}

bool readFrame(int fd, Frame& frame) {
    uint8_t head[5];
    if (!readAll(fd, head, 4))
        return false;
    const uint32_t length =
        head[0] | (head[1] << 8) | (head[2] << 16) | (static_cast<uint32_t>(head[3]) << 24);
    // Checked before the payload is resized, so a bad length cannot cause a huge allocation; 0 is
    // invalid because the type byte is always counted.
    if (length < 1 || length > maxFrameLength)
        return false;
    if (!readAll(fd, head + 4, 1))
        return false;
    frame.type = static_cast<Type>(head[4]);
    frame.payload.resize(length - 1);
    return frame.payload.empty() || readAll(fd, frame.payload.data(), frame.payload.size());
}

std::vector<uint8_t> encodeHeaderBlock(const StreamHeader& header) {
    Writer w;
    w.bytes(headerMagic, 4).u32(1).u32(header.width).u32(header.height).u32(header.fps).u32(header.codec);
    return w.take();
}

std::vector<uint8_t> encodePacketBlock(int64_t timestampMs, bool keyFrame, const uint8_t* payload,
                                       size_t size) {
    // The size comes before the payload so a reader knows where the block ends.
    Writer w;
    w.bytes(packetMagic, 4)
        .u32(static_cast<uint32_t>(size))
        .i64(timestampMs)
        .u32(keyFrame ? keyFrameFlag : 0)
        .bytes(payload, size);
    return w.take();
}

std::optional<StreamHeader> parseHeaderBlock(const uint8_t* data, size_t size) {
    // The size test guards the comparison that follows it. Bytes after the header are ignored, and
    // a version other than 1 is refused below.
    if (!data || size < headerBlockSize || std::memcmp(data, headerMagic, 4) != 0)
        return std::nullopt;
    Reader r(data + 4, size - 4);
    uint32_t version = 0;
    StreamHeader h;
    if (!r.u32(version) || !r.u32(h.width) || !r.u32(h.height) || !r.u32(h.fps) || !r.u32(h.codec) ||
        version != 1)
        return std::nullopt;
    return h;
}

} // namespace wire
