#pragma once

#include "engine/map/TargetProperties.h"

#include <cstdint>
#include <vector>

namespace keldra {

// A dataset's summary, filled by DatasetBase::getCollectionInfo. Datasets append their targets'
// records and never clear the list, so records already present stay in front.
struct CollectionInfo {
    std::int32_t targetCount = 0;                    // targets (or maps) of the dataset that filled it last
    std::vector<TargetProperties> targetProperties;  // one per target (or map), in dataset order
    std::int32_t version = 0;                        // format version times ten (50 is 5.0)
};

}  // namespace keldra
