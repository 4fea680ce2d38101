#pragma once

#include <TooN/TooN.h>

#include <vector>

namespace keldra {

// What every lens distortion model carries: the pinhole intrinsics of the camera it was set up
// for and the derivative of pixel coordinates with respect to distorted normalised coordinates.
// The camera model calls the concrete models directly on its per-point paths; this base only
// gives the intrinsics a common home.
class DistortionModel {
public:
    virtual ~DistortionModel() = 0;

    // [[fx, 0], [0, fy]] of the last set-up.
    virtual TooN::Matrix<2, 2, float> getCameraDerivs() const;

    TooN::Vector<2, float> principalPoint = TooN::Zeros;
    TooN::Vector<2, float> focalLength = TooN::Zeros;
    TooN::Matrix<2, 2, float> cameraDerivs = TooN::Zeros;

protected:
    // Takes (fx, fy, cx, cy) from the front of a camera parameter list of at least four entries.
    template <typename T>
    void setupIntrinsics(const std::vector<T>& params) {
        focalLength = TooN::makeVector(static_cast<float>(params[0]), static_cast<float>(params[1]));
        principalPoint = TooN::makeVector(static_cast<float>(params[2]), static_cast<float>(params[3]));
        cameraDerivs = TooN::Zeros;
        cameraDerivs(0, 0) = focalLength[0];
        cameraDerivs(1, 1) = focalLength[1];
    }
};

}  // namespace keldra
