#pragma once

// Synthetic two-view scenes for a 640 x 480 camera of focal length 500 and principal point
// (320, 240), without lens distortion:
//   - an epipolar scene: points of a box seen by two cameras, as pixel correspondences, with the
//     true fundamental matrix;
//   - a plane scene: pixels of a 320 x 240 reference image of a plane and where the camera sees
//     them under a known pose. The plane point of reference pixel (u, v) is (u / 320 - 0.5,
//     v / 320 - 0.375, 1), and the camera sees it at R X + t.

#include "common/camera/ColorCameraFrameMetadata.h"
#include "engine/camera/Point2d.h"
#include "engine/geometry/PoseConfig.h"
#include "tests/engine/support/DrawnVector.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>
#include <TooN/so3.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace keldra::test {

using TwoViewPoints = std::vector<Point2d_<float>>;

constexpr float kTwoViewFocal = 500.0f;
constexpr float kTwoViewCx = 320.0f;
constexpr float kTwoViewCy = 240.0f;

inline ovrix::sdk::ColorCameraFrameMetadata twoViewCameraMetadata() {
    using namespace ovrix::sdk;
    return ColorCameraFrameMetadata(
        IntrinsicsCalibration(DistortionMode::None, Point<double>{kTwoViewCx, kTwoViewCy},
                              Point<double>{kTwoViewFocal, kTwoViewFocal}, {}),
        ovrix::sdk::Size<int>{640, 480}, CameraPosition::Back, ColorSpace::Rgb, 1);
}

// Largest difference of the rotation entries and of the translation entries.
inline float poseDifference(const TooN::SE3<float>& a, const TooN::SE3<float>& b) {
    float worst = 0.0f;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            worst = std::max(worst,
                             std::fabs(a.get_rotation().get_matrix()(r, c) - b.get_rotation().get_matrix()(r, c)));
        }
        worst = std::max(worst, std::fabs(a.get_translation()[r] - b.get_translation()[r]));
    }
    return worst;
}

inline Point2d_<float> projectToPixels(const TooN::Vector<3, float>& c) {
    return {kTwoViewFocal * c[0] / c[2] + kTwoViewCx, kTwoViewFocal * c[1] / c[2] + kTwoViewCy};
}

struct EpipolarScene {
    TwoViewPoints first;
    TwoViewPoints second;
    // x2^T F x1 = 0 in pixels.
    TooN::Matrix<3, 3, double> F;
};

// `count` points of the box [-1.5, 1.5]^2 x [4, 8] seen from the origin and from a second camera
// moved sideways and turned.
inline EpipolarScene makeEpipolarScene(int count, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> side(-1.5f, 1.5f);
    std::uniform_real_distribution<float> depth(4.0f, 8.0f);
    const TooN::SO3<float> R(TooN::makeVector(0.05f, -0.1f, 0.03f));
    const TooN::Vector<3, float> t = TooN::makeVector(0.6f, 0.05f, 0.1f);
    EpipolarScene scene;
    for (int i = 0; i < count; ++i) {
        const TooN::Vector<3, float> X = test::drawnVector({side(random), side(random), depth(random)});
        scene.first.push_back(projectToPixels(X));
        scene.second.push_back(projectToPixels(R * X + t));
    }
    // F = K^-T [t]x R K^-1.
    TooN::Matrix<3, 3, double> Kinv = TooN::Zeros;
    Kinv(0, 0) = Kinv(1, 1) = 1.0 / kTwoViewFocal;
    Kinv(0, 2) = -kTwoViewCx / kTwoViewFocal;
    Kinv(1, 2) = -kTwoViewCy / kTwoViewFocal;
    Kinv(2, 2) = 1.0;
    TooN::Matrix<3, 3, double> cross = TooN::Zeros;
    cross(0, 1) = -t[2];
    cross(0, 2) = t[1];
    cross(1, 0) = t[2];
    cross(1, 2) = -t[0];
    cross(2, 0) = -t[1];
    cross(2, 1) = t[0];
    TooN::Matrix<3, 3, double> Rd;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            Rd(r, c) = R.get_matrix()(r, c);
        }
    }
    scene.F = Kinv.T() * cross * Rd * Kinv;
    return scene;
}

