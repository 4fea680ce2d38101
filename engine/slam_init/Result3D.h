#pragma once

#include <TooN/se3.h>

#include <cstdint>

namespace keldra {

// What one relocalisation of a camera frame against a map collection found: a plain value,
// copied by the recognition service per dataset. When `valid` is false the other fields hold
// what the last step of the search wrote (a pose that was tried, or the identity when no pose
// step ran).
struct Result3D {
    bool valid = false;
    // The recognised map in the collection; -1 when the collection recognised nothing.
    std::int32_t mapIndex = -1;
    // Camera from world, in the recognised map's world frame.
    TooN::SE3<float> pose;
    // Run time of the recognition; the relocaliser leaves it 0.
    double recoRunTime = 0.0;
    // Descriptor matches of the last matching stage that ran.
    std::int32_t matches = 0;
    // Inliers of the accepted pose over the points it was estimated from.
    float inlierRatio = 0.0f;
    // Matches against keyframe observations over the frame feature points they were made from.
    float matchesRatio = 0.0f;
};

}  // namespace keldra
