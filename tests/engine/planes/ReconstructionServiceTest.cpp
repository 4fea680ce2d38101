// The plane detection service on the calling thread: modes and filter, the camera pose taken from
// target states, detection runs over snapshots and over supplied data, the state hand-over and
// reset.
#include "engine/diagnostics/StatsPointCloudEvolutionEntry.h"
#include "engine/foundation/RandomStream.h"
#include "engine/image_tracking/State.h"
#include "engine/planes/PlaneType.h"
#include "engine/planes/ReconstructionService.h"
#include "engine/serialization/ZipBinInputStream.h"
#include "tests/engine/planes/support/ServiceScene.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace keldra {
namespace {

using plane_service_test::floorAndWall;
using plane_service_test::sessionPose;
using plane_service_test::trackedState;

void expectNear(const Eigen::Vector3f& actual, const Eigen::Vector3f& expected, float tolerance) {
    EXPECT_LT((actual - expected).norm(), tolerance) << actual.transpose() << " vs " << expected.transpose();
}

class ReconstructionServiceTest : public ::testing::Test {
protected:
    ReconstructionServiceTest() { plane_service_test::resetPipeline(); }
    ~ReconstructionServiceTest() override { plane_service_test::resetPipeline(); }

    // The session's snapshot handed over (the service runs it at once).
    void handOver(const recon::test::Cloud& cloud) {
        CachedMapInfo info;
        plane_service_test::fillSnapshot(info, cloud);
        service.updateMapInfo(info);
    }

    std::vector<Plane> handedOut() {
        State state;
        service.updateState(state);
        return std::vector<Plane>(state.planes.begin(), state.planes.end());
    }

    // Declared first: the service's detection stream takes its seed from this one when it is
    // made (before the constructor's reset runs), whatever the process drew before.
    RandomStream random{5};
    const RandomStream::Binding binding{random};
    recon::test::Cloud cloud = floorAndWall(3);
    ReconstructionService service{true};
};

TEST_F(ReconstructionServiceTest, StartsOffWithEveryTypeAndRefusesTriangulation) {
    EXPECT_EQ(service.getPlaneDetectionMode(), PlaneDetection::Off);
    EXPECT_EQ(service.getPlaneFilter(), PlaneTypeAll);
    EXPECT_FALSE(service.hasDepthAndPose());
    EXPECT_TRUE(std::isnan(service.getCameraPos().x()));

    EXPECT_TRUE(service.setPlaneDetectionMode(PlaneDetection::PlanesWithHulls).success);
    const ReturnStatus refused = service.setPlaneDetectionMode(PlaneDetection::Triangulation);
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.message,
              "unsupported plane detection mode set. currently no triangulation is supported by plane detection");
    EXPECT_EQ(service.getPlaneDetectionMode(), PlaneDetection::PlanesWithHulls);

    // Values without a name are kept as given.
    const ReturnStatus other = service.setPlaneDetectionMode(static_cast<PlaneDetection::Mode>(7));
    EXPECT_TRUE(other.success);
    EXPECT_TRUE(other.message.empty());
    EXPECT_EQ(service.getPlaneDetectionMode(), 7);
    service.setPlaneFilter(PlaneTypeVertical);
    EXPECT_EQ(service.getPlaneFilter(), PlaneTypeVertical);
}

