/*
 * Tests the 2D convex hull routine, the point-in-hull test and the refresh of a plane's hull. Hull
 * output is checked against hand-written index lists, against a brute-force vertex set on seeded
 * random clouds and, when OpenCV is available, against cv::convexHull. Most comparisons turn
 * indices into sets of positions, so the start vertex, the order and which copy of a duplicate is
 * chosen do not matter; the order is checked separately by the turn test. The last test builds a
 * square patch in a plane context and checks the extents, the vertices and the outlier filtering
 * that updateConvexHull produces.
 */
#include "engine/planes/ConvexHull.h"
#include "engine/planes/PlaneDetectionContextInternal.h"

#include <gtest/gtest.h>

#ifdef OVRIX_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace recon {
namespace convex_hull_test {

using Points2d = std::vector<std::array<float, 2>>;

// Marks points the hull must leave out; every comparison with NaN is false.
const float kNan = std::numeric_limits<float>::quiet_NaN();

// The hull's vertices by brute force: the end points of every pair (i, j) that has no point on
// its right and no point on its line beyond its ends.
std::set<std::pair<float, float>> bruteForceHull(const Points2d& points) {
    std::set<std::pair<float, float>> vertices;
    const std::size_t n = points.size();
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            // Equal end points give no direction, so such pairs are skipped; a set of identical
            // points therefore yields no vertices here.
            if (points[i] == points[j]) {
                continue;
            }
            bool edge = true;
            for (std::size_t k = 0; k < n && edge; ++k) {
                // Doubles keep the products of float differences from rounding, so a collinear
                // point gives a cross of exactly zero.
                const double ax = double(points[j][0]) - points[i][0];
                const double ay = double(points[j][1]) - points[i][1];
                const double bx = double(points[k][0]) - points[i][0];
                const double by = double(points[k][1]) - points[i][1];
                const double cross = ax * by - ay * bx;
                const double along = ax * bx + ay * by;
                // A point on the line counts only if it lies between i and j: with i = (0,0), j =
                // (1,0), k = (2,0) the along value is 2 > 1, so (0,0)-(1,0) is no edge and the
                // middle point of three collinear points is never a vertex.
                edge = cross > 0.0 || (cross == 0.0 && along >= 0.0 && along <= ax * ax + ay * ay);
            }
            if (edge) {
                vertices.insert({points[i][0], points[i][1]});
                vertices.insert({points[j][0], points[j][1]});
            }
        }
    }
    return vertices;
}

// Turns hull indices into a set of coordinates, dropping order and repeated positions.
std::set<std::pair<float, float>> positionsOf(const Points2d& points, const std::vector<int>& hull) {
    std::set<std::pair<float, float>> positions;
    for (const int i : hull) {
        positions.insert({points[static_cast<std::size_t>(i)][0], points[static_cast<std::size_t>(i)][1]});
    }
    return positions;
}

// A fixed seed makes each cloud reproducible; coordinates are uniform in [-3, 5).
Points2d seededCloud(unsigned seed, std::size_t count) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> coordinate(-3.0f, 5.0f);
    Points2d points(count);
    for (auto& p : points) {
        p = {coordinate(random), coordinate(random)};
    }
    return points;
}

TEST(ConvexHull, SmallSetsGiveTheirCornersCounterClockwiseFromTheLowerLeft) {
    struct Case {
        const char* name;
        Points2d points;
        std::vector<int> hull;
    };
    // The expected lists start at the lower-left point and run counter-clockwise, skip points on
    // an edge and are empty when fewer than three usable points remain, as in the NaN case where
    // only two are left.
    const Case cases[] = {
        {"square and centre", {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5f, 0.5f}}, {0, 1, 2, 3}},
        {"shuffled square", {{1, 1}, {0.5f, 0.5f}, {0, 1}, {1, 0}, {0, 0}}, {4, 3, 0, 2}},
        {"point on an edge", {{0, 0}, {2, 0}, {1, 0}, {2, 2}, {0, 2}}, {0, 1, 3, 4}},
        {"three collinear", {{0, 0}, {1, 0}, {2, 0}}, {0, 2}},
        {"two points", {{0, 0}, {1, 1}}, {}},
        {"all but two not numbers", {{0, 0}, {kNan, 1}, {1, kNan}, {2, 2}}, {}},
        {"one point", {{3, 4}}, {}},
        {"empty", {}, {}},
    };
    for (const Case& c : cases) {
        // Starts non-empty so the test also proves the output is cleared rather than appended to.
        std::vector<int> hull{99};
        getConvexHull(c.points, hull);
        EXPECT_EQ(hull, c.hull) << c.name;
    }

    // Identical points give two indices of that point.
    const Points2d same{{1, 1}, {1, 1}, {1, 1}, {1, 1}};
    std::vector<int> hull;
    getConvexHull(same, hull);
    // Only the count is fixed; which two of the four copies are returned is not checked.
    ASSERT_EQ(hull.size(), 2u);
    EXPECT_EQ(positionsOf(same, hull), (std::set<std::pair<float, float>>{{1.0f, 1.0f}}));
}

