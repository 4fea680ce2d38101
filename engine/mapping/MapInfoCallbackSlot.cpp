/*
 * Holds one replaceable callback behind a mutex so setting, checking and invoking it are
 * serialized; the callback runs with the lock held, so replacing it waits for a running call.
 */
#include "engine/mapping/MapInfoCallbackSlot.h"

#include <utility>

namespace keldra {

void MapInfoCallbackSlot::set(Callback callback) {
    std::lock_guard<std::mutex> lock(_mutex);
    _callback = std::move(callback);
}

bool MapInfoCallbackSlot::isSet() {
    std::lock_guard<std::mutex> lock(_mutex);
    return static_cast<bool>(_callback);
}

void MapInfoCallbackSlot::call(CachedMapInfo& info) {
    std::lock_guard<std::mutex> lock(_mutex);
    // An empty slot makes call do nothing.
    if (_callback) {
        _callback(info);
    }
}

}  // namespace keldra
