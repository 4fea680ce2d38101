#pragma once

#include <limits>

namespace keldra {

// One descriptor match between a query list and a training list: the two indices, the match's
// distance (a Hamming distance for binary descriptors) and, where the producer records it,
// the ratio of the best to the second-best distance.
//
// A default match holds -1, -1 and the largest finite float in both scores: in a
// nearest-neighbour list such an entry means "no match found for this place". A plain
// aggregate, so producers can write Match{query, train, distance} and leave the ratio unset.
struct Match {
    int queryIdx = -1;
    int trainIdx = -1;
    float distance = std::numeric_limits<float>::max();
    float ratio = std::numeric_limits<float>::max();
};

}  // namespace keldra
