#include "stream_table.h"

#include "vidrelay.h"

namespace bridge {

int32_t StreamTable::enter(std::unique_ptr<StreamRecord> record) {
    std::lock_guard lock(_mutex);
    const int32_t id = _nextId++;
    _streams.emplace(id, std::move(record));
    return id;
}

std::unique_ptr<StreamRecord> StreamTable::take(int32_t id) {
    std::lock_guard lock(_mutex);
    auto it = _streams.find(id);
    if (it == _streams.end())
        return nullptr;
    std::unique_ptr<StreamRecord> record = std::move(it->second);
    _streams.erase(it);
    return record;
}

StreamRecord* StreamTable::find(int32_t id) {
    std::lock_guard lock(_mutex);
    auto it = _streams.find(id);
    return it == _streams.end() || it->second->stopAsked ? nullptr : it->second.get();
}

void StreamTable::markStopAsked(int32_t id) {
    std::lock_guard lock(_mutex);
    if (auto it = _streams.find(id); it != _streams.end())
        it->second->stopAsked = true;
}

int32_t StreamTable::position(int32_t id) {
    std::lock_guard lock(_mutex);
    auto it = _streams.find(id);
    return it == _streams.end() || it->second->stopAsked ? BRIDGE_POS_UNKNOWN_STREAM
                                                         : it->second->position.load();
}

} // namespace bridge
