#include "engine/planes/PlaneType.h"
#include "engine/planes/Reconstruction.h"
#include "tests/engine/planes/support/PlaneScenes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

namespace recon {
namespace region_growing_test {

using test::Position;

class RegionGrowing : public ::testing::Test {
protected:
    void SetUp() override { Reconstruction::_config = keldra::ReconstructionConfiguration(false); }
    void TearDown() override { Reconstruction::_config = keldra::ReconstructionConfiguration(false); }
};

// The plane z = 0 owning point 0 at the origin, 0.01 thick, spacing mean and maximum 0.1: it
// grows 0.2 from an inlier (the smaller of 3 x 0.1 and 2 x 0.1); outliers up to 0.03, extended
// outliers up to 0.04 from the plane.
struct GrowingScene {
    explicit GrowingScene(const std::vector<Position>& others) {
        std::vector<Position> positions{{0, 0, 0}};
        positions.insert(positions.end(), others.begin(), others.end());
        ctx = test::runContext(positions, 0.1f, 0.1f);
        plane.pointIds = {0};
        plane.center = Eigen::Vector3f::Zero();
        plane.normal = Eigen::Vector3f(0, 0, 1);
        plane.xAxis = Eigen::Vector3f(1, 0, 0);
        plane.yAxis = Eigen::Vector3f(0, 1, 0);
        plane.inlierDistMax = 0.01;
        plane.knnDistanceMean = 0.1f;
        plane.knnDistanceMax = 0.1f;
        plane.id = 0;
        plane.mergeTestedIds = {3};
        ctx.points[0].planeId = 0;
    }

    std::vector<int> labels() const {
        std::vector<int> result;
        for (const Point3dProps& p : ctx.points) {
            result.push_back(p.planeId);
        }
        return result;
    }

