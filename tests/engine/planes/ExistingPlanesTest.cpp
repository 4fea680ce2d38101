/*
 * Tests how planes handed out by an earlier run are evaluated again against a new run's points.
 * FloorRun lays a floor grid into a working context and fits, in a copy of it, the plane an
 * earlier run would have found; it keeps that working plane and an output Plane with id 7 built
 * from it. Each test edits the output plane, the static previous working planes or the run's
 * counter, calls Reconstruction::evaluateExistingPlanes and checks the plane it rebuilds. The
 * fixture resets the static configuration and previous planes before and after every test, because
 * tests write to both.
 */
#include "engine/planes/PlaneBookkeeping.h"
#include "engine/planes/Reconstruction.h"
#include "tests/engine/planes/support/PlaneScenes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <vector>

namespace recon {
namespace existing_planes_test {

using test::Patch;

class ExistingPlanes : public ::testing::Test {
protected:
    // The configuration and the previous working planes are statics shared by all tests. Resetting
    // them on both sides keeps one test's edits out of the next.
    void SetUp() override {
        Reconstruction::_config = keldra::ReconstructionConfiguration(false);
        Reconstruction::_previousPlanes.clear();
    }
    void TearDown() override {
        Reconstruction::_config = keldra::ReconstructionConfiguration(false);
        Reconstruction::_previousPlanes.clear();
    }
};

// A run over a 1 x 1 m patch of z = 0 (points 0.05 apart), and the plane a previous run
// handed out over it: id 7, 0.01 thick, with its hull.
struct FloorRun {
    FloorRun() {
        ctx.gravity = std::array<float, 3>{0, 0, -1};
        ids = test::addPatchPoints(ctx, Patch{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 1, 1}, 0.05f, 0.05f);
        test::gridPoints(ctx);
        // The plane is fitted in a copy so that ctx itself starts with no planes:
        // evaluateExistingPlanes must rebuild it from the output plane alone.
        PlaneDetectionContextInternal earlier = ctx;
        const PlaneProps& working = test::addPlane(earlier, ids, Eigen::Vector3f(0, 0, 1), 0.01, 7, false);
        previousWorking = working;
        output.id = 7;
        output.type = working.type;
        output.center = working.center;
        output.normal = working.normal;
        output.xAxis = working.xAxis;
        output.yAxis = working.yAxis;
        // Set as a float, so a plane rebuilt from it has inlierDistMax equal to
        // static_cast<double>(0.01f), not exactly 0.01, as later checks expect.
        output.distMaxVert = 0.01f;
        output.convexHull = working.convexHull;
    }

