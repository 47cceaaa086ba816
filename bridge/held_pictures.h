#pragma once

#include "stream_table.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace bridge {

// Pictures that callers keep instead of borrowing (bridge_hold_frame). The
// decode callback never writes or frees a held picture: its slot gets another
// buffer, or the picture goes to another slot, and a picture whose stream has
// stopped lives on here until its last hold is given back. One per process,
// shared by every stream, because a hold may outlive its stream's record.
class HeldPictures {
public:
    // Guards the holds and, while a picture changes hands, the frame rings'
    // slots and newest pictures (see StreamRecord). Never held during a vendor
    // call or a conversion.
    std::mutex& mutex() { return _mutex; }

    // The members below expect mutex() to be held.
    void hold(std::shared_ptr<Picture> picture);
    bool isHeld(const Picture* picture) const;
    // One hold fewer on the picture of these pixels. `wasHeld` says whether
    // they were held at all; the picture comes back when that was its last
    // hold, for the caller to let go of outside the lock.
    std::shared_ptr<Picture> release(const uint8_t* pixels, bool& wasHeld);

private:
    struct Entry {
        std::shared_ptr<Picture> picture;
        int holds = 0;
    };
    std::mutex _mutex;
    std::unordered_map<const uint8_t*, Entry> _held; // guarded by _mutex; keyed by the picture's pixels
};

} // namespace bridge