TEST_F(ReconstructionServiceTest, TheTrackedPoseGivesTheCameraAndTheLastStateWins) {
    const Eigen::Vector3f position(0.0f, -2.0f, 1.5f);
    const Eigen::Vector3f view(0.0f, 0.8f, -0.6f);
    service.update(trackedState(sessionPose()));
    expectNear(service.getCameraPos(), position, 1e-5f);
    expectNear(service.getViewDir(), view, 1e-6f);

    // Rows of the rotation scaled (as a drifting tracker may leave them) are made orthonormal.
    Eigen::Matrix4f scaled = sessionPose();
    scaled.row(0).head<3>() *= 2.0f;
    scaled.row(1).head<3>() *= 0.5f;
    scaled.row(2).head<3>() *= 3.0f;
    service.update(trackedState(plane_service_test::cameraFromWorld({1, 1, 1}, {0, 1, 0})));
    service.update(trackedState(scaled));
    expectNear(service.getViewDir(), view, 1e-6f);
    // The translation stays as given: the camera sits where the scaled rotation puts it.
    Eigen::Matrix4f orthonormal = scaled;
    orthonormal.block<3, 3>(0, 0) = sessionPose().block<3, 3>(0, 0);
    expectNear(service.getCameraPos(), orthonormal.inverse().block<3, 1>(0, 3), 1e-5f);

    // An external pose composes with the target pose: camera from world = external x target.
    TargetState composed = trackedState(plane_service_test::cameraFromWorld({0, 0, 0}, {0, 1, 0}));
    const Eigen::Matrix4f shift = (Eigen::Matrix4f() << 1, 0, 0, 0.5f, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1).finished();
    Eigen::Map<Eigen::Matrix4f>(composed.externalPoseMatrix.data()) = shift;
    service.update(composed);
    expectNear(service.getCameraPos(), (shift * plane_service_test::cameraFromWorld({0, 0, 0}, {0, 1, 0}))
                                           .inverse()
                                           .block<3, 1>(0, 3),
               1e-5f);

    // Ignored: states that are not tracked, a zero projection (as image trackers report), a pose
    // that is not a rotation.
    service.update(trackedState(sessionPose()));
    TargetState untracked = trackedState(plane_service_test::cameraFromWorld({5, 5, 5}, {0, 1, 0}));
    untracked.isTracked = false;
    TargetState imageTracker =
        trackedState(plane_service_test::cameraFromWorld({5, 5, 5}, {0, 1, 0}), Eigen::Matrix4f::Zero());
    TargetState flat = trackedState(Eigen::Matrix4f::Zero());
    for (const TargetState* ignored : {&untracked, &imageTracker, &flat}) {
        service.update(*ignored);
        expectNear(service.getCameraPos(), position, 1e-5f);
        expectNear(service.getViewDir(), view, 1e-6f);
    }
}

TEST_F(ReconstructionServiceTest, DetectionOffRunsNothing) {
    handOver(cloud);
    EXPECT_TRUE(service.getPlanes().empty());
    InternalStats stats;
    stats.pointCloudEvolution.emplace_back();
    service.updateInternalStats(stats, -1);
    EXPECT_TRUE(stats.pointCloudEvolution[0].planesStats.pointCoordinates.empty());
}

