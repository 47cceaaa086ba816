/*
 * Keeps the started streams by id under one mutex and owns their records until a stop takes them
 * out. A start calls beginStart after its login and enter when the record is ready; a
 * disconnection that markLost sees in between is remembered and passed to the record. For a stop,
 * markStopAsked hides the stream from find, position and streamState, and take later hands over
 * ownership.
 */
#include "stream_table.h"

#include "vidrelay.h"

namespace bridge {

void StreamTable::beginStart(int64_t login) {
    std::lock_guard lock(_mutex);
    _startingLogin = login;
    _startingLost = false;
}

int32_t StreamTable::enter(std::unique_ptr<StreamRecord> record) {
    std::lock_guard lock(_mutex);
    if (record->loginHandle == _startingLogin && _startingLost)
        record->lost = true;
    _startingLogin = 0;
    _startingLost = false;
    const int32_t id = _nextId++;
    _streams.emplace(id, std::move(record));
    return id;
}

std::unique_ptr<StreamRecord> StreamTable::take(int32_t id) {
    std::lock_guard lock(_mutex);
    auto it = _streams.find(id);
    if (it == _streams.end())
        return nullptr;
    // Moved out before the erase, which would otherwise destroy the record with its map entry.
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

int StreamTable::markLost(int64_t login) {
    // Zero must stop here: _startingLogin is 0 between starts, so it would match with no start
    // running.
    if (login <= 0)
        return 0;
    std::lock_guard lock(_mutex);
    if (login == _startingLogin)
        _startingLost = true;
    int marked = 0;
    for (auto& [id, record] : _streams) {
        if (record->loginHandle == login) {
            record->lost = true;
            ++marked;
        }
    }
    return marked;
}

int32_t StreamTable::streamState(int32_t id) {
    std::lock_guard lock(_mutex);
    auto it = _streams.find(id);
    if (it == _streams.end() || it->second->stopAsked)
        return BRIDGE_STREAM_UNKNOWN;
    return it->second->lost ? BRIDGE_STREAM_LOST : BRIDGE_STREAM_ALIVE;
}

} // namespace bridge
