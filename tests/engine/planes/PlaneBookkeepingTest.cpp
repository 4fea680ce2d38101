/*
 * Unit tests for the per-point plane labels kept in a detection context. They cover deleting
 * planes whose confidence is zero and renumbering the ones left, and dissolving, claiming and
 * releasing a plane's points. They also cover writing weights per snapshot point and counting how
 * much of the occupied grid the registered planes cover. Most scenes come from threePlanes, which
 * labels points 3k to 3k+2 with plane k, and are read back through labels as one label per point,
 * where -1 means no plane.
 */
#include "engine/planes/PlaneBookkeeping.h"
#include "engine/planes/SerializedMapInfo.h"
#include "tests/engine/planes/support/PlaneScenes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <limits>
#include <vector>

namespace recon {
namespace plane_bookkeeping_test {

// Nine points on a line and three planes of three points each, owning them.
PlaneDetectionContextInternal threePlanes(double c0, double c1, double c2) {
    // Nine points spaced 0.1 apart along x, from 0 to 0.8.
    std::vector<test::Position> positions;
    for (int i = 0; i < 9; ++i) {
        positions.push_back({0.1f * i, 0, 0});
    }
    PlaneDetectionContextInternal ctx = test::runContext(positions, 0.1f, 0.1f);
    const double confidences[3] = {c0, c1, c2};
    for (int k = 0; k < 3; ++k) {
        PlaneProps plane;
        plane.id = k;
        plane.confidence = confidences[k];
        plane.pointIds = {3 * k, 3 * k + 1, 3 * k + 2};
        for (const int id : plane.pointIds) {
            // Each point's label must agree with the plane that lists it, since the functions
            // under test read both.
            ctx.points[static_cast<std::size_t>(id)].planeId = k;
        }
        ctx.planes.push_back(plane);
    }
    return ctx;
}

// Flattens the context into one plane label per point, in point order, so a whole scene is
// compared in one expectation.
std::vector<int> labels(const PlaneDetectionContextInternal& ctx) {
    std::vector<int> result;
    for (const Point3dProps& p : ctx.points) {
        result.push_back(p.planeId);
    }
    return result;
}

TEST(PlaneBookkeeping, DeletingEmptyPlanesRenumbersTheRest) {
    PlaneDetectionContextInternal ctx = threePlanes(1.0, 0.0, 0.5);
    ctx.planes[2].mergeTestedIds = {7};
    // Plane 1 has confidence 0, so it is the only plane removed, and the return value counts it.
    EXPECT_EQ(deleteEmptyPlanes(ctx), 1);
    ASSERT_EQ(ctx.planes.size(), 2u);
    // The former plane 2 moves to index 1 and takes id 1, keeping its confidence and merge-tested
    // list. Its points are relabelled from 2 to 1, while plane 1's points fall to -1.
    EXPECT_EQ(ctx.planes[1].id, 1);
    EXPECT_EQ(ctx.planes[1].confidence, 0.5);
    EXPECT_EQ(ctx.planes[1].mergeTestedIds, std::vector<int>{7});
    EXPECT_EQ(labels(ctx), (std::vector<int>{0, 0, 0, -1, -1, -1, 1, 1, 1}));

    // Only a confidence of exactly 0 marks a dissolved plane.
    PlaneDetectionContextInternal odd = threePlanes(std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0);
    odd.points[8].planeId = 5;  // a label of no plane
    // A NaN confidence is not 0, so plane 0 stays while planes 1 and 2 are removed. Point 8's
    // label 5, which names no plane, also ends as -1.
    EXPECT_EQ(deleteEmptyPlanes(odd), 2);
    ASSERT_EQ(odd.planes.size(), 1u);
    EXPECT_EQ(labels(odd), (std::vector<int>{0, 0, 0, -1, -1, -1, -1, -1, -1}));
}

TEST(PlaneBookkeeping, DissolvingReleasingAndClaimingKeepOnePlanePerPoint) {
    PlaneDetectionContextInternal ctx = threePlanes(1.0, 1.0, 1.0);
    // Plane 2 lists two points of plane 1 as well.
    ctx.planes[2].pointIds = {4, 5, 6, 7, 8};
    // Points 4 and 5 are listed by both planes 1 and 2, yet after the refresh they still carry
    // label 1.
    refreshAllPlanePoints(ctx);
    EXPECT_EQ(labels(ctx), (std::vector<int>{0, 0, 0, 1, 1, 1, 2, 2, 2}));
    dissolvePlane(ctx.planes[1], ctx);
    EXPECT_EQ(ctx.planes[1].confidence, 0.0);
    EXPECT_TRUE(ctx.planes[1].pointIds.empty());
    // Dissolving zeroes the confidence, empties the point list and sets only that plane's points
    // to -1.
    EXPECT_EQ(labels(ctx), (std::vector<int>{0, 0, 0, -1, -1, -1, 2, 2, 2}));
    claimPlanePoints(ctx.planes[2], ctx);
    // Claiming labels every point plane 2 lists, 4 to 8, while point 3, now listed by no plane,
    // stays -1.
    EXPECT_EQ(labels(ctx), (std::vector<int>{0, 0, 0, -1, 2, 2, 2, 2, 2}));
    releasePlanePoints(ctx.planes[2], ctx);
    // Releasing sets every point plane 2 lists to -1, including 4 and 5, which it had just
    // claimed.
    EXPECT_EQ(labels(ctx), (std::vector<int>{0, 0, 0, -1, -1, -1, -1, -1, -1}));
}

TEST(PlaneBookkeeping, WeightsMarkTheSnapshotPointsOfWorkingPoints) {
    PlaneDetectionContextInternal ctx;
    keldra::SerializedMapInfo snapshot;
    snapshot.mapPoints.resize(5);
    ctx.mapInfo = &snapshot;
    ctx.points.emplace_back(test::Position{0, 0, 0}, 0, 0, 5, 10.0f);
    ctx.points.back().mapPointIndices = {0, 2};  // two snapshot points merged into one
    ctx.points.emplace_back(test::Position{1, 0, 0}, 1, 4, 5, 10.0f);
    // The weight pointer is still null here, so the call must return without writing anything.
    updatePointWeights(ctx);  // no weight vector: nothing to write
    std::vector<float> weights{9.0f};
    ctx.pointWeights = &weights;
    updatePointWeights(ctx);
    // The weights are resized to the snapshot's five map points, dropping the old 9. Indices 0 and
    // 2 come from the first point's merged list and 4 from the second point; the rest are 0.
    EXPECT_EQ(weights, (std::vector<float>{1, 0, 1, 0, 1}));
}

TEST(PlaneBookkeeping, CoverageCountsCellsOfRegisteredPlanes) {
    PlaneDetectionContextInternal ctx = threePlanes(1.0, 1.0, 1.0);
    ctx.points[8].planeId = -1;
    // Without a created grid, the call leaves the coverage fraction and the assigned count at 0.
    registerPointsInPlanePointsGrid(ctx.planes[0], ctx);  // no grid yet
    EXPECT_EQ(ctx.coveredCellFraction, 0.0f);
    EXPECT_EQ(ctx.assignedPoints, 0);

    ctx.planePointsGrid.create(ctx.boxMin, ctx.boxMax, ctx.gridResolution);
    for (const Point3dProps& p : ctx.points) {
        std::size_t element = 0;
        // Every point must land in some cell, because marking those cells is what the coverage
        // count reads.
        ASSERT_TRUE(ctx.planePointsGrid.cellOf(p.position.data(), element));
        ctx.planePointsGrid.cells[element] = 1;
    }
    ctx.occupiedCells = 9;
    PlaneProps none;
    registerPointsInPlanePointsGrid(none, ctx);  // before any plane registers
    EXPECT_EQ(ctx.coveredCells, 0u);
    EXPECT_EQ(ctx.coveredCellFraction, 0.0f);
    // Even a plane with no points recounts the assigned points from the labels: 8 of the 9, since
    // point 8 is -1.
    EXPECT_EQ(ctx.assignedPoints, 8);
    EXPECT_FLOAT_EQ(ctx.assignedPointFraction, 8.0f / 9.0f);
    registerPointsInPlanePointsGrid(ctx.planes[0], ctx);
    registerPointsInPlanePointsGrid(ctx.planes[2], ctx);
    // The two planes cover 6 of the 9 occupied cells, so the fraction is 6/9.
    EXPECT_EQ(ctx.coveredCells, 6u);
    EXPECT_FLOAT_EQ(ctx.coveredCellFraction, 6.0f / 9.0f);
    // Registering adds to the covered count and never resets it.
    registerPointsInPlanePointsGrid(none, ctx);  // covered cells stay covered
    EXPECT_EQ(ctx.coveredCells, 6u);
}

}  // namespace plane_bookkeeping_test
}  // namespace recon
