#include "engine/geometry/CameraBoundingBox.h"

#include "engine/camera/CameraModel.h"

#include <TooN/so3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace keldra {
namespace {

// A 640 x 480 camera without distortion, principal point at the centre.
CameraModel_<float> centredCamera(DistortionMode mode = DistortionMode::None,
                                  std::vector<float> coefficients = {}) {
    std::vector<float> params{500.0f, 500.0f, 320.0f, 240.0f};
    params.insert(params.end(), coefficients.begin(), coefficients.end());
    CameraModel_<float> camera;
    camera.setupCameraWithParams(640, 480, params, mode);
    return camera;
}

TEST(CameraBoundingBox, AnUprightCentredTargetGivesTheTruncatedSpansOfItsCorners) {
    // A 200 x 100 target at depth 1.1359 straight ahead: its corners project to
    // x = 320 -+ 220.09 and y = 240 -+ 110.04, the left edge at 99.9.
    const TooN::SE3<float> ahead(TooN::SO3<float>(), TooN::makeVector(0.0f, 0.0f, 0.1359f));
    const ovrix::sdk::Rectangle<int> box = calculateBoundingBox(centredCamera(), ahead, 200, 100);
    EXPECT_EQ(box.x, 99);        // 99.91
    EXPECT_EQ(box.y, 129);       // 129.96
    EXPECT_EQ(box.width, 441);   // 540 - 99, where the span 440.18 would truncate to 440
    EXPECT_EQ(box.height, 221);  // 350 - 129, where the span 220.09 would truncate to 220
}

struct CameraBoundsCase {
    const char* name;
    TooN::SE3<float> pose;
    int width;
    int height;
};

// Projects the target's corners through the pose and the ideal pinhole in double precision.
ovrix::sdk::Rectangle<int> pinholeBox(const CameraBoundsCase& c, bool& nearAnInteger) {
    const double longer = std::max(c.width, c.height);
    const double offsetX = c.width > c.height ? 0.5 : 0.5 * c.width / c.height;
    const double offsetY = c.width > c.height ? 0.5 * c.height / c.width : 0.5;
    const TooN::Matrix<3, 3, double> r = c.pose.get_rotation().get_matrix();
    const TooN::Vector<3, double> t = c.pose.get_translation();
    int xs[4];
    int ys[4];
    const double corners[4][2] = {{0, 0}, {double(c.width), 0}, {double(c.width), double(c.height)}, {0, double(c.height)}};
    nearAnInteger = false;
    for (int i = 0; i < 4; ++i) {
        const TooN::Vector<3, double> plane =
            TooN::makeVector(corners[i][0] / longer - offsetX, corners[i][1] / longer - offsetY, 1.0);
        const TooN::Vector<3, double> camera = r * plane + t;
        const double u = 500.0 * camera[0] / camera[2] + 320.0;
        const double v = 500.0 * camera[1] / camera[2] + 240.0;
        nearAnInteger = nearAnInteger || std::abs(u - std::round(u)) < 1e-3 || std::abs(v - std::round(v)) < 1e-3;
        xs[i] = static_cast<int>(u);
        ys[i] = static_cast<int>(v);
    }
    ovrix::sdk::Rectangle<int> box;
    box.x = *std::min_element(xs, xs + 4);
    box.y = *std::min_element(ys, ys + 4);
    box.width = *std::max_element(xs, xs + 4) - box.x;
    box.height = *std::max_element(ys, ys + 4) - box.y;
    return box;
}

TEST(CameraBoundingBox, TheBoxIsThatOfThePinholeProjectionOfTheCorners) {
    using TooN::makeVector;
    const CameraBoundsCase cases[] = {
        {"rolled by 30 degrees", TooN::SE3<float>(TooN::SO3<float>(makeVector(0.0f, 0.0f, 0.5236f)), makeVector(0.03f, -0.02f, 0.7f)), 400, 300},
        {"tilted towards the camera", TooN::SE3<float>(TooN::SO3<float>(makeVector(0.6f, 0.1f, 0.0f)), makeVector(0.1f, 0.05f, 1.3f)), 640, 480},
        {"portrait target", TooN::SE3<float>(TooN::SO3<float>(makeVector(-0.1f, 0.3f, 0.05f)), makeVector(-0.07f, 0.11f, 0.9f)), 150, 300},
        {"off the left edge", TooN::SE3<float>(TooN::SO3<float>(), makeVector(-0.1413f, 0.0123f, 0.0f)), 100, 100},
    };
    for (const CameraBoundsCase& c : cases) {
        bool ambiguous = false;
        const ovrix::sdk::Rectangle<int> expected = pinholeBox(c, ambiguous);
        ASSERT_FALSE(ambiguous) << c.name << ": a corner lies too close to a pixel boundary to compare";
        const ovrix::sdk::Rectangle<int> box = calculateBoundingBox(centredCamera(), c.pose, c.width, c.height);
        EXPECT_EQ(box, expected) << c.name << ": " << box.x << "," << box.y << " " << box.width << "x" << box.height
                                 << " instead of " << expected.x << "," << expected.y << " " << expected.width << "x"
                                 << expected.height;
    }
    // Negative coordinates truncate toward zero: x = -0.65 becomes 0, y = -3.85 becomes -3.
    const ovrix::sdk::Rectangle<int> offLeft = calculateBoundingBox(centredCamera(), cases[3].pose, 100, 100);
    EXPECT_EQ(offLeft.x, 0);
    EXPECT_EQ(offLeft.y, -3);
    EXPECT_EQ(offLeft.width, 499);

    // The lens distortion plays no part: the box is that of the ideal pinhole.
    const CameraModel_<float> barrel = centredCamera(DistortionMode::RadialTangential, {-0.2f, 0.05f, 0.0f, 0.0f});
    EXPECT_EQ(calculateBoundingBox(barrel, cases[0].pose, 400, 300),
              calculateBoundingBox(centredCamera(), cases[0].pose, 400, 300));
}

TEST(CameraBoundingBox, CornersWithoutAFiniteProjectionGiveAnEmptyBox) {
    const ovrix::sdk::Rectangle<int> empty;
    // The target plane passes through the camera centre: every corner has depth 0.
    const TooN::SE3<float> throughTheCamera(TooN::SO3<float>(), TooN::makeVector(0.0f, 0.0f, -1.0f));
    EXPECT_EQ(calculateBoundingBox(centredCamera(), throughTheCamera, 200, 100), empty);
    // A camera never set up has a zero camera matrix.
    EXPECT_EQ(calculateBoundingBox(CameraModel_<float>(), TooN::SE3<float>(), 200, 100), empty);
    // A target without size.
    EXPECT_EQ(calculateBoundingBox(centredCamera(), TooN::SE3<float>(), 0, 0), empty);
}

}  // namespace
}  // namespace keldra
