/*
 * Stores a camera's pinhole intrinsics and derives its horizontal field of view.
 */
#include "common/camera/IntrinsicsCalibration.h"

#include <cmath>

namespace ovrix::sdk {

IntrinsicsCalibration::IntrinsicsCalibration(DistortionMode distortionMode, Point<double> principalPoint,
                                             Point<double> focalLength, const std::vector<double>& distortion)
    : _distortionMode(distortionMode),
      _principalPoint(principalPoint),
      _focalLength(focalLength),
      _distortion(distortion) {}

double IntrinsicsCalibration::getHorizontalFov() const {
    // Principal point x 640 and focal length x 1000 give 2·atan(0.64) ≈ 65.2 degrees; a default
    // calibration (both zero) gives NaN.
    return 2.0 * std::atan(_principalPoint.x / _focalLength.x) * 180.0 / M_PI;
}

}  // namespace ovrix::sdk