TEST_F(ReconstructionServiceTest, ARunFindsTheFloorAndTheWallAndHandsThemOverUntilAReset) {
    service.setPlaneDetectionMode(PlaneDetection::PlanesWithHulls);
    service.update(trackedState(sessionPose()));
    service.setGravity({0.0f, 0.0f, -2.0f});
    handOver(cloud);

    const std::vector<recon::Plane> planes = service.getPlanes();
    ASSERT_EQ(planes.size(), 2u);
    std::map<int, const recon::Plane*> byType;
    for (const recon::Plane& plane : planes) {
        byType[plane.type] = &plane;
        EXPECT_FALSE(plane.convexHull.points3d.empty());
    }
    ASSERT_EQ(byType.count(PlaneTypeHorizontalUp), 1u);
    ASSERT_EQ(byType.count(PlaneTypeVertical), 1u);
    EXPECT_NEAR(std::fabs(byType[PlaneTypeHorizontalUp]->normal.z()), 1.0f, 1e-3f);
    EXPECT_NEAR(std::fabs(byType[PlaneTypeVertical]->normal.y()), 1.0f, 1e-3f);

    // The hand-over: one record per plane, in order, its fields and hulls.
    const std::vector<Plane> records = handedOut();
    ASSERT_EQ(records.size(), planes.size());
    for (std::size_t k = 0; k < planes.size(); ++k) {
        const recon::Plane& plane = planes[k];
        const Plane& record = records[k];
        EXPECT_EQ(record.id, plane.id);
        EXPECT_EQ(record.extraId, -1);
        EXPECT_EQ(record.type, plane.type);
        EXPECT_EQ(record.center[0], plane.center.x());
        EXPECT_EQ(record.normal[2], plane.normal.z());
        EXPECT_EQ(record.yAxis[1], plane.yAxis.y());
        EXPECT_EQ(record.confidence, plane.confidence);
        EXPECT_EQ(record.uMin, plane.uMin);
        EXPECT_EQ(record.vMax, plane.vMax);
        EXPECT_EQ(record.hull3d.size(), plane.convexHull.points3d.size());
        EXPECT_EQ(record.hull2d.size(), plane.convexHull.points2d.size());
    }

    // Mode 1 hands over the scalars only; mode 0 a default record per plane.
    service.setPlaneDetectionMode(PlaneDetection::Planes);
    for (const Plane& record : handedOut()) {
        EXPECT_NE(record.id, 0);
        EXPECT_TRUE(record.hull3d.empty());
        EXPECT_TRUE(record.hull2d.empty());
    }
    service.setPlaneDetectionMode(PlaneDetection::Off);
    const std::vector<Plane> defaults = handedOut();
    ASSERT_EQ(defaults.size(), planes.size());
    for (const Plane& record : defaults) {
        EXPECT_EQ(record.id, 0);
        EXPECT_EQ(record.confidence, 0.0f);
        EXPECT_TRUE(record.hull3d.empty());
    }

    // The run's counters, then a reset: planes and counters go, camera and gravity stay.
    InternalStats stats;
    stats.pointCloudEvolution.emplace_back();
    const InternalStats::PlanesStat& planesStats = stats.pointCloudEvolution[0].planesStats;
    service.updateInternalStats(stats, 0);
    EXPECT_EQ(planesStats.cntPointsTotal, static_cast<int>(cloud.points.size()));
    EXPECT_EQ(planesStats.time, 0.0);
    service.reset();
    EXPECT_TRUE(service.getPlanes().empty());
    EXPECT_TRUE(handedOut().empty());
    service.updateInternalStats(stats, 0);
    EXPECT_EQ(planesStats.cntPointsTotal, 0);
    EXPECT_EQ(planesStats.cntPointsValid, 0);
    EXPECT_TRUE(planesStats.planes.empty());
    EXPECT_EQ(planesStats.gravity, (std::vector<float>{0.0f, 0.0f, -2.0f}));
    expectNear(service.getCameraPos(), {0.0f, -2.0f, 1.5f}, 1e-5f);
}

TEST_F(ReconstructionServiceTest, PointsTheMapHasNotInitialisedAreNotUsed) {
    service.setPlaneDetectionMode(PlaneDetection::PlanesWithHulls);
    CachedMapInfo info;
    plane_service_test::fillSnapshot(info, cloud);
    for (std::size_t i = 0; i < cloud.points.size(); ++i) {
        info.pointInitialized[i] = cloud.plane[i] != 1;
    }
    service.updateMapInfo(info);
    const std::vector<recon::Plane> planes = service.getPlanes();
    ASSERT_EQ(planes.size(), 1u);
    EXPECT_EQ(planes[0].type, PlaneTypeHorizontalUp);
}

