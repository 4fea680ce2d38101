#pragma once

#include "engine/camera/Point2d.h"

namespace keldra {

// One correspondence as the score-ranked homography search handles it.
class MatchPoint {
public:
    Point2d_<float> secondPoint;
    Point2d_<float> firstPoint;
    // Smaller is more reliable.
    float score = 0.0f;
    // Whether the final hypothesis counts it.
    bool inlier = false;
};

}  // namespace keldra
