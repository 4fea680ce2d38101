#pragma once

#include "engine/map/TargetProperties.h"

#include <array>
#include <cstdint>

namespace keldra {

// One tracked target's result for one frame, filled by its tracker (or a map initialiser) and
// copied by the tracker manager into the engine's per-frame state. A plain value: copies are
// deep, the properties' name and bytes included.
//
// Matrices are 4 x 4, column-major, as OpenGL takes them.
struct TargetState {
    // Target to camera (model-view); with an external pose, the target in the external world.
    std::array<float, 16> poseMatrix{};
    // The frame's external pose (camera from world) when it carries one, else the identity
    // (image tracker); the SDK converts the pose differently when this is the identity.
    std::array<float, 16> externalPoseMatrix{};
    // The camera's projection, written by the SLAM tracker; the image tracker leaves it zero.
    std::array<float, 16> projectionMatrix{};
    bool isTracked = false;
    bool isValid = false;  // the pose is valid; set together with isTracked
    // The tracker instance's unique number, reported as the target's id in the statistics.
    std::int32_t trackerNumber = 0;
    float depthScale = 1.0f;  // scale factor from depth data
    TargetProperties targetProperties;
    std::int32_t extendedTrackingQuality = -1;  // -1 bad, 0 average, 1 good
};

}  // namespace keldra
