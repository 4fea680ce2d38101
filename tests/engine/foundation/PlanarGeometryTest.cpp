#include "engine/foundation/PlanarGeometry.h"

#include "engine/geometry/CameraModel.h"

#include <TooN/so3.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace keldra {
namespace {

PlanarPoint at(float x, float y) {
    return TooN::makeVector(x, y);
}

PlanarMatrix matrixOf(std::initializer_list<float> rowMajor) {
    PlanarMatrix m;
    auto value = rowMajor.begin();
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            m(r, c) = *value++;
        }
    }
    return m;
}

const PlanarMatrix kIdentity = matrixOf({1, 0, 0, 0, 1, 0, 0, 0, 1});

TEST(PlanarTransform, AppliesTheHomographyAndReplacesTheOutputList) {
    const PlanarMatrix h = matrixOf({2, 0, 1, 0, 3, -1, 0, 0, 2});
    PlanarPoint out;
    transformPoint(h, at(1, 2), out);
    EXPECT_FLOAT_EQ(out[0], 1.5f);  // (2 + 1) / 2
    EXPECT_FLOAT_EQ(out[1], 2.5f);  // (6 - 1) / 2

    std::vector<PlanarPoint> list{at(9, 9), at(9, 9), at(9, 9)};
    transformPerspective({at(0, 0), at(1, 2)}, list, h);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_FLOAT_EQ(list[0][0], 0.5f);
    EXPECT_FLOAT_EQ(list[0][1], -0.5f);
    EXPECT_FLOAT_EQ(list[1][0], 1.5f);
}

struct SimplicityCase {
    const char* name;
    std::vector<PlanarPoint> corners;
    PlanarMatrix homography;
    bool simple;
};

TEST(PlanarTransform, TellsSimpleQuadrilateralsFromBowTies) {
    const std::vector<PlanarPoint> square{at(0, 0), at(1, 0), at(1, 1), at(0, 1)};
    const SimplicityCase cases[] = {
        {"square", square, kIdentity, true},
        {"bow-tie across the first pair of sides", {at(0, 0), at(1, 1), at(1, 0), at(0, 1)}, kIdentity, false},
        {"bow-tie across the second pair of sides", {at(0, 0), at(1, 0), at(0, 1), at(1, 1)}, kIdentity, false},
        {"everything on the x axis", square, matrixOf({1, 0, 0, 0, 0, 0, 0, 0, 1}), true},
        {"perspective keeps it simple", square, matrixOf({1, 0.2f, 0, 0.1f, 1, 0, 0.3f, 0.1f, 1}), true},
        {"touching sides count as crossing", {at(0, 0), at(2, 0), at(1, 0), at(1, 1)}, kIdentity, false},
        {"three corners", {at(0, 0), at(1, 0), at(1, 1)}, kIdentity, false},
    };
    for (const SimplicityCase& c : cases) {
        EXPECT_EQ(transformAndCalcBoundingBox(c.corners, c.homography), c.simple) << c.name;
    }
}

TEST(PlanarBounds, BoundingRectCoversNegativeCoordinates) {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
    getBoundingRect({at(-5, -7), at(-2, -3)}, x, y, width, height);
    EXPECT_FLOAT_EQ(x, -5.0f);
    EXPECT_FLOAT_EQ(y, -7.0f);
    EXPECT_FLOAT_EQ(width, 3.0f);
    EXPECT_FLOAT_EQ(height, 4.0f);

    getBoundingRect({at(4, 1), at(-1, 6), at(2, -2)}, x, y, width, height);
    EXPECT_FLOAT_EQ(x, -1.0f);
    EXPECT_FLOAT_EQ(y, -2.0f);
    EXPECT_FLOAT_EQ(width, 5.0f);
    EXPECT_FLOAT_EQ(height, 8.0f);

    getBoundingRect({}, x, y, width, height);
    EXPECT_EQ(x, std::numeric_limits<float>::max());
    EXPECT_EQ(width, -std::numeric_limits<float>::infinity());
}