    PlaneDetectionContextInternal ctx;
    std::vector<int> ids;
    PlaneProps previousWorking;
    Plane output;
};

TEST_F(ExistingPlanes, APlaneFoundAgainKeepsItsIdAndIsReportedWithTheBonus) {
    for (const int removed : {0, 1}) {
        FloorRun run;
        // A removed plane (1) is still found and reported, but gets no confidence bonus.
        run.output.removed = removed;
        std::vector<Plane> previous{run.output};
        Reconstruction::evaluateExistingPlanes(previous, run.ctx);
        ASSERT_EQ(run.ctx.planes.size(), 1u);
        const PlaneProps& plane = run.ctx.planes[0];
        EXPECT_EQ(plane.persistentId, 7);
        EXPECT_TRUE(plane.reported);
        EXPECT_EQ(plane.confidenceBonus, removed == 0);
        EXPECT_GT(plane.confidence, 0.0);
        EXPECT_EQ(plane.pointIds.size(), run.ids.size());
        EXPECT_EQ(plane.type, 1);
        // Every point of the run lies on z = 0 inside the hull, so each is labelled with slot 0.
        for (const Point3dProps& p : run.ctx.points) {
            EXPECT_EQ(p.planeId, 0);
        }
    }
}

TEST_F(ExistingPlanes, APlaneWithTooFewInliersLeftIsDissolved) {
    FloorRun run;
    run.ctx.counter = 0;
    // The previous plane's hull now covers only a corner of four points.
    run.output.convexHull.points3d = {{-0.01f, -0.01f, 0}, {0.06f, -0.01f, 0}, {0.06f, 0.06f, 0}, {-0.01f, 0.06f, 0}};
    std::vector<Plane> previous{run.output};
    Reconstruction::evaluateExistingPlanes(previous, run.ctx);
    ASSERT_EQ(run.ctx.planes.size(), 1u);
    // With only four inliers left, the confidence drops to 0. deleteEmptyPlanes then removes that
    // plane (returning 1) and unlabels its points.
    EXPECT_EQ(run.ctx.planes[0].confidence, 0.0);
    EXPECT_EQ(deleteEmptyPlanes(run.ctx), 1);
    for (const Point3dProps& p : run.ctx.points) {
        EXPECT_EQ(p.planeId, -1);
    }
}

TEST_F(ExistingPlanes, MetricRunsCopyTheLastWorkingPlanesWhileTheyStillLineUp) {
    // Point distances set for a metric run. Under them evaluateExistingPlanes may copy the last
    // working planes instead of recomputing them.
    Reconstruction::_config.horizontalPointDistInit = 0.35;
    Reconstruction::_config.horizontalPointDist = 0.35;
    Reconstruction::_config.verticalPointDist = 0.1;
    for (const bool lined : {true, false}) {
        SCOPED_TRACE(lined ? "lined up" : "shorter list");
        FloorRun run;
        run.ctx.counter = 0;  // keep the second loop to hull refreshes
        PlaneProps copied = run.previousWorking;
        copied.pointIds.resize(100);  // what only a copy can carry
        copied.inlierDistMax = 0.2;
        std::vector<Plane> previous{run.output};
        Reconstruction::_previousPlanes = {copied};
        // With two output planes against one stored working plane, the lists no longer line up.
        // The plane is then recomputed from the points: all patch ids and the output's 0.01f
        // thickness, not the copy's 100 ids and 0.2.
        if (!lined) {
            // A second plane the last run's list does not have, away from the points.
            Plane other = run.output;
            other.id = 8;
            other.center += Eigen::Vector3f(10, 0, 0);
            for (keldra::PointXYZ& v : other.convexHull.points3d) {
                v.x += 10;
            }
            previous.push_back(other);
        }
        Reconstruction::evaluateExistingPlanes(previous, run.ctx);
        const PlaneProps& plane = run.ctx.planes[0];
        EXPECT_EQ(plane.persistentId, 7);
        EXPECT_TRUE(plane.reported);
        EXPECT_EQ(plane.pointIds.size(), lined ? 100u : run.ids.size());
        EXPECT_EQ(plane.inlierDistMax, lined ? 0.2 : static_cast<double>(0.01f));
    }
}

TEST_F(ExistingPlanes, APlaneHandedOutWithoutAHullIsFoundWithinItsLastWorkingHull) {
    for (const bool known : {true, false}) {
        SCOPED_TRACE(known ? "with its working plane" : "without");
        FloorRun run;
        run.ctx.counter = 0;
        run.output.convexHull = ConvexHull3D();  // planes without hulls
        Reconstruction::_previousPlanes.clear();
        if (known) {
            Reconstruction::_previousPlanes = {run.previousWorking};
        }
        std::vector<Plane> previous{run.output};
        Reconstruction::evaluateExistingPlanes(previous, run.ctx);
        // Without a stored working plane there is no hull to search within. Nothing is found:
        // confidence 0, no points and persistentId -1.
        EXPECT_EQ(run.ctx.planes[0].confidence > 0.0, known);
        EXPECT_EQ(run.ctx.planes[0].pointIds.size(), known ? run.ids.size() : 0u);
        EXPECT_EQ(run.ctx.planes[0].persistentId, known ? 7 : -1);
    }
}

TEST_F(ExistingPlanes, ALaterHypothesisWinsOnlyByMoreThanItsPenalty) {
    struct Case {
        const char* name;
        float secondThickness;
        Eigen::Vector3f firstNormal;
        bool secondWins;
    };
    const Case cases[] = {
        // The first, tilted 3 degrees, keeps few points within 0.01: the second is far better.
        {"better second", 0.01f, Eigen::Vector3f(0.0523f, 0, 0.9986f), true},
        // Equal but for a hair of thickness: the second cannot make up 0.07.
        {"equal second", 0.0101f, Eigen::Vector3f(0, 0, 1), false},
    };
    for (const Case& c : cases) {
        FloorRun run;
        run.ctx.counter = 0;
        // The second hypothesis is reached through the first's next pointer. It has the same
        // geometry as the first except for its thickness.
        Plane* second = new Plane(run.output);
        second->distMaxVert = c.secondThickness;
        std::vector<Plane> previous{run.output};
        previous[0].normal = c.firstNormal.normalized();
        previous[0].next = second;
        Reconstruction::evaluateExistingPlanes(previous, run.ctx);
        // The winner shows in inlierDistMax: the second's thickness if it won, otherwise the
        // first's 0.01f.
        EXPECT_EQ(run.ctx.planes[0].inlierDistMax, static_cast<double>(c.secondWins ? c.secondThickness : 0.01f))
            << c.name;
        Reconstruction::deletePlanes(previous);
    }
}

}  // namespace existing_planes_test
}  // namespace recon