TEST(ConvexHull, SeededCloudsGiveTheBruteForceVerticesInCounterClockwiseOrder) {
    for (const unsigned seed : {1u, 2u, 3u, 4u}) {
        Points2d points = seededCloud(seed, 200);
        points[17] = {kNan, 0.0f};  // left out
        std::vector<int> hull;
        getConvexHull(points, hull);
        points[17] = {0.0f, 0.0f};  // inside the cloud, so the brute force may see it
        EXPECT_EQ(positionsOf(points, hull), bruteForceHull(points)) << "seed " << seed;
        // Each consecutive triple, wrapping with the modulo, must make a strict left turn, which
        // proves counter-clockwise order and rules out collinear vertices.
        for (std::size_t i = 0; i < hull.size(); ++i) {
            const auto& a = points[static_cast<std::size_t>(hull[i])];
            const auto& b = points[static_cast<std::size_t>(hull[(i + 1) % hull.size()])];
            const auto& c = points[static_cast<std::size_t>(hull[(i + 2) % hull.size()])];
            const double turn = (double(b[0]) - a[0]) * (double(c[1]) - a[1]) - (double(b[1]) - a[1]) * (double(c[0]) - a[0]);
            EXPECT_GT(turn, 0.0) << "seed " << seed << ", vertex " << i;
        }
    }
}

TEST(ConvexHull, AgreesWithOpenCvOnCloudsAndDegenerateSets) {
#ifndef OVRIX_HAVE_OPENCV
    // Without OpenCV the comparison is reported as skipped instead of passing silently.
    GTEST_SKIP() << "OpenCV comparison skipped: libopencv-dev is not installed";
#else
    std::vector<std::pair<const char*, Points2d>> sets{
        {"collinear", {{0, 0}, {3, 3}, {1, 1}, {2, 2}}},
        {"duplicates", {{2, 1}, {2, 1}, {0, 0}, {0, 0}, {1, 3}, {1, 3}, {1, 1}}},
        {"identical", {{5, 5}, {5, 5}, {5, 5}}},
        {"square with edge points", {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}, {1, 1}}},
    };
    for (const unsigned seed : {7u, 8u, 9u}) {
        sets.emplace_back("seeded cloud", seededCloud(seed, 200));
    }
    for (const auto& [name, points] : sets) {
        std::vector<cv::Point2f> cvPoints;
        for (const auto& p : points) {
            cvPoints.emplace_back(p[0], p[1]);
        }
        std::vector<int> cvHull;
        // With returnPoints false OpenCV gives indices; it may start elsewhere or pick another
        // duplicate, hence the position-set comparison.
        cv::convexHull(cvPoints, cvHull, /*clockwise=*/false, /*returnPoints=*/false);
        std::vector<int> hull;
        getConvexHull(points, hull);
        EXPECT_EQ(positionsOf(points, hull), positionsOf(points, cvHull)) << name;
    }

    // Below three points OpenCV returns the points themselves; a hull here needs three.
    for (const Points2d& few : {Points2d{{1, 2}}, Points2d{{0, 0}, {1, 1}}}) {
        std::vector<cv::Point2f> cvPoints;
        for (const auto& p : few) {
            cvPoints.emplace_back(p[0], p[1]);
        }
        std::vector<int> cvHull;
        cv::convexHull(cvPoints, cvHull, false, false);
        EXPECT_EQ(cvHull.size(), few.size());
        std::vector<int> hull;
        getConvexHull(few, hull);
        EXPECT_TRUE(hull.empty());
    }
#endif
}

