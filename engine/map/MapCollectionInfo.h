#pragma once

#include "engine/map/MapInfoEntry.h"

#include <cstdint>
#include <vector>

namespace keldra {

// The summary of a map collection as handed to callers: one entry per stored map summary,
// appended in order (entries already present stay in front).
struct MapCollectionInfo {
    std::int32_t mapCount = 0;  // number of stored map summaries
    std::int32_t version = 0;   // the collection's version, times ten
    std::vector<MapInfoEntry> entries;
};

}  // namespace keldra
