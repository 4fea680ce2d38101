/*
 * Unit tests for plane merging and for the pairwise test of intersecting or overlapping parallel
 * planes. Scenes are flat patches of grid points from test::addPatchPoints, gridded by
 * test::gridPoints and turned into planes by test::addPlane, which takes a normal, thickness,
 * persistent id and reported flag. Merging is checked for a single pair, for which plane's
 * identity survives, and for a scan of the whole context that records tested pairs. The
 * intersection test is checked for duplicate parallel planes and for two walls crossing along a
 * line. The fixture resets the shared static configuration around every test, so distance settings
 * changed here do not leak into other tests.
 */
#include "engine/planes/PlaneMerging.h"
#include "engine/planes/Reconstruction.h"
#include "engine/planes/VectorMath.h"
#include "tests/engine/planes/support/PlaneScenes.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace recon {
namespace plane_merging_test {

using test::Patch;

class PlaneMerging : public ::testing::Test {
protected:
    // Reconstruction::_config is static and read by the merge code, so every test starts from the
    // same default configuration.
    void SetUp() override { Reconstruction::_config = keldra::ReconstructionConfiguration(false); }
    // Resetting again on teardown undoes useAbsoluteDistances and any direct edits before the next
    // test runs.
    void TearDown() override { Reconstruction::_config = keldra::ReconstructionConfiguration(false); }

    // Sets the point distances to fixed values. Without this call, the default configuration
    // measures inlier distances relative to point density, as the second half of the first test
    // relies on.
    static void useAbsoluteDistances() {
        Reconstruction::_config.horizontalPointDistInit = 0.35;
        Reconstruction::_config.horizontalPointDist = 0.35;
        Reconstruction::_config.verticalPointDist = 0.1;
    }
};

// The unit normal of z = 0 turned by the given angle about y, used to give one plane of a pair a
// stored normal that differs from the other's.
Eigen::Vector3f tiltedAboutY(float degrees) {
    const float a = degrees * 3.14159265f / 180.0f;
    return Eigen::Vector3f(std::sin(a), 0.0f, std::cos(a));
}

// Two 1 x 1 m patches of z = 0, 0.05 apart in their grids, side by side `gap` apart: planes 0
// and 1 of the run, the second with its stored normal tilted about y.
struct PatchPair {
    // Each patch spans 0 to 1 in both directions at 0.05 spacing, giving 21 by 21 = 441 points.
    // The right patch starts at 1 + gap along x, so gap is the distance between the facing edges.
    PatchPair(float gap, float tiltDegrees, double thickness, int leftId, int rightId, bool leftReported,
              bool rightReported) {
        const std::vector<int> left = test::addPatchPoints(ctx, Patch{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 1, 1}, 0.05f, 0.05f);
        const std::vector<int> right =
            test::addPatchPoints(ctx, Patch{{1 + gap, 0, 0}, {1, 0, 0}, {0, 1, 0}, 1, 1}, 0.05f, 0.05f);
        // Gridding comes after all points are added and before the planes are built from them.
        test::gridPoints(ctx);
        test::addPlane(ctx, left, Eigen::Vector3f(0, 0, 1), thickness, leftId, leftReported);
        test::addPlane(ctx, right, tiltedAboutY(tiltDegrees), thickness, rightId, rightReported);
    }

    // Merges the pair as planes 0 and 1 of the context; the return value says whether they fused.
    bool merge() { return Reconstruction::mergePlanes(ctx.planes[0], ctx.planes[1], ctx); }

