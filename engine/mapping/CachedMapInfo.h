#pragma once

#include "engine/map/KeyFrame.h"
#include "engine/map/MapScales.h"
#include "engine/serialization/PointXYZ.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace keldra {

// The summary of a map that a mapper keeps for its tracker, plane detection and the statistics,
// refreshed after each change of the map. The mapper guards `mapScales` and the lists with
// mutexes of its own (a copy made by Trevalo::getMapInfo takes them); the counters are atomics
// that any thread may read.
class CachedMapInfo {
public:
    // The map's extents without outliers.
    MapScales mapScales;
    // Keyframes waiting to enter the map (the external-pose mapper's); the camera-tracked
    // mapper leaves it empty.
    std::vector<KeyFrame> keyFrameHandles;
    // Per map point, in the map's point order: world position, whether it is initialised
    // (plane detection ignores the parallax of points that are not), largest parallax in
    // degrees, and the number of keyframes that measure it.
    std::vector<PointXYZ> pointPositions;
    std::vector<bool> pointInitialized;
    std::vector<float> pointMaxParallax;
    std::vector<std::int32_t> pointMeasurementCount;
    std::atomic<int> keyFrameCount{0};
    std::atomic<int> pointCount{0};
    std::atomic<bool> mapInitialized{false};
    // Mean over the keyframes of their scene-depth median; 0 without keyframes.
    std::atomic<float> meanSceneDepth{0.0f};
    // The map's update counter at the refresh.
    std::atomic<std::int32_t> updateCounter{0};
    // The mapper's owner id; -1 until the first refresh.
    std::atomic<long> ownerId{-1};
};

}  // namespace keldra