std::vector<keldra::PointXYZ> unitSquare() {
    return {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
}

// With 0.01 the tested point moves 1% of its distance to the reference: (1.01, 0.5) towards (0.5,
// 0.5) becomes about (1.0049, 0.5), still outside, while (1.005, 0.5) becomes about (0.99995,
// 0.5), inside.
TEST(ConvexHull, InHullPullsTheTestedPointOnePercentTowardsTheReference) {
    // The centre of the unit square, also the mean of its four vertices.
    const std::optional<Eigen::Vector3f> centre = Eigen::Vector3f(0.5f, 0.5f, 0.0f);
    struct Case {
        Eigen::Vector3f point;
        std::optional<Eigen::Vector3f> reference;
        bool inside;
    };
    const Case cases[] = {
        {{1.0f, 0.5f, 0.0f}, centre, true},         // on an edge: pulled inside
        {{1.01f, 0.5f, 0.0f}, centre, false},       // beyond the pull
        {{0.5f, 0.5f, 0.0f}, centre, true},
        {{1.0f, 1.0f, 0.0f}, centre, true},         // a vertex
        {{1.005f, 0.5f, 0.0f}, centre, true},       // within the pull
        {{1.0f, 0.5f, 0.0f}, std::nullopt, true},   // the vertices' mean is the same centre
        {{-0.02f, 0.5f, 0.0f}, std::nullopt, false},
        {{kNan, 0.5f, 0.0f}, centre, false},
        // A reference at the edge does not pull an edge point along it inside.
        {{1.0f, 0.2f, 0.0f}, Eigen::Vector3f(1.0f, 0.5f, 0.0f), true},
        {{1.01f, 0.2f, 0.0f}, Eigen::Vector3f(1.0f, 0.5f, 0.0f), false},
    };
    for (const Case& c : cases) {
        // The reference at (1, 0.5) moves (1.01, 0.2) only to about (1.0099, 0.203), so x stays
        // beyond the edge at 1.
        EXPECT_EQ(pointInConvexHull(unitSquare(), c.point, 0.01f, c.reference), c.inside) << c.point.transpose();
    }

    const std::vector<keldra::PointXYZ> twoVertices{{0, 0, 0}, {1, 0, 0}};
    // Two vertices enclose no area, so nothing counts as inside.
    EXPECT_FALSE(pointInConvexHull(twoVertices, Eigen::Vector3f(0.5f, 0.0f, 0.0f), 0.01f, std::nullopt));
}

TEST(ConvexHull, RefreshBuildsVerticesInThePlaneAndFiltersOutliersOverTheHull) {
    PlaneDetectionContextInternal ctx;
    // A 2 x 2 patch on z = 1 and points above and beside it.
    const std::vector<std::array<float, 3>> positions{
        {0, 0, 1}, {2, 0, 1}, {2, 2, 1}, {0, 2, 1}, {1, 1, 1},   // inliers 0..4
        {1, 1, 1.2f}, {5, 5, 1.2f}, {0.5f, 1.5f, 0.8f}, {-1, 1, 1.1f}};  // outliers 5..8
    for (std::size_t i = 0; i < positions.size(); ++i) {
        ctx.points.emplace_back(positions[i], static_cast<int>(i), static_cast<int>(i), 2, 3.0f);
    }
    PlaneProps plane;
    // The plane's axes match world x and y, so plane coordinates are world x and y minus 1.
    plane.center = Eigen::Vector3f(1.0f, 1.0f, 1.0f);
    plane.normal = Eigen::Vector3f(0.0f, 0.0f, 1.0f);
    plane.xAxis = Eigen::Vector3f(1.0f, 0.0f, 0.0f);
    plane.yAxis = Eigen::Vector3f(0.0f, 1.0f, 0.0f);
    plane.pointIds = {0, 1, 2, 3, 4};
    plane.outlierIds = {5, 6};
    plane.outlierExtendedIds = {7, 8};

    // Recomputing projects the five inliers around the centre, giving u and v in [-1, 1]; the
    // centre point (1, 1, 1) lies inside and is not a hull vertex.
    updateConvexHull(plane, ctx, true);
    EXPECT_EQ(plane.uMin, -1.0);
    EXPECT_EQ(plane.uMax, 1.0);
    EXPECT_EQ(plane.vMin, -1.0);
    EXPECT_EQ(plane.vMax, 1.0);
    ASSERT_EQ(plane.points2d.size(), 5u);
    ASSERT_EQ(plane.convexHull.points3d.size(), 4u);
    ASSERT_EQ(plane.convexHull.points2d.size(), 4u);
    // Vertex 0 is the lower-left corner (0, 0) and vertex 2 the opposite corner (2, 2), matching
    // the counter-clockwise order from the lower left.
    EXPECT_EQ(plane.convexHull.points3d[0].x, 0.0f);
    EXPECT_EQ(plane.convexHull.points3d[0].y, 0.0f);
    EXPECT_EQ(plane.convexHull.points3d[2].x, 2.0f);
    for (const keldra::PointXYZ& v : plane.convexHull.points3d) {
        EXPECT_EQ(v.z, 1.0f);
    }
    // Sorted x of the vertices: 0, 0, 2, 2; element 2 is the median.
    EXPECT_EQ(plane.hullCenter, Eigen::Vector3f(2.0f, 2.0f, 1.0f));
    // Outliers 5 and 7 project inside the square and stay, whatever their height; 6 at (5, 5) and
    // 8 at (-1, 1) fall outside and are removed, while the inlier ids are untouched.
    EXPECT_EQ(plane.outlierIds, std::vector<int>{5});
    EXPECT_EQ(plane.outlierExtendedIds, std::vector<int>{7});
    EXPECT_EQ(plane.pointIds.size(), 5u);

    // Without recomputation the stored plane coordinates are used as they are.
    plane.points2d.resize(2);
    // Two stored plane points cannot form a hull, so the hull comes out empty, the hull centre is
    // zero and no outlier lies over it.
    updateConvexHull(plane, ctx, false);
    EXPECT_TRUE(plane.convexHull.points3d.empty());
    EXPECT_EQ(plane.hullCenter, Eigen::Vector3f::Zero());
    EXPECT_TRUE(plane.outlierIds.empty());
}

}  // namespace convex_hull_test
}  // namespace recon
