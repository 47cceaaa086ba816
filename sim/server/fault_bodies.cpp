#include "fault_bodies.h"

#include <algorithm>
#include <string>
#include <thread>

namespace vodsim {

namespace {

const char* const octets = "application/octet-stream";

// The filler of endless and oversized bodies.
const std::string& filler() {
    static const std::string bytes(64 * 1024, 'K');
    return bytes;
}

// A body set as text becomes a provider of the same bytes and length, so that
// the wrappers below see every body the same way. False when there is no body
// to send (httplib keeps no provider for an empty one).
bool asProvider(httplib::Response& res) {
    if (!res.content_provider_ && !res.body.empty()) {
        const std::string body = std::move(res.body);
        const std::string type = res.get_header_value("Content-Type");
        res.body.clear();
        res.headers.erase("Content-Type");
        res.set_content_provider(
            body.size(), type, [body](size_t offset, size_t length, httplib::DataSink& sink) {
                return sink.write(body.data() + offset, std::min(length, body.size() - offset));
            });
    }
    return bool(res.content_provider_);
}

} // namespace

void cutBody(httplib::Response& res, size_t limit) {
    if (!asProvider(res))
        return;
    auto provider = res.content_provider_;
    res.content_provider_ = [provider, limit](size_t offset, size_t length, httplib::DataSink& sink) {
        if (offset >= limit)
            return false;
        return provider(offset, std::min(length, limit - offset), sink);
    };
}

void endlessBody(httplib::Response& res, size_t chunkBytes) {
    res.status = 200;
    const size_t chunk = std::clamp<size_t>(chunkBytes, 1, filler().size());
    res.set_chunked_content_provider(
        octets, [chunk](size_t, httplib::DataSink& sink) { return sink.write(filler().data(), chunk); });
}

void fillerBody(httplib::Response& res, uint64_t length) {
    res.status = 200;
    res.set_content_provider(length, octets, [](size_t, size_t length, httplib::DataSink& sink) {
        return sink.write(filler().data(), std::min(length, filler().size()));
    });
}

void trickleBody(httplib::Response& res, std::chrono::milliseconds every) {
    if (!asProvider(res))
        return;
    auto provider = res.content_provider_;
    // A chunked provider is handed no length and writes what it writes: an
    // endless body is made a byte per write for this (endlessBody(res, 1)).
    res.content_provider_ = [provider, every](size_t offset, size_t length, httplib::DataSink& sink) {
        std::this_thread::sleep_for(every);
        return provider(offset, std::min<size_t>(length, 1), sink);
    };
}

} // namespace vodsim
