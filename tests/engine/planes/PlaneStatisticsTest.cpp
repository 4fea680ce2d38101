// The plane statistics written into the engine's diagnostics, and the debug snapshot of a run's
// input read back.
#include "engine/diagnostics/StatsPlaneStat.h"
#include "engine/diagnostics/StatsPlanesStat.h"
#include "engine/diagnostics/StatsPointCloudEvolutionEntry.h"
#include "engine/planes/ReconstructionService.h"
#include "engine/serialization/ZipBinInputStream.h"
#include "tests/engine/planes/support/ServiceScene.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace keldra {
namespace {

// Builds a plane whose confidence, thresholds and extents are fixed, distinct values, so each can
// be checked in the statistics it is copied into; a nonzero `removed` marks a plane the statistics
// skip.
recon::Plane statsPlane(std::int32_t id, const Eigen::Vector3f& center, const Eigen::Vector3f& normal,
                        std::int32_t removed = 0) {
    recon::Plane plane;
    plane.id = id;
    plane.type = PlaneTypeHorizontalUp;
    plane.center = center;
    plane.normal = normal;
    plane.xAxis = Eigen::Vector3f::UnitX();
    plane.yAxis = Eigen::Vector3f::UnitY();
    plane.confidence = 0.75f;
    plane.distMaxVert = 0.01f;
    plane.distMaxHoriz = 0.2f;
    plane.uMin = -1.0f;
    plane.uMax = 2.0f;
    plane.vMin = -3.0f;
    plane.vMax = 4.0f;
    plane.removed = removed;
    return plane;
}

// Plane 0: z = 0; plane 1: y = 1 (listed after a removed plane, which the statistics skip).
std::vector<recon::Plane> twoPlanes() {
    // The removed middle plane shares id 4 with the first, so the distinct ids are 4 and 9, two,
    // whether or not the removed one counts.
    std::vector<recon::Plane> planes = {statsPlane(4, {0, 0, 0}, {0, 0, 1}), statsPlane(4, {0, 5, 0}, {0, 1, 0}, 1),
                                        statsPlane(9, {0, 1, 0}, {0, 1, 0})};
    // Only plane 0 has a hull; its 3D points and 2D coordinates are given in the same order, so
    // `hullPoints[1]` and `hullPointsUVs[2]` both refer to the hull's vertices by position.
    planes[0].convexHull.points3d = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    planes[0].convexHull.points2d = {{0, 0}, {1, 0}, {0, 1}};
    return planes;
}

// Points 0.01 and 0.02 off plane 0, 0.03 off plane 1, 0.1 off plane 0 (weight 0), two without a
// plane.
const std::vector<PointXYZ> kPoints = {{0, 0, 0.01f}, {0, 0, -0.02f}, {0, 1.03f, 0}, {0, 0, 0.1f}, {5, 5, 5}, {6, 6, 6}};
// One plane id per point, -1 for none; id 1 means the plane at y = 1, so ids count the listed
// planes, not the vector that still holds the removed one.
const std::vector<std::int32_t> kPlaneIds = {0, 0, 1, 0, -1, -1};

// The entry must already exist: `pointCloudEvolution` has to be resized past `entry` before this
// is called.
InternalStats::PlanesStat& planesStats(InternalStats& stats, std::size_t entry) {
    return stats.pointCloudEvolution[entry].planesStats;
}

void write(InternalStats& stats, std::int32_t index, const std::vector<float>& weights,
           const recon::PlaneDetectionStats* counters = nullptr) {
    // Fixed inputs: measurement counts 1 to 6, gravity (0, 0, -1), time 0 and a mean neighbour
    // distance of 0.04; `index` picks the entry and `counters` may be null.
    ReconstructionService::updateInternalStats(kPoints, twoPlanes(), kPlaneIds, weights, {1, 2, 3, 4, 5, 6},
                                               {0, 0, -1}, 0.0f, 0.04f, counters, stats, index);
}

TEST(PlaneStatistics, ARunsPointsPlanesAndCountersGoIntoTheChosenEntry) {
    InternalStats stats;
    stats.pointCloudEvolution.resize(2);
    recon::PlaneDetectionStats counters;
    counters.cntPointsValid = 1;
    counters.cntPointsInitialized = 2;
    counters.cntPointsValidParallax = 3;
    counters.cntPointsValidMeasurements = 4;
    counters.cntPointsValidInBB = 5;
    counters.cntPointsTotal = 6;
    write(stats, 0, {}, &counters);

    const InternalStats::PlanesStat& written = planesStats(stats, 0);
    EXPECT_EQ(written.time, 0.0);
    EXPECT_EQ(written.gravity, (std::vector<float>{0, 0, -1}));
    EXPECT_FLOAT_EQ(written.knnDistMean, 0.04f);
    EXPECT_EQ(written.pointCoordinates.size(), 18u);
    // Coordinates are flattened x, y, z per point, 6 x 3 = 18 values, so index 7 is point 2's y
    // and index 8 its z.
    EXPECT_EQ(written.pointCoordinates[8], 0.0f);
    EXPECT_EQ(written.pointCoordinates[7], 1.03f);
    EXPECT_EQ(written.pointPlaneIds, kPlaneIds);
    // No weights were passed, so none are recorded.
    EXPECT_TRUE(written.pointWeights.empty());
    EXPECT_EQ(written.pointMeasurementCounts, (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6}));
    // The removed plane is not listed, but its id counts among the distinct ones.
    ASSERT_EQ(written.planes.size(), 2u);
    EXPECT_EQ(written.cntPlaneIds, 2);
    const InternalStats::PlaneStat& first = written.planes[0];
    EXPECT_EQ(first.id, 4);
    EXPECT_EQ(first.type, PlaneTypeHorizontalUp);
    EXPECT_FLOAT_EQ(first.confidence, 0.75f);
    EXPECT_FLOAT_EQ(first.distMaxVert, 0.01f);
    EXPECT_FLOAT_EQ(first.distMaxHoriz, 0.2f);
    EXPECT_EQ(first.axisZ.z, 1.0f);
    EXPECT_EQ(first.axisX.x, 1.0f);
    EXPECT_EQ(first.extensionX, (std::vector<float>{-1, 2}));
    EXPECT_EQ(first.extensionY, (std::vector<float>{-3, 4}));
    ASSERT_EQ(first.hullPoints.size(), 3u);
    EXPECT_EQ(first.hullPoints[1].x, 1.0f);
    ASSERT_EQ(first.hullPointsUVs.size(), 3u);
    EXPECT_EQ(first.hullPointsUVs[2].y, 1.0f);
    EXPECT_TRUE(first.points.empty());
    EXPECT_EQ(written.planes[1].center.y, 1.0f);
    EXPECT_EQ(written.cntPointsValid, 1);
    EXPECT_EQ(written.cntPointsInitialized, 2);
    EXPECT_EQ(written.cntPointsValidParallax, 3);
    EXPECT_EQ(written.cntPointsValidMeasurements, 4);
    EXPECT_EQ(written.cntPointsValidInBB, 5);
    EXPECT_EQ(written.cntPointsTotal, 6);
    // The statistics leave this flag false.
    EXPECT_FALSE(written.testValid);
    // The other entry is untouched.
    EXPECT_TRUE(planesStats(stats, 1).planes.empty());

