#pragma once

#include <string>
#include <vector>

namespace ovrix::common_code {

// What a load from memory reports of one of its input archives: the names of that input's maps,
// in collection order.
struct PartialMapCollectionMetadata {
    std::vector<std::string> targetNames;
};

}  // namespace ovrix::common_code
