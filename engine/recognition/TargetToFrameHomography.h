#pragma once

#include "engine/foundation/PlanarGeometry.h"

namespace keldra {

class StereoInitializer;

// The homography that maps target pixels into full-frame pixels after `initializer` estimated a
// relative pose (calculatePose returned true): the pixel matrix [[fx, 0, cx], [0, fy, cy],
// [0, 0, 1]] of the camera model the estimation used, times its homography between normalised
// coordinates, times the target normalisation. Its own `denormalizedHomography` is in the units
// of the camera model's `cameraMatrix` (focal lengths over the longer image side, no principal
// point), which is what a crop of the frame or an outline drawn on it cannot use.
PlanarMatrix targetToFrameHomography(const StereoInitializer& initializer);

}  // namespace keldra
