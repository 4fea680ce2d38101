#pragma once

#include "common/core/PartialMapCollectionMetadata.h"

#include <vector>

namespace ovrix::common_code {

// What a map-collection load from memory reports of its inputs: one entry per input archive,
// in input order.
struct MapCollectionMetadata {
    std::vector<PartialMapCollectionMetadata> partialMetadata;
};

}  // namespace ovrix::common_code
