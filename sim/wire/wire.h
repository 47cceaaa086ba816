#pragma once

// Frames and stream blocks of the recorder protocol (sim/recorder/PROTOCOL.md),
// shared by the recorder simulator and the stand-in libraries.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wire {

constexpr uint32_t maxFrameLength = 4u << 20;

enum class Type : uint8_t {
    Login = 0x01,
    LoginOk = 0x02,
    LoginFail = 0x03,
    Ptz = 0x04,
    PtzResult = 0x05,
    Logout = 0x06,
    Ping = 0x07,
    Pong = 0x08,
    OpenLive = 0x10,
    OpenPlayback = 0x11,
    OpenOk = 0x12,
    OpenFail = 0x13,
    Block = 0x14,
    Progress = 0x15,
    End = 0x16,
    Pause = 0x17,
    Speed = 0x18,
    Control = 0x30,
    ControlOk = 0x31,
    ControlFail = 0x32,
};

struct Frame {
    Type type{};
    std::vector<uint8_t> payload;
};

// Appends little-endian values to a payload.
class Writer {
public:
    Writer& u8(uint8_t v);
    Writer& u16(uint16_t v);
    Writer& u32(uint32_t v);
    Writer& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
    Writer& u64(uint64_t v);
    Writer& i64(int64_t v) { return u64(static_cast<uint64_t>(v)); }
    Writer& bytes(const void* data, size_t size);
    Writer& text16(const std::string& s); // u16 length + bytes
    std::vector<uint8_t> take() { return std::move(_out); }

private:
    std::vector<uint8_t> _out;
};

// Reads little-endian values; every read fails (and stays failed) past the end.
class Reader {
public:
    Reader(const uint8_t* data, size_t size)
        : _p(data)
        , _end(data + size) {}
    explicit Reader(const std::vector<uint8_t>& v)
        : Reader(v.data(), v.size()) {}
    bool u8(uint8_t& v);
    bool u16(uint16_t& v);
    bool u32(uint32_t& v);
    bool i32(int32_t& v);
    bool u64(uint64_t& v);
    bool i64(int64_t& v);
    bool text16(std::string& s);
    // Moves past n bytes without reading them.
    bool skip(size_t n);
    size_t remaining() const { return static_cast<size_t>(_end - _p); }
    const uint8_t* position() const { return _p; }

private:
    const uint8_t* _p;
    const uint8_t* _end;
};

// The bytes of one frame on the wire.
std::vector<uint8_t> encodeFrame(Type type, const std::vector<uint8_t>& payload);

// Blocking socket helpers. All return false on a closed or failed socket.
bool sendBytes(int fd, const uint8_t* data, size_t size);
bool sendFrame(int fd, Type type, const std::vector<uint8_t>& payload);
// Reads one frame; false on end of stream, error or an oversized length.
bool readFrame(int fd, Frame& frame);

// Stream blocks handed to the data callbacks and to the play library.
constexpr char headerMagic[4] = {'K', 'V', 'S', 'H'};
constexpr char packetMagic[4] = {'K', 'V', 'S', 'P'};
constexpr size_t headerBlockSize = 24;
constexpr size_t packetBlockHeaderSize = 20;
constexpr uint32_t maxPacketPayload = 8u << 20;
constexpr uint32_t keyFrameFlag = 1;

// The codec values a header block carries.
constexpr uint32_t codecH264 = 264;
constexpr uint32_t codecH265 = 265;

struct StreamHeader {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t fps = 0;
    uint32_t codec = codecH264; // any value is carried; readers decide what they understand
};

std::vector<uint8_t> encodeHeaderBlock(const StreamHeader& header);
std::vector<uint8_t> encodePacketBlock(int64_t timestampMs, bool keyFrame, const uint8_t* payload,
                                       size_t size);
// Parses a complete header block (exactly as encoded); none when it is not one.
std::optional<StreamHeader> parseHeaderBlock(const uint8_t* data, size_t size);

} // namespace wire
