#pragma once

#include "engine/planes/ConvexHull3D.h"
#include "engine/planes/PlaneDetectionContextInternal.h"
#include "engine/planes/RansacSubSpace.h"

#include <Eigen/Core>

#include <cstdint>
#include <vector>

namespace recon {

// A sub-space of the run drawn with probability proportional to its point count (a shared empty
// one when there is none to draw from). Draws from the engine-wide random source when there are
// two or more.
RansacSubSpace& getPointsForRansac(PlaneDetectionContextInternal& ctx);

// Sorts every point of the run whose projection onto the plane lies over the hull into inliers,
// outliers and extended outliers by its distance from the plane. With `fixedVerticalDist`
// positive it is the inlier distance and the outlier distances are 1.5 and 2 times `inlierDist`;
// otherwise they are inlierDist and outlierRel, outlierExtRel times it.
void evaluateInOutliers(const Eigen::Vector3f& center, const Eigen::Vector3f& normal,
                        const Eigen::Vector3f& hullReference, double inlierDist, float fixedVerticalDist,
                        double outlierRel, double outlierExtRel, const PlaneDetectionContextInternal& ctx,
                        std::vector<std::int32_t>& inliers, std::vector<std::int32_t>& outliers,
                        std::vector<std::int32_t>& outliersExtended, const ConvexHull3D& hull);

}  // namespace recon
