#include "engine/mapping/BadPointRemoval.h"

#include "engine/map/Map.h"
#include "engine/map/MapReader.h"
#include "engine/map/MapWriter.h"

namespace keldra {

std::optional<std::size_t> BadPointRemoval::removeFlagged(Map& map, long ownerId, std::vector<MapPoint>& scratch) {
    MapReader reader(map);
    if (!reader.hasBadPoints()) {
        return std::nullopt;
    }
    scratch.clear();
    for (const MapPoint& point : reader.getPoints()) {
        if (point->bad) {
            scratch.push_back(point);
        }
    }
    const std::size_t removed = scratch.size();
    if (removed > 0) {
        MapWriter writer(map);
        writer.removeBadPoints(scratch);
        writer.buildForest(writer.getPoints(), Map::kMapperTrees, ownerId);
    }
    scratch.clear();
    return removed;
}

}  // namespace keldra
