#pragma once

#include "engine/serialization/PointXY.h"
#include "engine/serialization/PointXYZ.h"

#include <vector>

namespace recon {

// The convex hull of a plane's inliers: its vertices in hull order (counter-clockwise in the
// plane's (u, v) frame), in world coordinates and in plane coordinates. Both lists are always of
// equal length.
struct ConvexHull3D {
    std::vector<keldra::PointXYZ> points3d;
    std::vector<keldra::PointXY> points2d;
};

}  // namespace recon
