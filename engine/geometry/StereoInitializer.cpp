#include "engine/geometry/StereoInitializer.h"

#include "engine/camera/CameraModel.h"

namespace keldra {

void StereoInitializer::calculateHomographyFromSE3(const TooN::SE3<float>& pose, Matrix3& homography) const {
    homography = pose.get_rotation().get_matrix();
    const TooN::Vector<3, float>& t = pose.get_translation();
    for (int row = 0; row < 3; ++row) {
        homography(row, 2) += t[row];
    }
}

void StereoInitializer::deNormalizeHomography(const CameraModel_<float>& camera, int width, int height,
                                              const Matrix3& homography, Matrix3& out) const {
    const double w = width;
    const double h = height;
    const bool landscape = width > height;
    const double longer = landscape ? w : h;
    const float offsetX = static_cast<float>(landscape ? 0.5 : w / h * 0.5);
    const float offsetY = static_cast<float>(landscape ? h / w * 0.5 : 0.5);
    const float scale = static_cast<float>(1.0 / longer);
    Matrix3 normalise = TooN::Zeros;
    normalise(0, 0) = scale;
    normalise(0, 2) = -offsetX;
    normalise(1, 1) = scale;
    normalise(1, 2) = -offsetY;
    normalise(2, 2) = 1.0f;
    out = camera.cameraMatrix * homography * normalise;
}

}  // namespace keldra
