#pragma once

#include <cstdint>
#include <limits>

namespace keldra {

// The settings of one scale of the Vendel keypoint detector. A default-made record is the
// built-in configuration.
struct VendelKeypointDetectorLayerConfig {
    // Local maxima with a response at or below this go through the structure test.
    double refineThreshold = 100.0;
    // The least response of a keypoint.
    double minResponse = 50.0;
    // Radius R of the disc a response is gathered over; keypoints have size 2R + 1.
    std::int32_t radius = 3;
    // A candidate this close (or closer) to a stronger one is dropped; 0 keeps every candidate.
    double minDistance = 0.0;
    // The selection grid has gridSize x gridSize cells.
    std::int32_t gridSize = 8;
    // Keypoints per cell in the first selection pass, and in total per cell in the second.
    std::int32_t cellQuota = 0;
    std::int32_t cellLimit = std::numeric_limits<std::int32_t>::max();
    // Keypoints of the layer in all.
    std::int32_t maxKeypoints = std::numeric_limits<std::int32_t>::max();
};

}  // namespace keldra