    // Negative: the last entry; past the list, or no list: nothing.
    write(stats, -1, {});
    // Written without counters, so the counters of this entry stay 0 while its planes are filled.
    EXPECT_EQ(planesStats(stats, 1).planes.size(), 2u);
    EXPECT_EQ(planesStats(stats, 1).cntPointsValid, 0);
    InternalStats beyond;
    beyond.pointCloudEvolution.resize(2);
    // Index 2 is past a list of two entries; writing there, clearing at 5 and updating at 2 must
    // all leave both entries as they were.
    write(beyond, 2, {});
    ReconstructionService::clearInternalStatsPlaneStatistics(beyond, 5);
    ReconstructionService::updateInternalStatsPlaneStatistics(&beyond, 2);
    for (std::size_t k = 0; k < 2; ++k) {
        EXPECT_TRUE(planesStats(beyond, k).pointCoordinates.empty());
        EXPECT_TRUE(planesStats(beyond, k).gravity.empty());
    }
    InternalStats empty;
    // With no entries, -1 has no last entry to write, and none is created.
    write(empty, -1, {});
    EXPECT_TRUE(empty.pointCloudEvolution.empty());
}

TEST(PlaneStatistics, InlierMeasuresCountPointsOfPositiveWeightWhenWeighted) {
    struct Case {
        const char* name;
        std::vector<float> weights;
        double distMeanInliers;
        double inlierRatio;
    };
    // Unweighted, the four points with a plane are 0.01, 0.02, 0.03 and 0.1 off it: mean (0.01 +
    // 0.02 + 0.03 + 0.1) / 4 = 0.04, ratio 4 of 6; with point 3 at weight 0 only five points
    // count, mean 0.06 / 3 = 0.02, ratio 3 of 5; when no point has a positive weight both are 0.
    const Case cases[] = {
        {"unweighted", {}, 0.04, 4.0 / 6.0},
        {"weights not one per point", {1, 1, 1}, 0.04, 4.0 / 6.0},
        {"weighted", {1, 1, 1, 0, 1, 1}, 0.02, 3.0 / 5.0},
        {"every weight 0", {0, 0, 0, 0, 0, 0}, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InternalStats stats;
        stats.pointCloudEvolution.resize(1);
        write(stats, 0, c.weights);
        EXPECT_NEAR(planesStats(stats, 0).distMeanInliers, c.distMeanInliers, 1e-7);
        EXPECT_NEAR(planesStats(stats, 0).inlierRatio, c.inlierRatio, 1e-12);
    }

    // Plane ids that are not one per point leave both measures 0.
    InternalStats stats;
    stats.pointCloudEvolution.resize(1);
    // Two plane ids for six points.
    ReconstructionService::updateInternalStats(kPoints, twoPlanes(), {0, 0}, {}, {}, {0, 0, -1}, 0.0f, 0.0f, nullptr,
                                               stats, 0);
    EXPECT_TRUE(planesStats(stats, 0).pointPlaneIds.empty());
    EXPECT_EQ(planesStats(stats, 0).distMeanInliers, 0.0);
    EXPECT_EQ(planesStats(stats, 0).inlierRatio, 0.0);
}

TEST(PlaneStatistics, ClearingLeavesNoPlanesNoPointsAndTimeMinusOne) {
    InternalStats stats;
    stats.pointCloudEvolution.resize(1);
    write(stats, 0, {1, 1, 1, 0, 1, 1});
    // Needs no service.
    ReconstructionService::clearInternalStatsPlaneStatistics(stats, -1);
    const InternalStats::PlanesStat& cleared = planesStats(stats, 0);
    EXPECT_EQ(cleared.gravity, (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(cleared.time, -1.0);
    EXPECT_EQ(cleared.knnDistMean, 0.0);
    EXPECT_TRUE(cleared.planes.empty());
    EXPECT_TRUE(cleared.pointCoordinates.empty());
    EXPECT_TRUE(cleared.pointPlaneIds.empty());
    EXPECT_TRUE(cleared.pointWeights.empty());
    EXPECT_EQ(cleared.cntPlaneIds, 0);
    EXPECT_EQ(cleared.cntPointsTotal, 0);
    EXPECT_EQ(cleared.inlierRatio, 0.0);
    EXPECT_EQ(cleared.distMeanInliers, 0.0);
}

TEST(PlaneStatistics, TheDebugSnapshotReadsBackAsTheRunsInput) {
    // The pipeline is reset here and again at the end, so the test starts from a reset state and
    // leaves one behind.
    plane_service_test::resetPipeline();
    ReconstructionService service(true);
    service.setPlaneDetectionMode(PlaneDetection::Planes);
    CachedMapInfo info;
    recon::test::Cloud cloud;
    cloud.points = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    plane_service_test::fillSnapshot(info, cloud);
    // Point 1 uninitialized is read back with a parallax of -1; points 0 and 2 carry the
    // overridden count 3 and parallax 4.5, the rest the values `fillSnapshot` set.
    info.pointInitialized[1] = false;
    info.pointMaxParallax[2] = 4.5f;
    info.pointMeasurementCount[0] = 3;
    service.updateMapInfo(info);

    const ovrix::test::TempDir directory;
    // The saved archive is read straight back into a `SerializedMapInfo`; `good()` confirms the
    // whole read succeeded before any field is compared.
    ASSERT_TRUE(service.saveMapInfoInput(directory.file("input.zip")));
    ZipBinInputStream in(directory.file("input.zip"));
    SerializedMapInfo input;
    in >> input;
    ASSERT_TRUE(in.good());
    ASSERT_EQ(input.mapPoints.size(), 3u);
    EXPECT_EQ(input.mapPoints[2].z, 9.0f);
    EXPECT_EQ(input.maxParallax, (std::vector<float>{10.0f, -1.0f, 4.5f}));
    EXPECT_EQ(input.nMeasurements, (std::vector<std::int32_t>{3, 5, 5}));
    // These scalar values are not set by this test, so they come from `fillSnapshot`.
    EXPECT_EQ(input.nKeyFrames, 12);
    EXPECT_EQ(input.nPoints, 3);
    EXPECT_TRUE(input.mapInitialized);
    EXPECT_EQ(input.medianSceneDepthMean, 2.5f);

    // A path into a folder that does not exist makes the save report failure instead of writing.
    EXPECT_FALSE(service.saveMapInfoInput(directory.file("no such folder/input.zip")));
    plane_service_test::resetPipeline();
}

}  // namespace
}  // namespace keldra
