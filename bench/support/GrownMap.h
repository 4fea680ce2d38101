#pragma once

// The grown map of the tests (tests/engine/map/support/GrownMap.h) at the size of a grown SLAM
// map: 100 keyframes, 10,000 points, each seen by three keyframes.

#include "tests/engine/map/support/GrownMap.h"

#include <vector>

namespace ovrix::bench {

inline void growMap(keldra::Map& map, unsigned seed = 7) {
    keldra::test::growMap(map, std::vector<keldra::KeyFrame>(keldra::test::kGrownKeyFrames),
                          std::vector<keldra::MapPoint>(keldra::test::kGrownPoints), seed);
}

}  // namespace ovrix::bench
