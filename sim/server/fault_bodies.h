#pragma once

// Answer bodies that misbehave, for the fault rules: cut short, endless,
// oversized or sent a byte at a time. Each works on whatever body the answer
// already has, so they combine with the real handlers.

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace vodsim {

// Keeps the announced length but stops sending after `limit` bytes, so the
// client sees the connection end in the middle of the body.
void cutBody(httplib::Response& res, size_t limit);
// A 200 answer without a length whose body never ends; `chunkBytes` go out
// per write.
void endlessBody(httplib::Response& res, size_t chunkBytes);
// A 200 answer of `length` filler bytes announced by their Content-Length;
// made as they are sent, so any length costs no memory.
void fillerBody(httplib::Response& res, uint64_t length);
// Sends the answer's body one byte at a time, `every` apart.
void trickleBody(httplib::Response& res, std::chrono::milliseconds every);

} // namespace vodsim
