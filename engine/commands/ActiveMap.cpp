/*
 * Bounds-checks the collection's active index before fetching its map, turning an out-of-range
 * index into null.
 */
#include "engine/commands/ActiveMap.h"

#include "engine/map/MapCollection.h"

#include <cstdint>

namespace keldra {

Map* activeMapOf(MapCollection& collection) {
    const std::int32_t index = collection.getActive();
    // A negative index is rejected first, so the unsigned cast only ever widens a non-negative
    // value.
    if (index < 0 || static_cast<std::uint64_t>(index) >= collection.size()) {
        return nullptr;
    }
    return &collection.getMapForIndex(index);
}

}  // namespace keldra
