#pragma once

#include "common/camera/DistortionMode.h"
#include "common/core/Point.h"

#include <vector>

namespace ovrix::sdk {

// Pinhole intrinsics of a camera in pixels, with the coefficients of its distortion model.
class IntrinsicsCalibration {
public:
    // No model, principal point and focal length zero, no coefficients.
    IntrinsicsCalibration() = default;
    IntrinsicsCalibration(DistortionMode distortionMode, Point<double> principalPoint, Point<double> focalLength,
                          const std::vector<double>& distortion);

    DistortionMode getDistortionMode() const { return _distortionMode; }
    Point<double> getPrincipalPoint() const { return _principalPoint; }
    Point<double> getFocalLength() const { return _focalLength; }
    const std::vector<double>& getDistortion() const { return _distortion; }

    // 2 atan(principal point x / focal length x), in degrees.
    double getHorizontalFov() const;

private:
    DistortionMode _distortionMode = DistortionMode::None;
    Point<double> _principalPoint;
    Point<double> _focalLength;
    std::vector<double> _distortion;
};

}  // namespace ovrix::sdk
