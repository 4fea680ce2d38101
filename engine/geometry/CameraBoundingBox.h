#pragma once

#include "common/core/Rectangle.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>

namespace keldra {

template <typename T>
class CameraModel_;

// The image-space bounding box, in pixels, of a width x height target lying in the plane z = 1
// of `pose`'s source frame, its longer side spanning -0.5 to 0.5 around the origin, seen
// through `camera` without its lens distortion. An all-zero rectangle when a corner does not
// project to a finite point within the 32-bit range (a corner at the camera's depth 0).
ovrix::sdk::Rectangle<int> calculateBoundingBox(const CameraModel_<float>& camera, const TooN::SE3<float>& pose,
                                                int width, int height);

}  // namespace keldra
