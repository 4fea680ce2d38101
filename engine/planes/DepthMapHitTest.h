#pragma once

#include "engine/map/KeyFrame.h"

#include <Eigen/Core>

#include <optional>

namespace ovrix::sdk {
class ManagedCameraFrame;
}

namespace keldra {

// Reads the world point under a touched image position off a camera frame's depth map (depth
// along the viewing direction per pixel, 32-bit floats, optional confidence bytes on the same
// grid): the frame's copied data go into a keyframe of the frame's camera at the tracked pose,
// which the depth sampling reads. The keyframe and its images are made once and refilled, so
// repeated tests allocate nothing once they have seen the largest frame. Not thread-safe.
class DepthMapHitTest {
public:
    // The point at the normalised image position (x, y) and, when the depth around it gives one,
    // the surface normal there. `modelView` takes world points to the camera (its rotation is
    // made orthonormal first). False, nothing written, when the frame has no depth data (or
    // less than its stated size), no device pose, confidence data shorter than the depth map,
    // when (x, y) is not finite or the depth at the position is not valid.
    bool hitPoint(ovrix::sdk::ManagedCameraFrame& frame, const Eigen::Matrix4f& modelView, float x, float y,
                  Eigen::Vector3f& point, std::optional<Eigen::Vector3f>& normal);

private:
    KeyFrame keyFrame;
};

}  // namespace keldra
