#include "engine/geometry/StereoInitializer.h"

#include "engine/camera/CameraModel.h"

#include <TooN/so3.h>
#include <gtest/gtest.h>

#include <string>

namespace keldra {
namespace {

using Matrix3 = StereoInitializer::Matrix3;

void expectMatrixNear(const Matrix3& actual, const Matrix3& expected, float tolerance, const std::string& what) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(actual(r, c), expected(r, c), tolerance) << what << " (" << r << ", " << c << ")";
        }
    }
}

TEST(StereoInitializerHomography, APoseGivesTheHomographyOfItsUnitDepthPlane) {
    const StereoInitializer initializer;
    Matrix3 h;
    initializer.calculateHomographyFromSE3(TooN::SE3<float>(), h);
    expectMatrixNear(h, TooN::Identity, 0.0f, "identity pose");

    const TooN::SE3<float> shift(TooN::SO3<float>(), TooN::makeVector(0.5f, -2.0f, 3.0f));
    initializer.calculateHomographyFromSE3(shift, h);
    expectMatrixNear(h, Matrix3(TooN::Data(1, 0, 0.5f, 0, 1, -2.0f, 0, 0, 4.0f)), 0.0f, "translation");

    // Any pose: the homography takes the plane point (a, b, 1) to R (a, b, 1) + t.
    const TooN::SE3<float> pose(TooN::SO3<float>(TooN::makeVector(0.2f, -0.4f, 0.9f)), TooN::makeVector(0.3f, 0.1f, 2.0f));
    initializer.calculateHomographyFromSE3(pose, h);
    for (const auto& plane : {TooN::makeVector(0.0f, 0.0f, 1.0f), TooN::makeVector(-0.5f, 0.25f, 1.0f),
                              TooN::makeVector(0.4f, 0.4f, 1.0f)}) {
        const TooN::Vector<3, float> viaPose = pose * plane;
        const TooN::Vector<3, float> viaHomography = h * plane;
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(viaHomography[i], viaPose[i], 1e-6f);
        }
    }
}

TEST(StereoInitializerHomography, DeNormalisingCentresTheLongerSideOfTheReference) {
    CameraModel_<float> camera;
    camera.setupCameraWithParams(640, 480, {500.0f, 510.0f, 330.0f, 250.0f}, DistortionMode::None);
    const StereoInitializer initializer;

    struct Case {
        const char* name;
        int width;
        int height;
        Matrix3 normalisation;
    };
    const Case cases[] = {
        {"landscape", 320, 240, Matrix3(TooN::Data(1.0f / 320, 0, -0.5f, 0, 1.0f / 320, -0.375f, 0, 0, 1))},
        {"portrait", 240, 320, Matrix3(TooN::Data(1.0f / 320, 0, -0.375f, 0, 1.0f / 320, -0.5f, 0, 0, 1))},
        {"square", 200, 200, Matrix3(TooN::Data(1.0f / 200, 0, -0.5f, 0, 1.0f / 200, -0.5f, 0, 0, 1))},
    };
    const Matrix3 h = Matrix3(TooN::Data(0.9f, -0.1f, 0.2f, 0.05f, 1.1f, -0.3f, 0.01f, 0.02f, 2.0f));
    for (const Case& c : cases) {
        Matrix3 out;
        initializer.deNormalizeHomography(camera, c.width, c.height, TooN::Identity, out);
        expectMatrixNear(out, camera.cameraMatrix * c.normalisation, 1e-7f, c.name);
        initializer.deNormalizeHomography(camera, c.width, c.height, h, out);
        expectMatrixNear(out, camera.cameraMatrix * h * c.normalisation, 1e-6f, c.name);
    }
}

}  // namespace
}  // namespace keldra