TEST(PlanarMatrices, DeterminantsAndInverses) {
    EXPECT_FLOAT_EQ(getDeterminant(matrixOf({2, 0, 0, 0, 3, 0, 0, 0, 4})), 24.0f);
    EXPECT_FLOAT_EQ(getDeterminant(matrixOf({1, 2, 3, 4, 5, 6, 7, 8, 10})), -3.0f);

    struct InverseCase {
        PlanarMatrix matrix;
        PlanarMatrix inverse;
    };
    const InverseCase cases[] = {
        {kIdentity, kIdentity},
        {matrixOf({2, 0, 0, 0, 4, 0, 0, 0, 8}), matrixOf({0.5f, 0, 0, 0, 0.25f, 0, 0, 0, 0.125f})},
        {matrixOf({1, 0, 3, 0, 1, -2, 0, 0, 1}), matrixOf({1, 0, -3, 0, 1, 2, 0, 0, 1})},
    };
    for (const InverseCase& c : cases) {
        const PlanarMatrix inverse = invertMatrix(c.matrix);
        for (int r = 0; r < 3; ++r) {
            for (int col = 0; col < 3; ++col) {
                EXPECT_FLOAT_EQ(inverse(r, col), c.inverse(r, col)) << r << "," << col;
            }
        }
    }

    const PlanarMatrix general = matrixOf({1, 2, 3, 4, 5, 6, 7, 8, 10});
    const PlanarMatrix product = general * invertMatrix(general);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(product(r, c), r == c ? 1.0f : 0.0f, 1e-5f);
        }
    }
    const PlanarMatrix singular = invertMatrix(matrixOf({1, 2, 3, 2, 4, 6, 0, 0, 1}));
    EXPECT_FALSE(std::isfinite(singular(0, 0)));
}

TEST(PlanarBounds, BoundingBoxOfATargetTruncatesTheProjectedCorners) {
    int x = -1;
    int y = -1;
    int width = -1;
    int height = -1;
    // Target pixels moved by (0.9, 10.2): the right edge lands at 99.9.
    const PlanarMatrix upright = matrixOf({1, 0, 0.9f, 0, 1, 10.2f, 0, 0, 1});
    ASSERT_TRUE(calculateBoundingBox(upright, 99, 50, x, y, width, height));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 10);
    EXPECT_EQ(width, 99);   // trunc(99.9) - trunc(0.9)
    EXPECT_EQ(height, 50);  // trunc(60.2) - trunc(10.2)

    const PlanarMatrix shifted = matrixOf({1, 0, -20.7f, 0, 1, -3.5f, 0, 0, 1});
    ASSERT_TRUE(calculateBoundingBox(shifted, 10, 10, x, y, width, height));
    EXPECT_EQ(x, -20);  // toward zero
    EXPECT_EQ(y, -3);
    EXPECT_EQ(width, -10 - -20);
    EXPECT_EQ(height, 6 - -3);

    struct Rejected {
        const char* name;
        PlanarMatrix homography;
    };
    for (const Rejected& c : {Rejected{"corner at infinity", matrixOf({1, 0, 0, 0, 1, 0, 1, 0, 0})},
                              Rejected{"beyond 32 bits", matrixOf({1e10f, 0, 0, 0, 1, 0, 0, 0, 1})},
                              Rejected{"not a number", matrixOf({0, 0, 0, 0, 0, 0, 0, 0, 0})}}) {
        EXPECT_FALSE(calculateBoundingBox(c.homography, 10, 10, x, y, width, height)) << c.name;
        EXPECT_EQ(width, 0) << c.name;
        EXPECT_EQ(x, 0) << c.name;
    }
}

// A 640 x 480 camera without distortion, principal point at the centre.
CameraModel_<float> centredCamera(DistortionMode mode = DistortionMode::None,
                                  std::vector<float> coefficients = {}) {
    std::vector<float> params{500.0f, 500.0f, 320.0f, 240.0f};
    params.insert(params.end(), coefficients.begin(), coefficients.end());
    CameraModel_<float> camera;
    camera.setupCameraWithParams(640, 480, params, mode);
    return camera;
}

TEST(PlanarCameraBounds, AnUprightCentredTargetGivesTheTruncatedSpansOfItsCorners) {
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

TEST(PlanarCameraBounds, TheBoxIsThatOfThePinholeProjectionOfTheCorners) {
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

TEST(PlanarCameraBounds, CornersWithoutAFiniteProjectionGiveAnEmptyBox) {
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
