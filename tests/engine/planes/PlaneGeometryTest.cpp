/*
 * Unit tests for the plane geometry helpers. These project points onto a plane's in-plane axes
 * while keeping running bounds, and measure a point set's extension and width within a plane. They
 * also take a per-axis median of points, classify a normal by its angle to gravity, and rotate a
 * plane's axis frame onto a changed normal. Scenes are built by contextWith, which turns positions
 * into context points indexed in order, and allOf, which lists every point id. The cases are
 * tables of inputs and expected outputs, checked one by one.
 */
#include "engine/planes/PlaneCoordinates.h"
#include "engine/planes/PlaneDetectionContextInternal.h"
#include "engine/planes/PlaneOrientation.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <vector>

namespace recon {
namespace plane_geometry_test {

// Point i takes id i for both index arguments, and every point gets the same trailing 2 and 3.
PlaneDetectionContextInternal contextWith(const std::vector<std::array<float, 3>>& positions) {
    PlaneDetectionContextInternal ctx;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        ctx.points.emplace_back(positions[i], static_cast<int>(i), static_cast<int>(i), 2, 3.0f);
    }
    return ctx;
}

std::vector<int> allOf(const PlaneDetectionContextInternal& ctx) {
    std::vector<int> ids;
    for (std::size_t i = 0; i < ctx.points.size(); ++i) {
        ids.push_back(static_cast<int>(i));
    }
    return ids;
}

TEST(PlaneGeometry, PlaneCoordinatesAreMeasuredAlongTheAxesFromTheCentre) {
    const PlaneDetectionContextInternal ctx = contextWith({{3, 2, 0}, {0, 1, 5}, {1, -2, 0}});
    const Eigen::Vector3f center(1, 1, 0);
    const Eigen::Vector3f x(1, 0, 0);
    const Eigen::Vector3f y(0, 1, 0);
    double uMin = 0, vMin = 0, uMax = 0, vMax = 0;
    // The stale {9, 9} entry checks that the output is replaced rather than appended to.
    std::vector<std::array<float, 2>> uv{{9, 9}};
    evaluatePlanePoints2d(allOf(ctx), ctx.points, center, x, y, uMin, vMin, uMax, vMax, uv);
    ASSERT_EQ(uv.size(), 3u);
    EXPECT_EQ(uv[0], (std::array<float, 2>{2, 1}));
    // (0, 1, 5) minus the centre is (-1, 0, 5). Only the x and y components count, so the point's
    // height of 5 off the plane is dropped.
    EXPECT_EQ(uv[1], (std::array<float, 2>{-1, 0}));
    EXPECT_EQ(uv[2], (std::array<float, 2>{0, -3}));
    // The bounds are doubles holding the least and greatest u and v over all projected points.
    EXPECT_EQ(uMin, -1.0);
    EXPECT_EQ(uMax, 2.0);
    EXPECT_EQ(vMin, -3.0);
    EXPECT_EQ(vMax, 1.0);

    // The point form gives the same; no points leave the bounds at the largest float.
    std::vector<std::array<float, 2>> uv3;
    double a = 0, b = 0, c = 0, d = 0;
    evaluatePlanePoints2d(std::vector<Eigen::Vector3f>{{3, 2, 0}, {0, 1, 5}, {1, -2, 0}}, center, x, y, a, b, c, d,
                          uv3);
    EXPECT_EQ(uv3, uv);
    evaluatePlanePoints2d(std::vector<Eigen::Vector3f>{}, center, x, y, a, b, c, d, uv3);
    EXPECT_TRUE(uv3.empty());
    // With no points, the minima stay at the largest float (FLT_MAX widened to double) and the
    // maxima at its negative, so any later point replaces them.
    EXPECT_EQ(a, 3.4028234663852886e38);
    EXPECT_EQ(b, 3.4028234663852886e38);
    EXPECT_EQ(c, -3.4028234663852886e38);
    EXPECT_EQ(d, -3.4028234663852886e38);

    // A coordinate that is not a number is kept but leaves the bounds alone.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    evaluatePlanePoints2d(std::vector<Eigen::Vector3f>{{nan, 2, 0}, {2, 2, 0}}, center, x, y, a, b, c, d, uv3);
    EXPECT_EQ(uv3.size(), 2u);
    // Only (2, 2, 0) sets the bounds, with u = 2 - 1 = 1 as both the least and the greatest u.
    EXPECT_EQ(a, 1.0);
    EXPECT_EQ(c, 1.0);
}

TEST(PlaneGeometry, ExtensionIsTheFarthestDistanceFromTheMeanAndTheWidthAcrossIt) {
    struct Case {
        const char* name;
        std::vector<std::array<float, 3>> positions;
        float extensionMax;
        float extensionWidth;
    };
    // The cross's mean is the origin, so its farthest point is 2 away and its width across that
    // direction is 1. Three points in a line have mean (1, 0, 0), reach 1 and have no width. Two
    // points 4 apart give 0 for both measures.
    const Case cases[] = {
        {"cross", {{2, 0, 0}, {-2, 0, 0}, {0, 1, 0}, {0, -1, 0}}, 2.0f, 1.0f},
        {"line", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, 1.0f, 0.0f},
        {"two points", {{0, 0, 0}, {4, 0, 0}}, 0.0f, 0.0f},
        {"all at the mean", {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, 0.0f, 0.0f},
        // The height above the plane does not widen it.
        {"lifted", {{2, 0, 0}, {-2, 0, 0}, {0, 1, 0.5f}, {0, -1, -0.5f}}, 2.0f, 1.0f},
    };
    for (const Case& c : cases) {
        const PlaneDetectionContextInternal ctx = contextWith(c.positions);
        float extensionMax = -1, extensionWidth = -1;
        // The normal (0, 0, 1) fixes the plane in which distances are measured. Both outputs start
        // at -1, so every case must overwrite them.
        evaluatePlaneExtension(allOf(ctx), ctx.points, Eigen::Vector3f(0, 0, 1), extensionMax, extensionWidth);
        EXPECT_FLOAT_EQ(extensionMax, c.extensionMax) << c.name;
        EXPECT_FLOAT_EQ(extensionWidth, c.extensionWidth) << c.name;
    }
}

TEST(PlaneGeometry, TheMedianTakesTheUpperMiddleOfEachAxis) {
    const PlaneDetectionContextInternal ctx = contextWith({{4, 0, 7}, {1, 5, 7}, {3, 2, 7}, {2, 9, 8}});
    // Sorted per axis, x is 1 2 3 4, y is 0 2 5 9 and z is 7 7 7 8. With four values the upper
    // middle, index 2, gives (3, 5, 7).
    EXPECT_EQ(getPoints3dMedian(ctx, allOf(ctx)), Eigen::Vector3f(3, 5, 7));
    EXPECT_EQ(getPoints3dMedian(ctx, {2}), Eigen::Vector3f(3, 2, 7));
    // An empty id list gives the zero vector.
    EXPECT_EQ(getPoints3dMedian(ctx, {}), Eigen::Vector3f::Zero());
}

// Returns a unit vector at the given angle from the gravity direction (0, 0, -1), tilted towards
// +x, so cases can sit on either side of each type boundary.
Eigen::Vector3f fromGravity(float degrees) {
    const float radians = degrees * 3.14159265358979f / 180.0f;
    return Eigen::Vector3f(std::sin(radians), 0.0f, -std::cos(radians));
}

TEST(PlaneGeometry, PlaneTypeFollowsTheAngleToGravity) {
    const std::optional<std::array<float, 3>> down = std::array<float, 3>{0, 0, -1};
    struct Case {
        const char* name;
        Eigen::Vector3f normal;
        std::optional<std::array<float, 3>> gravity;
        int type;
    };
    // The expected type changes between 19 and 21 degrees, between 45 and 75, and between 159 and
    // 165. A NaN normal gets the same type 8 as the oblique angles, and missing gravity gives 0
    // whatever the normal.
    const Case cases[] = {
        {"along gravity", {0, 0, -1}, down, 2},
        {"against gravity", {0, 0, 1}, down, 1},
        {"19 degrees", fromGravity(19), down, 2},
        {"21 degrees", fromGravity(21), down, 8},
        {"45 degrees", fromGravity(45), down, 8},
        {"75 degrees", fromGravity(75), down, 4},
        {"90 degrees", fromGravity(90), down, 4},
        {"159 degrees", fromGravity(159), down, 8},
        {"165 degrees", fromGravity(165), down, 1},
        {"not a number", Eigen::Vector3f::Constant(std::numeric_limits<float>::quiet_NaN()), down, 8},
        {"no gravity", {0, 0, 1}, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(planeType(c.normal, c.gravity), c.type) << c.name;
    }
}

PlaneProps planeWithFrame(const Eigen::Vector3f& normal) {
    PlaneProps plane;
    plane.xAxis = Eigen::Vector3f(1, 0, 0);
    plane.yAxis = Eigen::Vector3f(0, 1, 0);
    plane.axesNormal = Eigen::Vector3f(0, 0, 1);
    plane.normal = normal;
    return plane;
}

TEST(PlaneGeometry, AxesFollowTheNormalByTheSmallestRotation) {
    PlaneProps same = planeWithFrame(Eigen::Vector3f(0, 0, 1));
    // A normal that already equals the axes' normal leaves the frame as it is.
    adjustPlaneAxesToNormal(same);
    EXPECT_EQ(same.xAxis, Eigen::Vector3f(1, 0, 0));
    EXPECT_EQ(same.yAxis, Eigen::Vector3f(0, 1, 0));
    EXPECT_EQ(same.axesNormal, Eigen::Vector3f(0, 0, 1));

    // Opposite to the axes' normal: nothing changes, not even the normal.
    PlaneProps opposite = planeWithFrame(Eigen::Vector3f(0, 0, -1));
    // An exactly opposite normal is not flipped and the frame is not touched, unlike the 100
    // degree case below.
    adjustPlaneAxesToNormal(opposite);
    EXPECT_EQ(opposite.normal, Eigen::Vector3f(0, 0, -1));
    EXPECT_EQ(opposite.xAxis, Eigen::Vector3f(1, 0, 0));

    // 100 degrees away: the normal flips, then the frame turns by 80 degrees.
    const float a = 100.0f * 3.14159265358979f / 180.0f;
    PlaneProps turned = planeWithFrame(Eigen::Vector3f(std::sin(a), 0, std::cos(a)));
    // The normal starts 100 degrees from the axes' normal (0, 0, 1) and is flipped to lie 80
    // degrees away. The frame then rotates by those 80 degrees about y, which takes x to (cos 80,
    // 0, sin 80).
    adjustPlaneAxesToNormal(turned);
    EXPECT_TRUE(turned.normal.isApprox(Eigen::Vector3f(-0.98480775f, 0, 0.17364818f), 1e-5f)) << turned.normal;
    EXPECT_TRUE(turned.xAxis.isApprox(Eigen::Vector3f(0.17364818f, 0, 0.98480775f), 1e-5f)) << turned.xAxis;
    EXPECT_TRUE(turned.yAxis.isApprox(Eigen::Vector3f(0, 1, 0), 1e-5f)) << turned.yAxis;
    EXPECT_TRUE(turned.axesNormal.isApprox(turned.normal, 1e-5f)) << turned.axesNormal;
    // The rotated frame stays orthonormal: x keeps unit length and is at right angles to both y
    // and the new axes' normal.
    EXPECT_NEAR(turned.xAxis.norm(), 1.0f, 1e-6f);
    EXPECT_NEAR(turned.xAxis.dot(turned.yAxis), 0.0f, 1e-6f);
    EXPECT_NEAR(turned.xAxis.dot(turned.axesNormal), 0.0f, 1e-6f);
}

}  // namespace plane_geometry_test
}  // namespace recon
