/*
 * Tests the RANSAC plane search: getPlaneByRansac failing early on too few points or on degenerate
 * triangles, the iteration cap, the minimum of scored hypotheses, the choice among sub-spaces, the
 * gravity restriction in absolute mode, the full plane record found on a lattice floor, noisy
 * scenes in both distance modes, and evaluateInOutliers against a hull. Reconstruction::_config is
 * global: the fixture resets it to ReconstructionConfiguration(false) before and after each test
 * and seeds OXRandGen with 3, so each test starts from the same configuration and random sequence.
 * Scenes come from the PlaneScenes helpers, and test::runContext turns positions into a prepared
 * context.
 */
#include "engine/foundation/OXRandGen.h"
#include "engine/planes/DetectionLoop.h"
#include "engine/planes/Reconstruction.h"
#include "engine/planes/RansacPlaneSearch.h"
#include "tests/engine/planes/support/PlaneScenes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <set>
#include <vector>

namespace recon {
namespace ransac_plane_search_test {

using test::Position;

class RansacPlaneSearch : public ::testing::Test {
protected:
    void SetUp() override {
        Reconstruction::_config = keldra::ReconstructionConfiguration(false);
        OXRandGen::seed(3);
    }
    // Resetting again after the test keeps changes such as useAbsoluteDistances from leaking into
    // later tests.
    void TearDown() override { Reconstruction::_config = keldra::ReconstructionConfiguration(false); }

