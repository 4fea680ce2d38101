#pragma once

#include <cstdint>
#include <vector>

namespace keldra {

template <typename T, typename I>
struct KNN;

// The nearest neighbours of one point, nearest first. Entries past the neighbours found read
// distance 3.4028235e38 and point -1.
template <>
struct KNN<float, int> {
    struct Entry {
        float distanceSquared;
        int point;
    };

    std::int32_t tag = 0;  // not touched by the forest
    std::vector<Entry> entries;
};

}  // namespace keldra