    PlaneDetectionContextInternal ctx;
    PlaneProps plane;
};

TEST_F(RegionGrowing, GrowsAlongChainsAndSortsNearPointsIntoOutliers) {
    GrowingScene scene({{0.1f, 0, 0.005f}, {0.25f, 0, 0}, {0.35f, 0, 0.02f}, {0, 0.1f, 0.035f}, {1, 1, 0}});
    const std::vector<int> before = scene.labels();
    EXPECT_EQ(Reconstruction::regionGrowPlane(scene.plane, scene.ctx, 1.0f, false), 2);
    EXPECT_EQ(scene.plane.pointIds, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(scene.plane.outlierIds, std::vector<int>{3});
    EXPECT_EQ(scene.plane.outlierExtendedIds, std::vector<int>{4});
    EXPECT_EQ(scene.plane.grownCount, 2);
    EXPECT_FALSE(scene.plane.grown);  // more than 2 needed
    EXPECT_TRUE(scene.plane.mergeTestedIds.empty());
    EXPECT_EQ(scene.labels(), before);

    // The chain listed the other way round is taken over several passes, to the same end.
    GrowingScene reversed({{1, 1, 0}, {0, 0.1f, 0.035f}, {0.35f, 0, 0.02f}, {0.25f, 0, 0}, {0.1f, 0, 0.005f}});
    EXPECT_EQ(Reconstruction::regionGrowPlane(reversed.plane, reversed.ctx, 1.0f, false), 2);
    EXPECT_EQ(reversed.plane.pointIds, (std::vector<int>{0, 5, 4}));
    EXPECT_EQ(reversed.plane.outlierIds, std::vector<int>{3});
    EXPECT_EQ(reversed.plane.outlierExtendedIds, std::vector<int>{2});

    // A longer chain sets grown; twice the thickness takes the outlier in.
    GrowingScene longer({{0.1f, 0, 0}, {0.2f, 0, 0}, {0.3f, 0, 0}, {0.45f, 0, 0.015f}});
    EXPECT_EQ(Reconstruction::regionGrowPlane(longer.plane, longer.ctx, 2.0f, false), 4);
    EXPECT_TRUE(longer.plane.grown);
}

TEST_F(RegionGrowing, StopsAtTheHalfSpaceAndNeedsAnInlierToStartFrom) {
    std::vector<Position> chain;
    for (int i = 1; i <= 3; ++i) {
        chain.push_back({0.1f * i, 0, 0});
    }
    chain.push_back({0.3005f, 0.05f, 0});
    chain.push_back({0.302f, -0.05f, 0});
    GrowingScene scene(chain);
    scene.plane.halfSpacePoint = std::array<float, 3>{0.3f, 0, 0};
    scene.plane.halfSpaceDirection = std::array<float, 3>{-1, 0, 0};
    EXPECT_EQ(Reconstruction::regionGrowPlane(scene.plane, scene.ctx, 1.0f, false), 4);
    EXPECT_EQ(scene.plane.pointIds, (std::vector<int>{0, 1, 2, 3, 4}));

    GrowingScene empty({{0.1f, 0, 0}});
    empty.plane.pointIds.clear();
    empty.plane.mergeTestedIds = {3};
    EXPECT_EQ(Reconstruction::regionGrowPlane(empty.plane, empty.ctx, 1.0f, false), 0);
    EXPECT_TRUE(empty.plane.pointIds.empty());
    EXPECT_TRUE(empty.plane.outlierIds.empty());
    EXPECT_EQ(empty.plane.mergeTestedIds, std::vector<int>{3});
    EXPECT_FALSE(empty.plane.grown);
}

TEST_F(RegionGrowing, MetricGrowthDropsLoneNewcomersAndDoublesForKeptPlanes) {
    Reconstruction::_config.horizontalPointDist = 0.35;
    Reconstruction::_config.verticalPointDist = 0.1;
    // Three newcomers close together next to the plane, one alone on the other side, and a point
    // 0.12 above the plane.
    const std::vector<Position> points{
        {0.3f, 0, 0}, {0.3f, 0.2f, 0}, {0.45f, 0.1f, 0.05f}, {-0.3f, 0, 0}, {0.45f, 0.3f, 0.12f}};
    GrowingScene scene(points);
    EXPECT_EQ(Reconstruction::regionGrowPlane(scene.plane, scene.ctx, 1.0f, false), 3);
    EXPECT_EQ(scene.plane.pointIds, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(scene.plane.outlierIds, std::vector<int>{5});  // 0.12 < 1.5 x 0.1
    EXPECT_TRUE(scene.plane.outlierExtendedIds.empty());
    EXPECT_EQ(scene.plane.inlierDistMax, 0.01);

    // A kept plane tolerates twice the metric thickness and takes it on.
    GrowingScene kept(points);
    EXPECT_EQ(Reconstruction::regionGrowPlane(kept.plane, kept.ctx, 1.0f, true), 4);
    EXPECT_EQ(kept.plane.pointIds, (std::vector<int>{0, 1, 2, 3, 5}));
    EXPECT_EQ(kept.plane.inlierDistMax, 0.2);

    // A chain's lone end goes, and then the point it leaned on.
    GrowingScene row({{0.3f, 0, 0}, {0.6f, 0, 0}, {0.9f, 0, 0}});
    EXPECT_EQ(Reconstruction::regionGrowPlane(row.plane, row.ctx, 1.0f, false), 0);
    EXPECT_EQ(row.plane.pointIds, std::vector<int>{0});
    EXPECT_EQ(row.plane.grownCount, 0);
}

// A horizontal plane (type 1) of 40 points on a 1 x 1 m square, and newcomers in rows above it
// that widen it to 1 x 2 m.
struct WideningScene {
    explicit WideningScene(int newcomers) {
        ctx.gravity = std::array<float, 3>{0, 0, -1};
        for (int i = 0; i < 40; ++i) {
            const int index = static_cast<int>(ctx.points.size());
            ctx.points.emplace_back(Position{0.25f * (i % 5), (i / 5) / 7.0f, 0.0f}, index, index, 5, 10.0f);
            plane.pointIds.push_back(index);
        }
        for (int i = 0; i < newcomers; ++i) {
            const int index = static_cast<int>(ctx.points.size());
            ctx.points.emplace_back(Position{0.25f * (i % 5), 1.0f + 0.2f * (1 + (i / 5) % 5), 0.0f}, index, index, 5,
                                    10.0f);
        }
        test::gridPoints(ctx);
        for (const int id : plane.pointIds) {
            ctx.points[static_cast<std::size_t>(id)].planeId = 0;
        }
        plane.center = Eigen::Vector3f::Zero();
        plane.normal = Eigen::Vector3f(0, 0, 1);
        plane.xAxis = Eigen::Vector3f(1, 0, 0);
        plane.yAxis = Eigen::Vector3f(0, 1, 0);
        plane.type = keldra::PlaneTypeHorizontalUp;
        plane.inlierDistMax = 0.1;
        plane.uMin = 0;
        plane.uMax = 1;
        plane.vMin = 0;
        plane.vMax = 1;
        plane.id = 0;
    }

    PlaneDetectionContextInternal ctx;
    PlaneProps plane;
};

TEST_F(RegionGrowing, AHorizontalPlaneDoesNotSpreadFarBeyondItsPoints) {
    Reconstruction::_config.horizontalPointDist = 0.35;
    Reconstruction::_config.verticalPointDist = 0.1;
    struct Case {
        int newcomers;
        int grown;
    };
    // Area 1 -> 2 (ratio 0.5): 40 / 60 > 0.5 undoes the growth, 40 / 100 keeps it.
    for (const Case c : {Case{20, 0}, Case{60, 60}}) {
        WideningScene scene(c.newcomers);
        EXPECT_EQ(Reconstruction::regionGrowPlane(scene.plane, scene.ctx, 1.0f, false), c.grown) << c.newcomers;
        EXPECT_EQ(scene.plane.pointIds.size(), static_cast<std::size_t>(40 + c.grown));
    }
    // Other types are not examined.
    WideningScene vertical(20);
    vertical.plane.type = keldra::PlaneTypeVertical;
    EXPECT_EQ(Reconstruction::regionGrowPlane(vertical.plane, vertical.ctx, 1.0f, false), 20);
}

}  // namespace region_growing_test
}  // namespace recon