    // Metric distances as the external-pose preset sets them.
    static void useAbsoluteDistances() {
        Reconstruction::_config.horizontalPointDistInit = 0.35;
        Reconstruction::_config.horizontalPointDist = 0.35;
        Reconstruction::_config.verticalPointDist = 0.1;
    }
};

// A plane through the origin with unit normal `normal`, as a 1.2 x 1.2 m grid 0.05 apart.
std::vector<Position> tiltedPlane(const Eigen::Vector3f& normal) {
    // u and v are unit vectors orthogonal to normal and to each other; starting at -0.6u - 0.6v
    // with 1.2 extents centres the patch on the origin.
    const Eigen::Vector3f u = normal.unitOrthogonal();
    const Eigen::Vector3f v = normal.cross(u);
    test::Cloud cloud;
    std::mt19937 random(1);
    test::addPatch(cloud, {-0.6f * u - 0.6f * v, u, v, 1.2f, 1.2f}, 0.05f, 0.0f, 0, random);
    return cloud.points;
}

TEST_F(RansacPlaneSearch, TooFewPointsOrNoTriangleFailsWithoutScoring) {
    // Two points cannot make a triangle: the search fails before a single iteration is counted.
    PlaneDetectionContextInternal two = test::runContext({{0, 0, 0}, {1, 0, 0}}, 0.05f, 0.12f);
    PlaneProps plane;
    EXPECT_FALSE(Reconstruction::getPlaneByRansac(two, plane));
    EXPECT_EQ(two.ransacIterationsTotal, 0u);

    // Every triple of a line is as long as its two shorter sides: never a hypothesis.
    std::vector<Position> line;
    // 200 points 0.01 apart on the x axis.
    for (int i = 0; i < 200; ++i) {
        line.push_back({0.01f * i, 0.0f, 0.0f});
    }
    PlaneDetectionContextInternal collinear = test::runContext(line, 0.01f, 0.03f);
    // Limits the search so it ends after spending its draws.
    collinear.ransacIterationsMax = 3000;
    EXPECT_FALSE(Reconstruction::getPlaneByRansac(collinear, plane));
    // Draws were made, but no hypothesis was ever scored: confidence stays 0, no point ids are
    // listed, and no point is assigned.
    EXPECT_GT(collinear.ransacIterationsTotal, 0u);
    EXPECT_EQ(plane.confidence, 0.0);
    EXPECT_TRUE(plane.pointIds.empty());
    for (const Point3dProps& p : collinear.points) {
        EXPECT_EQ(p.planeId, -1);
    }
}

// Budget factors the section would clamp, set on the record directly: the search and the run
// still end at the cap (nine points: every draw is refused at once, so iterations are cheap).
TEST_F(RansacPlaneSearch, HugeBudgetFactorsEndAtTheIterationCap) {
    std::vector<Position> few;
    for (int i = 0; i < 9; ++i) {
        // A 3 x 3 grid 0.1 apart in the z = 0 plane.
        few.push_back({0.1f * static_cast<float>(i % 3), 0.1f * static_cast<float>(i / 3), 0.0f});
    }
    Reconstruction::_config.ransacHypothesisFindingIterationsMaxRelativeToPoints = 1e300;
    Reconstruction::_config.ransacHypothesisFindingIterationsTotalMaxRelativeToPoints = 1e300;
    constexpr std::size_t kCap = PlaneDetectionContextInternal::kRansacIterationsCap;

    PlaneDetectionContextInternal search = test::runContext(few, 0.1f, 0.2f);
    // Asking for size_t max per search is clamped to kCap, and the search spends all of it.
    search.ransacIterationsMax = std::numeric_limits<std::size_t>::max();
    PlaneProps plane;
    EXPECT_FALSE(Reconstruction::getPlaneByRansac(search, plane));
    EXPECT_EQ(search.ransacIterationsMaxPerSearch, kCap);
    EXPECT_EQ(search.ransacIterations, kCap);

    PlaneDetectionContextInternal run = test::runContext(few, 0.1f, 0.2f);
    std::vector<Plane> previous;
    // A full run derives its own budget, which also ends at kCap, and its total never goes past
    // it; no plane is found.
    detectInPreparedRun(previous, run, keldra::PlaneTypeAll);
    EXPECT_EQ(run.ransacIterationsMax, kCap);
    EXPECT_LE(run.ransacIterationsTotal, kCap);
    EXPECT_TRUE(run.planes.empty());
}

TEST_F(RansacPlaneSearch, FewerThanTwentyScoredHypothesesFailEvenOnACleanPlane) {
    // A clean floor, but a budget of 19, one below the 20 scored hypotheses required: all 19 are
    // spent, the search fails and no point is assigned.
    PlaneDetectionContextInternal ctx = test::runContext(test::floorCloud(5, 0.05f, 0.0f).points, 0.05f, 0.12f);
    ctx.ransacIterationsMax = 19;
    PlaneProps plane;
    EXPECT_FALSE(Reconstruction::getPlaneByRansac(ctx, plane));
    EXPECT_EQ(ctx.ransacIterationsTotal, 19u);
    EXPECT_EQ(ctx.ransacIterations, 19u);
    for (const Point3dProps& p : ctx.points) {
        EXPECT_EQ(p.planeId, -1);
    }
    // The same cloud with the budget of a run: found.
    ctx.ransacIterationsMax = 100000;
    PlaneProps found;
    EXPECT_TRUE(Reconstruction::getPlaneByRansac(ctx, found));
}

TEST_F(RansacPlaneSearch, SubSpacesAreDrawnInProportionToTheirPoints) {
    PlaneDetectionContextInternal ctx;
    // An empty context has no sub-spaces, so the result has no point ids.
    EXPECT_TRUE(getPointsForRansac(ctx).pointIds.empty());
    ctx.subSpaces.resize(2);
    ctx.subSpaces[0].pointIds.assign(30, 0);
    ctx.subSpaces[0].pointCount = 30;
    ctx.subSpaces[1].pointIds.assign(10, 1);
    ctx.subSpaces[1].pointCount = 10;
    EXPECT_TRUE(getPointsForRansac(ctx).pointIds.empty());  // no total counted yet
    ctx.subSpacePointsTotal = 40;
    // One draw decides: r % 40 < 30 picks sub-space 0 (30 of the 40 residues, its 30 points) and
    // the rest pick 1. Re-seeding before the call replays the same draw; for example r = 35 gives
    // 35 % 40 = 35, so sub-space 1.
    for (unsigned seed = 1; seed < 200; ++seed) {
        OXRandGen::seed(seed);
        const int r = OXRandGen::draw();
        OXRandGen::seed(seed);
        const RansacSubSpace& chosen = getPointsForRansac(ctx);
        // Compared by address: the function returns a reference into ctx.subSpaces.
        EXPECT_EQ(&chosen, &ctx.subSpaces[r % 40 < 30 ? 0 : 1]) << "r " << r;
    }
    ctx.subSpaces.resize(1);
    // With a single sub-space that one is returned.
    EXPECT_EQ(&getPointsForRansac(ctx), &ctx.subSpaces[0]);
}

TEST_F(RansacPlaneSearch, AbsoluteModeWithGravitySamplesOnlyHorizontalAndVerticalPlanes) {
    useAbsoluteDistances();
    // A normal 45 degrees between x and z: neither horizontal nor vertical.
    const Eigen::Vector3f tilted = Eigen::Vector3f(1, 0, 1).normalized();
    {
        PlaneDetectionContextInternal ctx = test::runContext(tiltedPlane(tilted), 0.05f, 0.12f);
        ctx.gravity = std::array<float, 3>{0, 0, -1};
        ctx.ransacIterationsMax = 5000;
        PlaneProps plane;
        // With gravity given in absolute mode, the 45-degree plane is never sampled, so it is
        // never scored.
        EXPECT_FALSE(Reconstruction::getPlaneByRansac(ctx, plane));
        EXPECT_EQ(plane.confidence, 0.0);  // never scored
        EXPECT_TRUE(plane.pointIds.empty());
    }
    {
        PlaneDetectionContextInternal ctx = test::runContext(tiltedPlane(tilted), 0.05f, 0.12f);
        ctx.ransacIterationsMax = 5000;
        PlaneProps plane;
        // Without gravity the same plane is found within 0.01 degrees.
        ASSERT_TRUE(Reconstruction::getPlaneByRansac(ctx, plane));
        EXPECT_LT(test::angleDegrees(plane.normal, tilted), 0.01);
    }
}

// A floor small enough for one sub-space, grown whole in metric mode: its centre lies right
// below the camera, so the view gives no direction across and the frame falls back to x. The
// points form a triangular lattice, symmetric about the origin, whose small triangles pass the
// shape test (those of a square grid are right-angled: 0.707 > 0.7).
TEST_F(RansacPlaneSearch, AFloorSeenFromAboveIsFoundWithItsFrameAndWithoutItsOutliers) {
    useAbsoluteDistances();
    std::mt19937 random(7);
    test::Cloud cloud;
    // Rows 0.2·√3/2 apart with odd rows shifted by 0.1 give equilateral triangles of side 0.2.
    // Even rows hold 11 points from -1 to 1 and odd rows 10 from -0.9 to 0.9 (row % 2 is -1 for
    // negative odd rows, still nonzero): 7 × 11 + 6 × 10 = 137 points.
    const float rowStep = 0.2f * std::sqrt(3.0f) / 2.0f;
    for (int row = -6; row <= 6; ++row) {
        const bool shifted = row % 2 != 0;
        for (int i = -5; i <= (shifted ? 4 : 5); ++i) {
            cloud.points.push_back({0.2f * i + (shifted ? 0.1f : 0.0f), rowStep * row, 0.0f});
            cloud.plane.push_back(0);
        }
    }
    const std::size_t floorPoints = cloud.points.size();
    // 137 / 9 = 15 outliers in a box 0.2 to 0.5 above the floor; the loop below finds them by
    // their label -1.
    test::addOutliers(cloud, cloud.points.size() / 9, {-1, -1, 0.2f}, {1, 1, 0.5f}, random);
    // Shuffles positions and labels together, so cloud.plane still labels ctx.points by index.
    test::shuffle(cloud, random);
    PlaneDetectionContextInternal ctx = test::runContext(cloud.points, 0.2f, 0.2f);
    ctx.cameraPosition = std::array<float, 3>{0, 0, 2};
    // A point left with the id the new plane takes by an earlier, deleted plane.
    std::size_t staleOutlier = 0;
    while (cloud.plane[staleOutlier] != -1) {
        ++staleOutlier;
    }
    // Preset to 0, the id the new plane takes; the search must clear it to -1, as checked below.
    ctx.points[staleOutlier].planeId = 0;

    PlaneProps plane;
    ASSERT_TRUE(Reconstruction::getPlaneByRansac(ctx, plane));
    EXPECT_EQ(plane.id, 0);
    EXPECT_LT(test::angleDegrees(plane.normal, Eigen::Vector3f(0, 0, 1)), 1.0);
    EXPECT_GT(plane.normal.z(), 0.0f);  // towards the camera
    EXPECT_TRUE(plane.center.isZero(1e-6f)) << plane.center.transpose();
    EXPECT_TRUE(plane.xAxis.isApprox(Eigen::Vector3f(1, 0, 0), 1e-5f)) << plane.xAxis.transpose();
    // The expected axes satisfy yAxis = xAxis × normal: (1,0,0) × (0,0,1) = (0,-1,0).
    EXPECT_TRUE(plane.yAxis.isApprox(Eigen::Vector3f(0, -1, 0), 1e-5f)) << plane.yAxis.transpose();
    EXPECT_GT(plane.confidence, 0.5);
    EXPECT_GE(plane.convexHull.points3d.size(), 4u);
    // All 137 lattice points, and none of the outliers, as the loop checks.
    EXPECT_EQ(plane.pointIds.size(), floorPoints);
    for (const int id : plane.pointIds) {
        EXPECT_EQ(cloud.plane[static_cast<std::size_t>(id)], 0) << "outlier " << id << " taken as inlier";
        EXPECT_EQ(ctx.points[static_cast<std::size_t>(id)].planeId, 0);
    }
    EXPECT_EQ(ctx.points[staleOutlier].planeId, -1);
    // Equals the lattice side of 0.2.
    EXPECT_FLOAT_EQ(plane.knnDistanceMean, 0.2f);
    EXPECT_FLOAT_EQ(plane.keyframesMean, 5.0f);
}

TEST_F(RansacPlaneSearch, NoisyFloorsAndTablesAreFoundInBothDistanceModes) {
    for (const bool absolute : {false, true}) {
        // Labels failures with the mode; the first pass uses the default configuration, and the
        // second changes it until TearDown.
        SCOPED_TRACE(absolute ? "absolute" : "density-relative");
        if (absolute) {
            useAbsoluteDistances();
        }
        const test::Cloud cloud = test::floorAndTableCloud(9, 0.05f, 0.002f);
        PlaneDetectionContextInternal ctx = test::runContext(cloud.points, 0.05f, 0.12f);
        ctx.gravity = std::array<float, 3>{0, 0, -1};
        ctx.cameraPosition = std::array<float, 3>{0, -2, 1.5f};
        PlaneProps plane;
        ASSERT_TRUE(Reconstruction::getPlaneByRansac(ctx, plane));
        EXPECT_LT(test::angleDegrees(plane.normal, Eigen::Vector3f(0, 0, 1)), 2.0);
        // Most inliers lie on one of the two planes, at its height.
        std::size_t onPlane = 0;
        for (const int id : plane.pointIds) {
            onPlane += cloud.plane[static_cast<std::size_t>(id)] >= 0 ? 1 : 0;
        }
        // Integer arithmetic: with 200 inliers the bound is 190, so at least 191 must lie on a
        // plane.
        EXPECT_GT(onPlane, plane.pointIds.size() * 95 / 100);
    }
}

TEST_F(RansacPlaneSearch, ClassifyingAgainstAFinishedPlaneKeepsToTheHull) {
    PlaneDetectionContextInternal ctx = test::runContext(
        {{0.5f, 0.5f, 0.0f}, {0.5f, 0.5f, 0.03f}, {0.5f, 0.5f, -0.05f}, {0.5f, 0.5f, 0.07f}, {0.5f, 0.5f, 0.2f},
         {3.0f, 0.5f, 0.0f}},
        0.05f, 0.12f);
    ConvexHull3D hull;
    hull.points3d = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    // inliers starts non-empty, and the expected results show the call replaces it rather than
    // appending.
    std::vector<int> inliers{9}, outliers, extended;
    // Relative: 0.02, 3 x 0.02 and 4 x 0.02.
    evaluateInOutliers({0, 0, 0}, {0, 0, 1}, {0.5f, 0.5f, 0}, 0.02, 0.0f, 3.0, 4.0, ctx, inliers, outliers, extended,
                       hull);
    // Relative mode: the point at z = 0 is within 0.02. Points at 0.03 and -0.05 are within 0.06,
    // so outliers (distance counts on either side of the plane); 0.07 is within 0.08, so extended.
    // The point at 0.2 is beyond every band, and point 5 lies outside the hull although it is on
    // the plane.
    EXPECT_EQ(inliers, std::vector<int>{0});
    EXPECT_EQ(outliers, (std::vector<int>{1, 2}));
    EXPECT_EQ(extended, std::vector<int>{3});
    // Fixed: 0.04 for inliers, 1.5 and 2 times the given 0.05 beyond.
    evaluateInOutliers({0, 0, 0}, {0, 0, 1}, {0.5f, 0.5f, 0}, 0.05, 0.04f, 3.0, 4.0, ctx, inliers, outliers, extended,
                       hull);
    // Fixed mode: 0 and 0.03 are within 0.04; -0.05 and 0.07 are within 1.5 × 0.05 = 0.075;
    // nothing lies between 0.075 and 2 × 0.05 = 0.1.
    EXPECT_EQ(inliers, (std::vector<int>{0, 1}));
    EXPECT_EQ(outliers, (std::vector<int>{2, 3}));
    EXPECT_TRUE(extended.empty());
}

}  // namespace ransac_plane_search_test
}  // namespace recon
