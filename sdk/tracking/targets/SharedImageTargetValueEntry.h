#pragma once

#include <string>

namespace ovrix::universal_sdk {

// The value last reported for one ordered pair of image targets, found by all four keys.
template <typename T>
struct SharedImageTargetValueEntry {
    std::string firstTargetName;
    std::string secondTargetName;
    long firstUniqueId = 0;
    long secondUniqueId = 0;
    T value{};
};

}  // namespace ovrix::universal_sdk
