#pragma once

#include "engine/planes/PlaneDetectionContextInternal.h"
#include "engine/planes/Point3dProps.h"

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <vector>

namespace recon {

// Plane coordinates (u = xAxis . (p - center), v = yAxis . (p - center)) of the listed points,
// in list order, and their bounds. Without points the bounds stay at +/- the largest float;
// a not-a-number coordinate leaves them unchanged.
void evaluatePlanePoints2d(const std::vector<std::int32_t>& ids, const std::vector<Point3dProps>& points,
                           const Eigen::Vector3f& center, const Eigen::Vector3f& xAxis, const Eigen::Vector3f& yAxis,
                           double& uMin, double& vMin, double& uMax, double& vMax,
                           std::vector<std::array<float, 2>>& points2d);
void evaluatePlanePoints2d(const std::vector<Eigen::Vector3f>& positions, const Eigen::Vector3f& center,
                           const Eigen::Vector3f& xAxis, const Eigen::Vector3f& yAxis, double& uMin, double& vMin,
                           double& uMax, double& vMax, std::vector<std::array<float, 2>>& points2d);

// The main extent (distance of the point farthest from the points' mean) and the width across
// it, within the plane of `normal`. Both are 0 for fewer than 3 points, and when every point lies
// at the mean.
void evaluatePlaneExtension(const std::vector<std::int32_t>& ids, const std::vector<Point3dProps>& points,
                            const Eigen::Vector3f& normal, float& extensionMax, float& extensionWidth);

// Per axis, the element count / 2 of the listed points' sorted coordinates (the upper middle for
// an even count); (0, 0, 0) for no point.
Eigen::Vector3f getPoints3dMedian(const PlaneDetectionContextInternal& ctx, const std::vector<std::int32_t>& ids);

}  // namespace recon
