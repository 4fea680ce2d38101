#pragma once

#include "engine/tracking_point/TrackingPoint.h"

namespace keldra {

// The settings of one call of LKTracker::trackPointsByLK. The defaults are the SLAM tracker's
// for a map that grows, with the configuration's compiled-in KLT values; its callers fill the
// record for every frame. The first six fields, in this order, make the settings of
// TrackingPoint::calcPositionKLT.
struct LKConfiguration {
    int windowSize = 12;                // side of the square window, pixels
    int maxIterations = 17;             // Lucas-Kanade iterations per level
    float epsilon = 0.0463576f;         // converged once a step's squared length is at most this
    float minEigExp = -8.29387f;        // least smaller eigenvalue per window pixel: 10^minEigExp
    float minDetExp = -7.71895f;        // least determinant of the gradient matrix: 10^minDetExp
    float stepSize = 1.32305f;          // factor of every step
    bool predictLevel = true;           // start on the level the change of viewing distance suggests
    int radius = -1;                    // half side of the search square per level; -1: the whole image
    int minBorder = 1;                  // least left and top coordinate of the template window
    int borderMargin = 3;               // distance the window keeps from the right and bottom edges
    bool calcTargetOffset = false;      // estimate the global image shift first

    TrackingPoint::KLTConfig kltConfig() const {
        return {windowSize, maxIterations, epsilon, minEigExp, minDetExp, stepSize};
    }
};

}  // namespace keldra