// The distance (pixels) of x2 from the epipolar line F x1 in the second image.
template <typename Matrix>
double epipolarDistance(const Matrix& F, const Point2d_<float>& p1, const Point2d_<float>& p2) {
    double line[3];
    for (int r = 0; r < 3; ++r) {
        line[r] = F(r, 0) * static_cast<double>(p1.x) + F(r, 1) * static_cast<double>(p1.y) + F(r, 2);
    }
    return std::fabs(line[0] * p2.x + line[1] * p2.y + line[2]) / std::hypot(line[0], line[1]);
}

// Moves x2 `pixels` across its epipolar line (along the line's normal).
inline void moveAcrossEpipolarLine(EpipolarScene& scene, int index, double pixels) {
    const Point2d_<float>& p1 = scene.first[static_cast<std::size_t>(index)];
    double line[3];
    for (int r = 0; r < 3; ++r) {
        line[r] = scene.F(r, 0) * p1.x + scene.F(r, 1) * p1.y + scene.F(r, 2);
    }
    const double length = std::hypot(line[0], line[1]);
    Point2d_<float>& p2 = scene.second[static_cast<std::size_t>(index)];
    p2.x = static_cast<float>(p2.x + pixels * line[0] / length);
    p2.y = static_cast<float>(p2.y + pixels * line[1] / length);
}

struct PlaneScene {
    PoseConfig config;
    TooN::SE3<float> pose;
    // Reference pixels and camera pixels.
    TwoViewPoints reference;
    TwoViewPoints camera;
    // 1 where the correspondence is exact, 0 where it was moved.
    std::vector<int> exact;
};

inline TooN::Vector<3, float> planePoint(const Point2d_<float>& referencePixel) {
    return TooN::makeVector(referencePixel.x / 320.0f - 0.5f, referencePixel.y / 320.0f - 0.375f, 1.0f);
}

inline PlaneScene makePlaneScene(const TooN::SE3<float>& pose, int count, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> u(0.0f, 320.0f);
    std::uniform_real_distribution<float> v(0.0f, 240.0f);
    PlaneScene scene;
    scene.config.referenceWidth = 320;
    scene.config.referenceHeight = 240;
    scene.config.cameraImageWidth = 640;
    scene.config.cameraImageHeight = 480;
    scene.config.metadata = twoViewCameraMetadata();
    scene.pose = pose;
    for (int i = 0; i < count; ++i) {
        const Point2d_<float> reference{u(random), v(random)};
        scene.reference.push_back(reference);
        scene.camera.push_back(projectToPixels(pose * planePoint(reference)));
        scene.exact.push_back(1);
    }
    return scene;
}

inline void moveInCamera(PlaneScene& scene, int index, float dx, float dy) {
    scene.camera[static_cast<std::size_t>(index)].x += dx;
    scene.camera[static_cast<std::size_t>(index)].y += dy;
    scene.exact[static_cast<std::size_t>(index)] = 0;
}

// Four views of the plane from in front, 1.5 to 2.6 plane distances away.
inline std::vector<TooN::SE3<float>> fourPlanePoses() {
    using TooN::makeVector;
    return {
        TooN::SE3<float>(TooN::SO3<float>(makeVector(0.1f, -0.2f, 0.05f)), makeVector(0.1f, -0.05f, 1.8f)),
        TooN::SE3<float>(TooN::SO3<float>(makeVector(-0.3f, 0.1f, 0.2f)), makeVector(-0.2f, 0.1f, 2.2f)),
        TooN::SE3<float>(TooN::SO3<float>(makeVector(0.0f, 0.4f, -0.1f)), makeVector(0.3f, 0.0f, 1.5f)),
        TooN::SE3<float>(TooN::SO3<float>(makeVector(0.25f, 0.25f, 0.6f)), makeVector(0.0f, 0.2f, 2.6f)),
    };
}

}  // namespace keldra::test
