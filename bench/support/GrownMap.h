#pragma once

// The grown map of the tests (tests/engine/map/support/GrownMap.h) at the size of a grown SLAM
// map: 100 keyframes, 10,000 points, each seen by three keyframes. The smoke run (SmokeRun.h)
// grows a tenth of the points on a fifth of the keyframes: the same records and code paths,
// without minutes of building, saving and deflating a full map under the sanitizers.

#include "bench/support/SmokeRun.h"
#include "tests/engine/map/support/GrownMap.h"

#include <vector>

namespace ovrix::bench {

inline void growMap(keldra::Map& map, unsigned seed = 7) {
    const bool smoke = isSmokeRun();
    const int keyFrames = smoke ? keldra::test::kGrownKeyFrames / 5 : keldra::test::kGrownKeyFrames;
    const int points = smoke ? keldra::test::kGrownPoints / 10 : keldra::test::kGrownPoints;
    keldra::test::growMap(map, std::vector<keldra::KeyFrame>(keyFrames), std::vector<keldra::MapPoint>(points), seed);
}

}  // namespace ovrix::bench