    PlaneDetectionContextInternal ctx;
};

TEST_F(PlaneMerging, PairsNeedCloseNormalsAndCloseInliers) {
    useAbsoluteDistances();
    PatchPair ten(0.05f, 10.0f, 0.1, 1, 2, true, false);
    // Normals 10 degrees apart merge. At 20 degrees the pair is refused and the second plane keeps
    // all 441 of its own points.
    EXPECT_TRUE(ten.merge());
    PatchPair twenty(0.05f, 20.0f, 0.1, 1, 2, true, false);
    EXPECT_FALSE(twenty.merge());
    EXPECT_EQ(twenty.ctx.planes[1].pointIds.size(), 441u);  // nothing changed

    Reconstruction::_config = keldra::ReconstructionConfiguration(false);
    // Density-relative: inliers closer than twice the mean spacing (0.1).
    PatchPair near(0.075f, 0.0f, 0.01, 1, 2, true, false);
    EXPECT_TRUE(near.merge());
    PatchPair far(0.15f, 0.0f, 0.01, 1, 2, true, false);
    EXPECT_FALSE(far.merge());
}

TEST_F(PlaneMerging, TheFusedPlaneKeepsTheIdentityOfTheReportedOrKnownPlane) {
    struct Case {
        const char* name;
        bool leftReported;
        bool rightReported;
        int leftId;
        int rightId;
        double leftConfidence;
        double rightConfidence;
        bool fused;
        int survivor;
    };
    // A reported plane keeps its identity over a stronger unreported one. Between two reported or
    // two known planes, the higher confidence wins. A plane with a persistent id beats one with
    // -1, and two planes with -1 are not fused at all.
    const Case cases[] = {
        {"both reported, left stronger", true, true, 5, 6, 1.0, 0.9, true, 0},
        {"both reported, right stronger", true, true, 5, 6, 0.9, 1.0, true, 1},
        {"left reported, weaker", true, false, 5, -1, 0.6, 1.0, true, 0},
        {"right reported, weaker", false, true, -1, 6, 1.0, 0.6, true, 1},
        {"both known, left stronger", false, false, 5, 6, 1.0, 0.9, true, 0},
        {"both known, right stronger", false, false, 5, 6, 0.9, 1.0, true, 1},
        {"left known", false, false, 5, -1, 0.9, 1.0, true, 0},
        {"right known", false, false, -1, 6, 1.0, 0.9, true, 1},
        {"both new", false, false, -1, -1, 1.0, 0.9, false, 0},
    };
    for (const Case& c : cases) {
        PatchPair pair(0.075f, 0.0f, 0.01, c.leftId, c.rightId, c.leftReported, c.rightReported);
        pair.ctx.planes[0].confidence = c.leftConfidence;
        pair.ctx.planes[1].confidence = c.rightConfidence;
        // The survivor's merge-tested list is set beforehand, so the test can see that it is kept
        // rather than replaced.
        pair.ctx.planes[c.survivor].mergeTestedIds = {42};
        ASSERT_EQ(pair.merge(), c.fused) << c.name;
        if (!c.fused) {
            EXPECT_EQ(pair.ctx.planes[0].pointIds.size(), 441u) << c.name;
            EXPECT_EQ(pair.ctx.planes[1].pointIds.size(), 441u) << c.name;
            continue;
        }
        const PlaneProps& survivor = pair.ctx.planes[static_cast<std::size_t>(c.survivor)];
        const PlaneProps& removed = pair.ctx.planes[static_cast<std::size_t>(1 - c.survivor)];
        // The survivor keeps its own persistent id and index, is reported if either plane was, and
        // holds at least the 882 points of both patches.
        EXPECT_EQ(survivor.persistentId, c.survivor == 0 ? c.leftId : c.rightId) << c.name;
        EXPECT_EQ(survivor.id, c.survivor) << c.name;
        EXPECT_EQ(survivor.reported, c.leftReported || c.rightReported) << c.name;
        EXPECT_EQ(survivor.mergeTestedIds, std::vector<int>{42}) << c.name;
        EXPECT_GE(survivor.pointIds.size(), 882u) << c.name;
        // Fusing rescores the survivor above both input confidences, while the other plane is
        // dissolved to confidence 0 with no points.
        EXPECT_GT(survivor.confidence, std::max(c.leftConfidence, c.rightConfidence)) << c.name;
        EXPECT_EQ(removed.confidence, 0.0) << c.name;
        EXPECT_TRUE(removed.pointIds.empty()) << c.name;
        for (const Point3dProps& p : pair.ctx.points) {
            EXPECT_EQ(p.planeId, c.survivor) << c.name;  // every point now the survivor's
        }
    }
}

TEST_F(PlaneMerging, TheScanTriesPairsOfKnownPlanesOnceAndReportsTheRemovedCount) {
    PlaneDetectionContextInternal ctx;
    const std::vector<int> a = test::addPatchPoints(ctx, Patch{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 1, 1}, 0.05f, 0.05f);
    const std::vector<int> b = test::addPatchPoints(ctx, Patch{{3, 0, 0}, {1, 0, 0}, {0, 1, 0}, 1, 1}, 0.05f, 0.05f);
    const std::vector<int> c = test::addPatchPoints(ctx, Patch{{0, 3, 0}, {1, 0, 0}, {0, 1, 0}, 1, 1}, 0.05f, 0.05f);
    test::gridPoints(ctx);
    test::addPlane(ctx, a, Eigen::Vector3f(0, 0, 1), 0.01, 1, true);
    test::addPlane(ctx, b, Eigen::Vector3f(0, 0, 1), 0.01, 2, true);
    test::addPlane(ctx, c, Eigen::Vector3f(0, 0, 1), 0.01, -1, false);
    // The three patches lie 3 m apart, so no pair fuses in either scan.
    EXPECT_EQ(Reconstruction::mergePlanes(ctx), 0);
    EXPECT_EQ(Reconstruction::mergePlanes(ctx), 0);
    // The pair of known planes failed once and was not tried again; pairs with the new plane were.
    EXPECT_EQ(ctx.planes[0].mergeTestedIds, (std::vector<int>{2, -1, -1}));
    EXPECT_EQ(ctx.planes[1].mergeTestedIds, (std::vector<int>{1, -1, -1}));
    // The new plane records each known plane once per scan, in scan order.
    EXPECT_EQ(ctx.planes[2].mergeTestedIds, (std::vector<int>{1, 2, 1, 2}));

    // A fourth plane beside the first fuses into it and is removed.
    const std::vector<int> d =
        test::addPatchPoints(ctx, Patch{{1.075f, 0, 0}, {1, 0, 0}, {0, 1, 0}, 1, 1}, 0.05f, 0.05f);
    test::gridPoints(ctx);
    test::addPlane(ctx, d, Eigen::Vector3f(0, 0, 1), 0.01, -1, false);
    // One plane is removed because the new patch fuses into plane 0, which keeps persistent id 1.
    // The list shrinks to three, and the plane at index 2 has id 2.
    EXPECT_EQ(Reconstruction::mergePlanes(ctx), 1);
    ASSERT_EQ(ctx.planes.size(), 3u);
    EXPECT_EQ(ctx.planes[0].persistentId, 1);
    EXPECT_GE(ctx.planes[0].pointIds.size(), 882u);
    EXPECT_EQ(ctx.planes[2].id, 2);
}

// The intersection test with the argument set of density-relative runs.
void testPairs(PlaneDetectionContextInternal& ctx, bool hullOverlap = false) {
    // Passes the fixed argument set that every test here uses; hullOverlap stays false unless a
    // caller asks for it.
    testPlanesIntersectingOrParallel(ctx, 0.5f, 0.8f, 1.0f, 0.98f, 8, 0.5f, hullOverlap);
}

TEST_F(PlaneMerging, OverlappingParallelPlanesKeepTheReportedOneAndOppositeOnesBoth) {
    struct Case {
        const char* name;
        Eigen::Vector3f secondNormal;
        bool firstReported;
        bool secondReported;
        double firstConfidence;
        double secondConfidence;
        int dissolved;  // -1: none
    };
    // Identical coplanar patches overlap. With one reported, that plane is kept even when weaker;
    // with neither reported, the weaker is dissolved; opposite normals leave both.
    const Case cases[] = {
        {"reported first, weaker", {0, 0, 1}, true, false, 1.0, 1.5, 1},
        {"reported second, weaker", {0, 0, 1}, false, true, 1.5, 1.0, 0},
        {"neither reported", {0, 0, 1}, false, false, 1.5, 1.0, 1},
        {"opposite normals", {0, 0, -1}, false, false, 1.5, 1.0, -1},
    };
    for (const Case& c : cases) {
        PlaneDetectionContextInternal ctx;
        const std::vector<int> first =
            test::addPatchPoints(ctx, Patch{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 1, 1}, 0.05f, 0.05f);
        const std::vector<int> second =
            test::addPatchPoints(ctx, Patch{{0.025f, 0.025f, 0.005f}, {1, 0, 0}, {0, 1, 0}, 1, 1}, 0.05f, 0.05f);
        test::gridPoints(ctx);
        test::addPlane(ctx, first, Eigen::Vector3f(0, 0, 1), 0.01, 1, c.firstReported);
        test::addPlane(ctx, second, c.secondNormal, 0.01, 2, c.secondReported);
        ctx.planes[0].confidence = c.firstConfidence;
        ctx.planes[1].confidence = c.secondConfidence;
        testPairs(ctx);
        for (int k = 0; k < 2; ++k) {
            // Only the expected plane, if any, is dissolved, as shown by a confidence of 0.
            EXPECT_EQ(ctx.planes[static_cast<std::size_t>(k)].confidence == 0.0, k == c.dissolved) << c.name << " " << k;
        }
        // A dissolved duplicate ends the pair unrecorded.
        EXPECT_EQ(ctx.planes[0].intersectionTestedIds.empty(), c.dissolved >= 0) << c.name;
    }
}

// Two 2 m walls, x = 0 and y = 0, each reaching `beyond` past the line where they meet (grids
// offset so that no point lies on the line), seen with gravity.
PlaneDetectionContextInternal walls(float beyond) {
    // Gravity is set so that both walls stand upright relative to it.
    PlaneDetectionContextInternal ctx;
    ctx.gravity = std::array<float, 3>{0, 0, -1};
    // Starting 0.025 short of -beyond puts the grid half a spacing off the meeting line, so no
    // point lies on it.
    const float start = 0.025f - beyond;
    const std::vector<int> x0 = test::addPatchPoints(
        ctx, Patch{{0, start, 0}, {0, 1, 0}, {0, 0, 1}, 1.5f + beyond - 0.025f, 2}, 0.05f, 0.05f);
    const std::vector<int> y0 = test::addPatchPoints(
        ctx, Patch{{start, 0, 0}, {0, 0, 1}, {1, 0, 0}, 2, 1.5f + beyond - 0.025f}, 0.05f, 0.05f);
    test::gridPoints(ctx);
    test::addPlane(ctx, x0, Eigen::Vector3f(1, 0, 0), 0.01, 1, false);
    test::addPlane(ctx, y0, Eigen::Vector3f(0, 1, 0), 0.01, 2, false);
    return ctx;
}

TEST_F(PlaneMerging, CrossingWallsAreCutBackToTheSidesFacingEachOther) {
    // Each wall reaches 0.5 past the meeting line on the far side.
    PlaneDetectionContextInternal ctx = walls(0.5f);
    const std::size_t before[2] = {ctx.planes[0].pointIds.size(), ctx.planes[1].pointIds.size()};
    testPairs(ctx);
    // Wall 0 keeps y > 0 and wall 1 keeps x > 0, which is the side towards the other wall's
    // normal.
    const Eigen::Vector3f kept[2] = {{0, 1, 0}, {1, 0, 0}};  // towards the other wall's normal
    for (int k = 0; k < 2; ++k) {
        const PlaneProps& wall = ctx.planes[static_cast<std::size_t>(k)];
        SCOPED_TRACE(k);
        // The cut walls still score above 0.98.
        EXPECT_GT(wall.confidence, 0.98);
        // Cutting stores a half-space on the plane: a point on the meeting line x = y = 0 and the
        // direction of the side that is kept.
        ASSERT_TRUE(wall.halfSpacePoint && wall.halfSpaceDirection);
        EXPECT_NEAR((*wall.halfSpacePoint)[0], 0.0f, 1e-5f);
        EXPECT_NEAR((*wall.halfSpacePoint)[1], 0.0f, 1e-5f);
        EXPECT_TRUE(toVector(*wall.halfSpaceDirection).isApprox(kept[k], 1e-5f));
        // The cut drops the 0.5 m that reached past the line, leaving fewer points than before but
        // more than half of them.
        EXPECT_LT(wall.pointIds.size(), before[k]);
        EXPECT_GT(wall.pointIds.size(), before[k] / 2);
        for (const int id : wall.pointIds) {
            const Point3dProps& p = ctx.points[static_cast<std::size_t>(id)];
            // Every remaining point is on the kept side and is still labelled with its wall.
            EXPECT_GT(dot3(positionOf(p), kept[k]), 0.0f);
            EXPECT_EQ(p.planeId, k);
        }
        // The hull is closed along the line: it reaches it.
        float nearest = 1e9f;
        for (const keldra::PointXYZ& v : wall.convexHull.points3d) {
            nearest = std::min(nearest, dot3(Eigen::Vector3f(v.x, v.y, v.z), kept[k]));
        }
        // The hull's nearest vertex to the line lies on the line, so the hull was closed along the
        // cut rather than stopping at the last kept point.
        EXPECT_NEAR(nearest, 0.0f, 1e-5f);
        // The pair is recorded under the other wall's persistent id.
        EXPECT_EQ(wall.intersectionTestedIds, std::vector<int>{k == 0 ? 2 : 1});
    }

    // Walls that only touch the line from one side are recorded as tested and left alone.
    PlaneDetectionContextInternal corner = walls(0.0f);
    const std::vector<int> cornerPoints = corner.planes[0].pointIds;
    // With beyond set to 0, the walls meet only at the line, so no half-space is set and the
    // points stay unchanged.
    testPairs(corner);
    EXPECT_FALSE(corner.planes[0].halfSpacePoint.has_value());
    EXPECT_EQ(corner.planes[0].pointIds, cornerPoints);
    EXPECT_EQ(corner.planes[0].intersectionTestedIds, std::vector<int>{2});
    EXPECT_EQ(corner.planes[1].intersectionTestedIds, std::vector<int>{1});
    // Once recorded, the pair is not examined again.
    corner.planes[0].pointIds.clear();
    // Clearing the points would change any result, yet the list still holds 2 only once, so the
    // recorded pair was skipped.
    testPairs(corner);
    EXPECT_EQ(corner.planes[0].intersectionTestedIds, std::vector<int>{2});
}

}  // namespace plane_merging_test
}  // namespace recon
