#pragma once

#include "engine/map/MapPoint.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace keldra {

class Map;

// The bad-point handling of the keyframe mappers: once the map's bad-point flag is up, the
// points marked bad leave the map and the point forest is rebuilt over the others.
class BadPointRemoval {
public:
    // Nothing, and no result, while the flag is down. Otherwise the points marked bad (listed in
    // `scratch`, which is emptied again) leave the map and, when there was one, the forest is
    // rebuilt with the mappers' tree count, `ownerId` owning its pool tasks; returns how many
    // went. Takes a reader, and the writer for the change while it holds it.
    static std::optional<std::size_t> removeFlagged(Map& map, long ownerId, std::vector<MapPoint>& scratch);
};

}  // namespace keldra
