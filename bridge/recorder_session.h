#pragma once

#include "requests.h"
#include "stream_table.h"
#include "vendor_table.h"

#include <cstdint>
#include <memory>

namespace bridge {

struct RecorderLogin {
    int64_t handle = 0;   // > 0 when the recorder took the login
    int32_t error = 0;    // the vendor's reason when it did not
    int32_t channels = 0; // from the device information the login fills
};

RecorderLogin loginToRecorder(const VendorTable& v, const char* address, int32_t port, const char* user,
                              const char* password);

enum class StreamKind { live, playback };

// What every stream start does first, on SdkThread: log in to the recorder and
// take a decoder port in the kind's open mode (real-time for live, file for
// playback). The record holds both. Null, with the bridge's code in `failure`,
// when either step failed; nothing is left open then.
std::unique_ptr<StreamRecord> openSession(const Recorder& recorder, StreamKind kind, int32_t& failure);

// Lets go of the decoder port (stopping its stream when it was opened) and of
// the recorder login: how a stop ends, and a start that failed after
// openSession.
void closeSession(const VendorTable& v, const StreamRecord& record);

} // namespace bridge
