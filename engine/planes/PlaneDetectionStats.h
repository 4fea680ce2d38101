#pragma once

#include <cstdint>

namespace recon {

// Point counters of one detection run.
struct PlaneDetectionStats {
    std::int32_t cntPointsValid = 0;              // points registered in the points grid
    std::int32_t cntPointsInitialized = 0;        // parallax values >= 0
    std::int32_t cntPointsValidParallax = 0;      // parallax values >= pointsParallaxMin
    std::int32_t cntPointsValidMeasurements = 0;  // measurement counts >= pointsKeyframesMin
    std::int32_t cntPointsValidInBB = 0;          // finite points strictly inside the cutoff cube
    std::int32_t cntPointsTotal = 0;              // all snapshot points
};

}  // namespace recon