// The configuration chosen last is the one each run starts with, for its whole run.
TEST_F(ReconstructionServiceTest, EachRunTakesTheConfigurationChosenLast) {
    service.setPlaneDetectionMode(PlaneDetection::Planes);
    const std::int32_t preset = ReconstructionConfiguration(true).nPointsValidMin;
    const std::int32_t plain = ReconstructionConfiguration(false).nPointsValidMin;
    ASSERT_NE(preset, plain);
    // A few points: the configuration is set however little the run has to do.
    recon::test::Cloud few;
    few.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    for (const bool externalPose : {true, false, true}) {
        SCOPED_TRACE(externalPose);
        service.setEppConfiguration(externalPose);
        {
            // Choosing alone changes nothing that a run in progress reads.
            std::lock_guard<std::mutex> lock(ReconstructionService::detectionLock());
            EXPECT_EQ(recon::Reconstruction::_config.nPointsValidMin, externalPose ? plain : preset);
            recon::Reconstruction::_config = ReconstructionConfiguration(!externalPose);
        }
        handOver(few);
        std::lock_guard<std::mutex> lock(ReconstructionService::detectionLock());
        EXPECT_EQ(recon::Reconstruction::_config.nPointsValidMin, externalPose ? preset : plain);
    }
}

// Runs on supplied data: the given filter and gravity, or none; a given gravity stays for the
// snapshots that follow.
TEST_F(ReconstructionServiceTest, SuppliedDataRunsWithTheGivenGravityOrNone) {
    service.setPlaneDetectionMode(PlaneDetection::PlanesWithHulls);
    std::vector<PointXYZ> points;
    for (const recon::test::Position& p : cloud.points) {
        points.push_back({p[0], p[1], p[2]});
    }
    const std::vector<std::int32_t> measurements(points.size(), 5);
    const std::vector<float> parallaxes(points.size(), 10.0f);
    const std::vector<bool> initialized(points.size(), true);
    // Along y: the wall is horizontal, the floor vertical.
    const Eigen::Vector3f sideways(0.0f, 1.0f, 0.0f);

    struct Case {
        const char* name;
        const Eigen::Vector3f* gravity;
        PlaneType filter;
        std::vector<int> types;
    };
    const Case cases[] = {
        {"without gravity", nullptr, PlaneTypeHorizontalUp, {PlaneTypeNone, PlaneTypeNone}},
        {"the floor as a wall", &sideways, PlaneTypeVertical, {PlaneTypeVertical}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.reset();
        const std::int32_t found =
            service.detectPlanes(points, measurements, 9, parallaxes, initialized, 1.5f, c.filter, c.gravity);
        const std::vector<recon::Plane> planes = service.getPlanes();
        EXPECT_EQ(found, static_cast<std::int32_t>(planes.size()));
        std::vector<int> types;
        for (const recon::Plane& plane : planes) {
            types.push_back(plane.type);
            EXPECT_TRUE(c.gravity == nullptr || std::fabs(plane.normal.z()) > 0.99f);
        }
        EXPECT_EQ(types, c.types);
    }

    // The run's input is kept whole, its point count and initialised flag included.
    const ovrix::test::TempDir directory;
    const std::string path = directory.file("input.zip");
    ASSERT_TRUE(service.saveMapInfoInput(path));
    ZipBinInputStream in(path);
    SerializedMapInfo input;
    in >> input;
    EXPECT_EQ(input.nPoints, static_cast<std::int32_t>(points.size()));
    EXPECT_TRUE(input.mapInitialized);
    EXPECT_EQ(input.nKeyFrames, 9);
    EXPECT_EQ(input.medianSceneDepthMean, 1.5f);

    // The next snapshot runs with that gravity: the wall is the horizontal plane now.
    handOver(cloud);
    const std::vector<recon::Plane> planes = service.getPlanes();
    ASSERT_EQ(planes.size(), 2u);
    for (const recon::Plane& plane : planes) {
        const bool wall = std::fabs(plane.normal.y()) > 0.99f;
        EXPECT_EQ(plane.type == PlaneTypeHorizontalUp || plane.type == PlaneTypeHorizontalDown, wall);
        EXPECT_EQ(plane.type == PlaneTypeVertical, !wall);
    }
}

}  // namespace
}  // namespace keldra
