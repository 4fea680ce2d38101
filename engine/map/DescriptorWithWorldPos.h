#pragma once

#include <TooN/TooN.h>

#include <cstdint>
#include <vector>

namespace keldra {

// A binary descriptor of a map point with where and how it was recorded: one per observation
// of the point by a keyframe (SDTrackingPoint's measurement descriptors), or the point's own.
struct DescriptorWithWorldPos {
    std::vector<unsigned char> descriptor;
    // The recording camera's centre in world coordinates; view-angle tests measure the direction
    // from here to the point.
    TooN::Vector<3, float> cameraCentre = TooN::Zeros;
    // The recording camera's rotation as a rotation vector (exponential coordinates); the
    // matcher's orientation check takes the camera roll from it.
    TooN::Vector<3, float> cameraRotation = TooN::Zeros;
    std::int32_t level = 0;     // pyramid level of the measurement
    float orientation = 0.0f;  // keypoint orientation, degrees
};

}  // namespace keldra
