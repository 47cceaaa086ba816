#include "held_pictures.h"

namespace bridge {

void HeldPictures::hold(std::shared_ptr<Picture> picture) {
    const uint8_t* pixels = picture->pixels.get();
    Entry& entry = _held[pixels];
    entry.picture = std::move(picture);
    ++entry.holds;
}

bool HeldPictures::isHeld(const Picture* picture) const {
    return picture && _held.count(picture->pixels.get()) > 0;
}

std::shared_ptr<Picture> HeldPictures::release(const uint8_t* pixels, bool& wasHeld) {
    const auto it = _held.find(pixels);
    wasHeld = it != _held.end();
    if (!wasHeld || --it->second.holds > 0)
        return nullptr;
    std::shared_ptr<Picture> last = std::move(it->second.picture);
    _held.erase(it);
    return last;
}

} // namespace bridge
