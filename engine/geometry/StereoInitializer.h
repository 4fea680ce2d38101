#pragma once

#include <TooN/TooN.h>
#include <TooN/se3.h>

namespace keldra {

template <typename T>
class CameraModel_;

// Two-view geometry between a planar reference image and a camera image. The reference image
// is normalised so that its longer side runs from -0.5 to 0.5, centred on the origin.
class StereoInitializer {
public:
    using Matrix3 = TooN::Matrix<3, 3, float, TooN::RowMajor>;

    StereoInitializer() = default;

    // The homography of the plane z = 1 of the pose's source frame: the rotation with the
    // translation added to its third column.
    void calculateHomographyFromSE3(const TooN::SE3<float>& pose, Matrix3& homography) const;

    // out = cameraMatrix . H . N, where N takes reference-image pixels of a width x height
    // image to normalised reference coordinates. `out` thus maps reference pixels into the
    // camera image in the units of the camera model's `cameraMatrix` (focal lengths over the
    // longer image side, origin at the principal point).
    void deNormalizeHomography(const CameraModel_<float>& camera, int width, int height, const Matrix3& homography,
                               Matrix3& out) const;
};

}  // namespace keldra
