#pragma once

#include "engine/planes/ConvexHull3D.h"

#include <Eigen/Core>

#include <cstdint>
#include <vector>

namespace recon {

// A plane as detection hands it out, and as the next run takes it back for re-evaluation.
// `next` links alternative hypotheses of the same plane; the chain belongs to the plane, but a
// copy copies only the link: chains are freed by Reconstruction::deletePlanes alone.
struct Plane {
    std::int32_t id = -1;       // output id, stable across runs for a reported plane
    std::int32_t extraId = -1;  // carried to the engine's plane record unchanged
    std::vector<std::int32_t> pointIds;  // left empty by detection
    std::uint8_t type = 0;      // keldra::PlaneType
    Eigen::Vector3f center = Eigen::Vector3f::Zero();  // origin of the plane frame
    Eigen::Vector3f xAxis = Eigen::Vector3f::Zero();
    Eigen::Vector3f yAxis = Eigen::Vector3f::Zero();
    Eigen::Vector3f normal = Eigen::Vector3f::Zero();
    // Extent of the inliers along xAxis (u) and yAxis (v), measured from center.
    float uMin = 0.0f;
    float uMax = 0.0f;
    float vMin = 0.0f;
    float vMax = 0.0f;
    ConvexHull3D convexHull;  // filled in the detection mode with hulls only
    float confidence = 0.0f;  // 0 to 1
    float distMaxVert = 0.0f;   // the plane's thickness
    float distMaxHoriz = 0.0f;  // how far region growing reaches from an inlier
    std::int32_t removed = 0;   // 0 for a live plane; others are not reported
    Plane* next = nullptr;
};

}  // namespace recon
