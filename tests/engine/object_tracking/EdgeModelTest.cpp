#include "engine/map/EdgeModel.h"

#include "engine/diagnostics/InternalStats.h"
#include "engine/diagnostics/StatsRefInfoEntry.h"
#include "engine/map/Mesh.h"
#include "engine/object_tracking/EdgeModelRenderer.h"
#include "tests/engine/object_tracking/support/EdgeModelScene.h"
#include "tests/engine/support/MeshBuilder.h"

#include <TooN/so3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <typeinfo>
#include <vector>

namespace keldra {
namespace {

using SE3f = TooN::SE3<float>;
using test::edgeCamera;
using test::edgeCameraPose;
using test::edgePoint;

SE3f rotationAboutY(float radians) {
    return SE3f(TooN::SO3<float>::exp(TooN::makeVector(0.0f, radians, 0.0f)), TooN::makeVector(0.0f, 0.0f, 0.0f));
}

// Three points across the view two units in front of the camera, lines along x.
std::shared_ptr<EdgeModel> threePointModel() {
    auto model = std::make_shared<EdgeModel>();
    for (const float x : {-0.2f, 0.0f, 0.2f}) {
        model->lineModel.push_back(edgePoint(TooN::makeVector(x, 0.0f, 0.0f), TooN::makeVector(0.1f, 0.0f, 0.0f)));
    }
    return model;
}

std::vector<bool> visibilityOf(const EdgeModel& model) {
    std::vector<bool> visible;
    for (const auto& point : model.lineModel) {
        visible.push_back(point->isVisible);
    }
    return visible;
}

TEST(EdgeModel, ANewModelKnowsNoScaleAndNoSource) {
    const EdgeModel model;
    EXPECT_TRUE(model.lineModel.empty());
    EXPECT_TRUE(std::isnan(model.scale.boundingSphereRadius));
    EXPECT_TRUE(std::isnan(model.scale.xMin) && std::isnan(model.scale.zMax) && std::isnan(model.scale.maxCoordValue));
    EXPECT_EQ(model.scale.boundingSphereCenter, TooN::makeVector(0.0f, 0.0f, 0.0f));
    EXPECT_EQ(model.selectionRadiusAlong, 5);
    EXPECT_EQ(model.selectionRadiusAcross, 2);
    EXPECT_FALSE(model.needsReprojection || model.rendererReady);
    EXPECT_EQ(model.getMesh(), nullptr);
    EXPECT_EQ(model.getNbOfEdgeTrackingPts(), 0u);
}

// init sizes the mask with its border of 5 and settles the source, the network before the table;
// negative sizes count as 0.
TEST(EdgeModel, InitSizesTheMaskAndPicksTheSource) {
    EdgeModel model;
    model.init(640, 480, edgeCamera());
    EXPECT_EQ(model.selectionMask.size(), 650u * 490u);
    EXPECT_EQ(model.cameraModel.cameraWidth, 640);
    EXPECT_FALSE(model.useVisibilityNet || model.useVisibilityLut);
    // Without network and table, a renderer; a later source leaves it alone.
    const std::shared_ptr<EdgeModelRenderer> renderer = model.renderer;
    EXPECT_NE(renderer, nullptr);

    model.edgeVisibilityLut = test::visibilityTable({{SE3f(), {1}}});
    model.init(-4, 3, edgeCamera());
    EXPECT_EQ(model.imageWidth, 0);
    EXPECT_EQ(model.selectionMask.size(), 10u * 13u);
    EXPECT_TRUE(model.useVisibilityLut);

    model.edgeVisibilityNet = test::visibilityNetwork({1});
    model.rendererReady = true;
    model.init(640, 480, edgeCamera());
    EXPECT_TRUE(model.useVisibilityNet);
    EXPECT_FALSE(model.useVisibilityLut);
    EXPECT_FALSE(model.rendererReady);
    EXPECT_EQ(model.renderer, renderer);
}

// The motion test compares the logarithms of the new pose and of the pose of the last
// visibility decision: a rotation of 0.05 rad is not enough, 0.11 is.
TEST(EdgeModel, OnlyALargeEnoughMotionNeedsReprojection) {
    struct Case {
        const char* name;
        SE3f pose;
        bool needed;
    };
    const Case cases[] = {
        {"the same pose", SE3f(), false},
        {"0.05 rad", rotationAboutY(0.05f), false},
        {"0.11 rad", rotationAboutY(0.11f), true},
        // |0 - 2| / (2 + 1e-6): the translation counts relative to the new pose's.
        {"two units away", edgeCameraPose(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EdgeModel model;
        model.needsReprojection = !c.needed;
        model.prepareProjectedLineModel(c.pose);
        EXPECT_EQ(model.needsReprojection, c.needed);
    }
}

// Without a source every point is projected and lastProjectedPose stays where it was; a source's
// decision takes the pose, so the same pose next time needs nothing and changes nothing.
TEST(EdgeModel, ASourcesDecisionTakesThePoseProjectionAloneDoesNot) {
    const std::shared_ptr<EdgeModel> alone = threePointModel();
    alone->init(640, 480, edgeCamera());
    alone->prepareProjectedLineModel(edgeCameraPose());
    alone->refreshProjectedLineModel(edgeCameraPose());
    EXPECT_EQ(visibilityOf(*alone), std::vector<bool>({true, true, true}));
    EXPECT_EQ(alone->lastProjectedPose.get_translation(), TooN::makeVector(0.0f, 0.0f, 0.0f));
    alone->prepareProjectedLineModel(edgeCameraPose());
    EXPECT_TRUE(alone->needsReprojection) << "still compared with the identity";

    const std::shared_ptr<EdgeModel> table = threePointModel();
    table->edgeVisibilityLut = test::visibilityTable({{edgeCameraPose(), {1, 1, 1}}});
    table->init(640, 480, edgeCamera());
    table->prepareProjectedLineModel(edgeCameraPose());
    table->refreshProjectedLineModel(edgeCameraPose());
    table->selectEdgeTrackingPoints();
    EXPECT_EQ(table->lastProjectedPose.get_translation(), edgeCameraPose().get_translation());
    ASSERT_EQ(table->selectedEdgeTrackingPoints.size(), 3u);

    table->prepareProjectedLineModel(edgeCameraPose());
    EXPECT_FALSE(table->needsReprojection);
    table->lineModel[0]->isVisible = false;
    table->lineModel[1]->pixProjected = TooN::makeVector(5.0f, 5.0f);
    table->refreshProjectedLineModel(edgeCameraPose());
    table->selectEdgeTrackingPoints();
    EXPECT_FALSE(table->lineModel[0]->isVisible) << "refresh did nothing";
    EXPECT_EQ(table->lineModel[1]->pixProjected, TooN::makeVector(5.0f, 5.0f));
    EXPECT_EQ(table->selectedEdgeTrackingPoints.size(), 3u) << "selection did nothing";
}

// A point is visible when its flag is set and it projects with a visible line. The network
// goes before the table; without a source and a mesh, the renderer is never set up; a missing
// flag hides its point.
TEST(EdgeModel, VisibilityFollowsTheSourcesFlags) {
    struct Case {
        const char* name;
        std::vector<int> networkFlags;  // empty: no network
        std::vector<int> tableFlags;    // empty: no table
        std::vector<bool> visible;
    };
    const Case cases[] = {
        {"network before table", {0, 1, 1}, {1, 0, 1}, {false, true, true}},
        {"table", {}, {1, 0, 1}, {true, false, true}},
        {"two flags for three points", {}, {1, 1}, {true, true, false}},
        {"projection alone", {}, {}, {true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<EdgeModel> model = threePointModel();
        const bool anySource = !c.networkFlags.empty() || !c.tableFlags.empty();
        if (anySource) {
            model->mesh = std::make_shared<Mesh>(
                test::meshOf({test::v3(0, 0, 0), test::v3(1, 0, 0), test::v3(0, 1, 0)}, {{0, 1, 2}}));
        }
        if (!c.networkFlags.empty()) {
            model->edgeVisibilityNet = test::visibilityNetwork(c.networkFlags);
        }
        if (!c.tableFlags.empty()) {
            model->edgeVisibilityLut = test::visibilityTable({{edgeCameraPose(), c.tableFlags}});
        }
        for (const auto& point : model->lineModel) {
            point->isVisible = true;
            point->pixProjected = TooN::makeVector(-1.0f, -1.0f);
        }
        model->init(640, 480, edgeCamera());
        model->prepareProjectedLineModel(edgeCameraPose());
        model->refreshProjectedLineModel(edgeCameraPose());
        EXPECT_EQ(visibilityOf(*model), c.visible);
        for (std::size_t i = 0; i < model->lineModel.size(); ++i) {
            // Hidden points are not projected.
            EXPECT_EQ(model->lineModel[i]->pixProjected[1], c.visible[i] ? 240.0f : -1.0f) << i;
        }
        EXPECT_EQ(model->renderer != nullptr, !anySource);
        EXPECT_FALSE(model->rendererReady);
        if (model->edgeVisibilityNet) {
            EXPECT_FLOAT_EQ(model->edgeVisibilityNet->cameraFieldOfView, 65.238486f) << "the camera's, 2 atan(320 / 500)";
        }
    }
}

// A model whose points the test places directly in the image, as a refresh would have.
class EdgeSelection : public ::testing::Test {
protected:
    EdgeSelection() {
        model.init(640, 480, edgeCamera());
        model.needsReprojection = true;
    }

    // A visible point at `pixel` of a line along x (normal (0, -1)).
    std::shared_ptr<EdgeTrackingPoint> add(float x, float y, float score = 0.0f, float depth = 1.0f,
                                           bool inlier = false) {
        auto point = edgePoint(TooN::makeVector(0.0f, 0.0f, 0.0f), TooN::makeVector(1.0f, 0.0f, 0.0f), score);
        point->isVisible = true;
        point->isInlier = inlier;
        point->pixProjected = TooN::makeVector(x, y);
        point->projPt = TooN::makeVector(0.0f, 0.0f, depth);
        point->projectedNormal = TooN::makeVector(0.0f, -1.0f);
        model.lineModel.push_back(point);
        return point;
    }

    EdgeModel model;
};

// The ellipse of a selected point reaches 5 pixels along its line and 2 across it.
TEST_F(EdgeSelection, NeighboursAlongTheLineAreSuppressedAcrossItNot) {
    const auto first = add(100.5f, 100.5f, 2.0f);
    const auto across = add(100.5f, 104.0f, 1.0f);
    const auto along = add(104.0f, 100.5f, 1.0f);
    const auto hidden = add(300.0f, 300.0f, 1.0f);
    hidden->isVisible = false;
    model.selectEdgeTrackingPoints();
    EXPECT_EQ(model.selectedEdgeTrackingPoints, std::vector<std::shared_ptr<EdgeTrackingPoint>>({first, across}));
}

// Of points at one pixel the best is taken: inliers first, then the higher score, then the
// nearer; the rest keeps list order.
TEST_F(EdgeSelection, AtOnePixelTheBestPointWins) {
    struct Candidate {
        bool inlier;
        float score;
        float depth;
    };
    struct Case {
        const char* name;
        std::vector<Candidate> candidates;
        std::size_t winner;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"inlier first", {{false, 9, 1}, {true, 1, 3}, {false, 5, 1}}, 1},
        {"then score", {{false, 1, 1}, {false, 2, 3}, {false, 3, 2}}, 2},
        {"then depth", {{false, 1, 3}, {false, 1, 1}, {false, 1, 2}}, 1},
        {"then list order", {{false, 1, 2}, {false, 1, 2}, {false, 1, 2}}, 0},
        {"a score that is not a number last", {{false, nan, 1}, {false, -5, 4}, {false, nan, 0}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.lineModel.clear();
        for (const Candidate& candidate : c.candidates) {
            add(200.0f, 200.0f, candidate.score, candidate.depth, candidate.inlier);
        }
        model.selectEdgeTrackingPoints();
        ASSERT_EQ(model.selectedEdgeTrackingPoints.size(), 1u);
        EXPECT_EQ(model.selectedEdgeTrackingPoints[0], model.lineModel[c.winner]);
    }
}

TEST_F(EdgeSelection, TheSelectionStopsAt400) {
    for (int row = 0; row < 20; ++row) {
        for (int column = 0; column < 21; ++column) {
            add(10.5f + 12.0f * static_cast<float>(column), 10.5f + 12.0f * static_cast<float>(row));
        }
    }
    model.selectEdgeTrackingPoints();
    ASSERT_EQ(model.selectedEdgeTrackingPoints.size(), 400u);
    EXPECT_EQ(model.selectedEdgeTrackingPoints.back(), model.lineModel[399]);
}

// Pixels beyond the image and its border of 5 (a projection made for a larger image than init's),
// or not a number, are passed over; a model that was never initialised selects nothing.
TEST_F(EdgeSelection, PointsOutsideTheMaskArePassedOver) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    add(700.0f, 100.0f);
    add(100.0f, 485.5f);
    add(-6.0f, 50.0f);
    add(nan, 50.0f);
    const auto edge = add(644.9f, -5.9f);
    model.selectEdgeTrackingPoints();
    EXPECT_EQ(model.selectedEdgeTrackingPoints, std::vector<std::shared_ptr<EdgeTrackingPoint>>({edge}));

    EdgeModel fresh;
    fresh.lineModel = model.lineModel;
    fresh.needsReprojection = true;
    fresh.selectEdgeTrackingPoints();
    EXPECT_TRUE(fresh.selectedEdgeTrackingPoints.empty());
}

// Points (1, 2, 3) along x and (-1, 0, 1) along z.
void addTwoPoints(EdgeModel& model) {
    model.lineModel.push_back(edgePoint(TooN::makeVector(1.0f, 2.0f, 3.0f), TooN::makeVector(1.0f, 0.0f, 0.0f)));
    model.lineModel.push_back(edgePoint(TooN::makeVector(-1.0f, 0.0f, 1.0f), TooN::makeVector(0.0f, 0.0f, 1.0f)));
}

TEST(EdgeModelScale, BoundsAndSphereComeFromThePoints) {
    EdgeModel empty;
    empty.updateScale();
    const float largest = 3.4028235e38f;
    EXPECT_EQ(empty.scale.xMin, largest);
    EXPECT_EQ(empty.scale.zMax, -largest);
    EXPECT_EQ(empty.scale.maxCoordValue, largest);
    EXPECT_EQ(empty.scale.boundingSphereCenter, TooN::makeVector(0.0f, 0.0f, 0.0f));
    EXPECT_EQ(empty.scale.boundingSphereRadius, 0.0f);

    EdgeModel model;
    addTwoPoints(model);
    model.updateScale();
    EXPECT_EQ(model.scale.xMin, -1.0f);
    EXPECT_EQ(model.scale.yMax, 2.0f);
    EXPECT_EQ(model.scale.maxCoordValue, 3.0f);
    EXPECT_EQ(model.scale.boundingSphereCenter, TooN::makeVector(0.0f, 1.0f, 2.0f));
    EXPECT_FLOAT_EQ(model.scale.boundingSphereRadius, 1.7320508f);
}

TEST(EdgeModelScale, ScalingMovesPositionsMeshAndTableButNotDirections) {
    EdgeModel model;
    addTwoPoints(model);
    model.mesh = std::make_shared<Mesh>(test::meshOf({test::v3(1, 0, 0), test::v3(0, 1, 0), test::v3(0, 0, 1)},
                                                     {{0, 1, 2}}));
    model.edgeVisibilityLut = test::visibilityTable({{edgeCameraPose(), {1, 1}}});
    model.applyGlobalScaleToEdgeModel(-2.0);
    EXPECT_EQ(model.lineModel[0]->worldPos, TooN::makeVector(-2.0f, -4.0f, -6.0f));
    EXPECT_EQ(model.lineModel[0]->worldLineDirection, TooN::makeVector(1.0f, 0.0f, 0.0f));
    EXPECT_FLOAT_EQ(model.scale.boundingSphereRadius, 3.4641016f);
    EXPECT_EQ(model.mesh->vertices[0].position, TooN::makeVector(-2.0f, 0.0f, 0.0f));
    EXPECT_EQ(model.edgeVisibilityLut->table().begin()->first.get_translation(), TooN::makeVector(0.0f, 0.0f, -4.0f));
}

// A quarter turn about z, then one unit along x: (1, 2, 3) goes to (-1, 1, 3).
TEST(EdgeModelScale, ATransformationMovesPointsDirectionsMeshAndTable) {
    EdgeModel model;
    addTwoPoints(model);
    model.mesh = std::make_shared<Mesh>(test::meshOf({test::v3(1, 0, 0), test::v3(0, 1, 0), test::v3(0, 0, 1)},
                                                     {{0, 1, 2}}));
    model.edgeVisibilityLut = test::visibilityTable({{edgeCameraPose(), {1, 1}}});
    const SE3f transform(TooN::SO3<float>::exp(TooN::makeVector(0.0f, 0.0f, static_cast<float>(M_PI / 2))),
                         TooN::makeVector(1.0f, 0.0f, 0.0f));
    model.applyGlobalTransformationToEdgeModel(transform);
    const auto near = [](const TooN::Vector<3, float>& actual, const TooN::Vector<3, float>& expected) {
        return TooN::norm(actual - expected) < 1e-6f;
    };
    EXPECT_TRUE(near(model.lineModel[0]->worldPos, TooN::makeVector(-1.0f, 1.0f, 3.0f)));
    EXPECT_TRUE(near(model.lineModel[0]->worldLineDirection, TooN::makeVector(0.0f, 1.0f, 0.0f)));
    EXPECT_TRUE(near(model.mesh->vertices[0].position, TooN::makeVector(1.0f, 1.0f, 0.0f)));
    // The stored camera sees the moved model as before: its key is K T^-1.
    const SE3f key = model.edgeVisibilityLut->table().begin()->first;
    EXPECT_TRUE(near((key * transform).get_translation(), edgeCameraPose().get_translation()));
    EXPECT_TRUE(near(model.scale.boundingSphereCenter, TooN::makeVector(0.0f, 0.0f, 2.0f))) << "scale computed again";
}

// One segment per point, 1% of the radius to each side, recorded once per name.
TEST(EdgeModelStatistics, EdgesAreRecordedOncePerName) {
    EdgeModel model;
    addTwoPoints(model);
    model.updateScale();
    model.mesh = std::make_shared<Mesh>();
    InternalStats stats;
    model.updateInternalStats(stats, "object");
    model.updateInternalStats(stats, "object");
    ASSERT_EQ(stats.refInfoEntries.size(), 1u);
    const InternalStats::RefInfoEntry& entry = stats.refInfoEntries[0];
    EXPECT_EQ(entry.idString, "object");
    EXPECT_EQ(entry.mesh, model.mesh.get());
    ASSERT_EQ(entry.lineSegments.size(), 2u);
    const std::vector<float> expected{0.98267949f, 2, 3, 1.0173205f, 2, 3};
    ASSERT_EQ(entry.lineSegments[0].size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_FLOAT_EQ(entry.lineSegments[0][i], expected[i]) << i;
    }

    model.mesh.reset();
    model.updateInternalStats(stats, "other");
    ASSERT_EQ(stats.refInfoEntries.size(), 2u);
    EXPECT_EQ(stats.refInfoEntries[1].mesh, nullptr);
}

TEST(EdgeModel, AMakerlessMakeGivesARealModel) {
    const std::shared_ptr<EdgeModel> made = EdgeModel::make();
    ASSERT_NE(made, nullptr);
    const EdgeModel& model = *made;
    EXPECT_EQ(typeid(model), typeid(EdgeModel));
}

}  // namespace
}  // namespace keldra
