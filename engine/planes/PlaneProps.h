#pragma once

#include "engine/planes/ConvexHull3D.h"

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace recon {

// A working plane of one detection run. Point lists hold positions in the run's point list.
// Fields the run has not computed yet are not-a-number (a merge of two planes found in the same
// run reads the centre and axes of a record that none of its steps has set).
//
// Copying (construction and assignment) copies every field but the two tested-id lists: a copy
// starts with them empty, an assignment keeps the target's own. Moving relocates the whole
// record, lists included (a plane list that grows or closes a gap keeps every plane's lists).
struct PlaneProps {
    static constexpr float kUnset = std::numeric_limits<float>::quiet_NaN();

    PlaneProps() = default;
    PlaneProps(const PlaneProps& other);
    PlaneProps(PlaneProps&& other) noexcept = default;
    PlaneProps& operator=(const PlaneProps& other);
    PlaneProps& operator=(PlaneProps&& other) noexcept = default;
    ~PlaneProps() = default;

    Eigen::Vector3f center = Eigen::Vector3f::Constant(kUnset);      // origin of the frame, on the plane
    Eigen::Vector3f normal = Eigen::Vector3f::Constant(kUnset);      // unit normal
    Eigen::Vector3f hullCenter = Eigen::Vector3f::Constant(kUnset);  // reference point of in-hull tests
    double confidence = 0.0;  // 0 marks a dissolved plane
    std::vector<std::int32_t> pointIds;            // inliers
    std::vector<std::int32_t> outlierIds;          // within the outlier distance
    std::vector<std::int32_t> outlierExtendedIds;  // within the extended outlier distance
    std::vector<std::array<float, 2>> points2d;    // plane coordinates of pointIds, same order
    double inlierDistMax = std::numeric_limits<double>::quiet_NaN();  // the plane's thickness
    std::int32_t persistentId = -1;  // output id; negative for a plane first found in this run
    std::int32_t id = -1;            // position in the run's plane list
    bool reported = false;           // came from the previous output
    std::uint8_t type = 0;           // keldra::PlaneType
    double uMin = 0.0;  // extent of points2d
    double vMin = 0.0;
    double uMax = 0.0;
    double vMax = 0.0;
    Eigen::Vector3f xAxis = Eigen::Vector3f::Constant(kUnset);
    Eigen::Vector3f yAxis = Eigen::Vector3f::Constant(kUnset);
    Eigen::Vector3f axesNormal = Eigen::Vector3f::Constant(kUnset);  // normal the axes were built for
    // Statistics cached by the confidence computation (not-a-number: not computed).
    float keyframesMean = kUnset;
    float parallaxMean = kUnset;
    float extensionRatio = kUnset;
    float extensionMax = kUnset;
    float extensionWidth = kUnset;
    // Spacing of the inliers.
    float knnDistanceMean = kUnset;
    float knnDistanceMax = kUnset;
    float knnDistanceMin = kUnset;
    bool confidenceBonus = false;  // re-created plane that was live: scores a bonus
    ConvexHull3D convexHull;
    // A half-space the plane may not grow out of: (p - point) . direction >= 0 is allowed.
    std::optional<std::array<float, 3>> halfSpacePoint;
    std::optional<std::array<float, 3>> halfSpaceDirection;
    bool normalChanged = true;      // the orientation fit accepted a new normal
    bool grown = true;              // the last region growing added more than 2 points
    bool thicknessOutdated = true;  // the last thickness choice changed it by 0.01 or more
    float normalChangeDeg = 0.0f;   // turn of the last accepted orientation fit
    float thicknessChange = 0.0f;   // change of inlierDistMax by the last thickness choice
    std::int32_t grownCount = 0;    // points added by the last region growing
    std::vector<std::int32_t> mergeTestedIds;         // persistent ids already tried for merging
    std::vector<std::int32_t> intersectionTestedIds;  // persistent ids already tested for crossing

private:
    // Every field but the tested-id lists.
    void assignGeometry(const PlaneProps& other);
};

}  // namespace recon
