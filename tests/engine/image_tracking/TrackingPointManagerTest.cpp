#include "engine/image_tracking/TrackingPointManager.h"

#include "engine/config/ConfigurationStore.h"
#include "engine/map/KeyFrame.h"
#include "engine/tracking_point/TrackingPoint.h"
#include "tests/engine/image_tracking/support/PatchTrackerScene.h"

#include <gtest/gtest.h>

#include <TooN/so3.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace keldra {
namespace {

using test::facingPose;
using test::keyFrameOf;
using test::keypointAt;
using test::planarModel;
using test::trackerCamera;

// The decay of the k-th point of a grid cell.
double cellDecay(int k) {
    const float s = 20.0f / 9.0f;
    return std::exp(-std::pow(static_cast<float>(k) / s, s / 2.0f));
}

// The spread term of two keypoints' normalised positions.
double spreadTerm(const InterestPoint& a, const InterestPoint& b) {
    const double dx = a.coordsNormed[0] - b.coordsNormed[0];
    const double dy = a.coordsNormed[1] - b.coordsNormed[1];
    return 1.0 - std::exp(-(dx * dx + dy * dy) / 0.125);
}

std::vector<double> sortedSpreads(const std::vector<TrackingPoint*>& points) {
    std::vector<double> spreads;
    for (const TrackingPoint* point : points) {
        spreads.push_back(point->scoreDistribution);
    }
    std::sort(spreads.rbegin(), spreads.rend());
    return spreads;
}

class TrackingPointManagerTest : public ::testing::Test {
protected:
    void SetUp() override { ConfigurationStore::reset(); }
    void TearDown() override { ConfigurationStore::reset(); }

    // A manager over `model` with its points built.
    TrackingPointManager& built(Model2d model) {
        manager.setupTracking(model);
        manager.updateModelData(keyFrame);
        return manager;
    }

    // Marks every built point visible.
    void allVisible() {
        for (TrackingPoint* point : manager.coarseTrackingPoints) {
            point->isVisible = true;
        }
        for (TrackingPoint* point : manager.fineTrackingPoints) {
            point->isVisible = true;
        }
    }

    ImageTrackerConfiguration configuration{false, false};
    TrackingPointManager manager{configuration};
    KeyFrame keyFrame = keyFrameOf(trackerCamera());
};

TEST_F(TrackingPointManagerTest, RebuildMakesTwoPointsPerKeypointOfLevelTwoOrLessFromTheModel) {
    const std::vector<InterestPoint> keypoints = {keypointAt(40, 40, 300, 200, 0, 4.0), keypointAt(60, 50, 300, 200, 2, 2.0),
                                                  keypointAt(70, 50, 300, 200, 3, 8.0)};
    built(planarModel(300, 200, keypoints));

    ASSERT_EQ(manager.coarseTrackingPoints.size(), 2u);
    ASSERT_EQ(manager.fineTrackingPoints.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const TrackingPoint& coarse = *manager.coarseTrackingPoints[i];
        const TrackingPoint& fine = *manager.fineTrackingPoints[i];
        EXPECT_EQ(coarse.modelPointIndex, static_cast<int>(i));
        EXPECT_EQ(coarse.sceneLevel, 2);
        EXPECT_EQ(fine.sceneLevel, 0);
        EXPECT_EQ(coarse.worldPos[0], keypoints[i].coordsNormed[0]);
        EXPECT_EQ(coarse.worldPos[2], 1.0f);
        EXPECT_EQ(coarse.camDerivs(0, 0), 500.0f);
        EXPECT_EQ(coarse.camDerivs(1, 1), 500.0f);
        EXPECT_EQ(coarse.camDerivs(0, 1), 0.0f);
        // Strength against the strongest keypoint, the level-3 one included.
        EXPECT_DOUBLE_EQ(coarse.scoreStrength, keypoints[i].response / 8.0);
        const double dx = keypoints[i].coordsPixel[0] - 150.0;
        const double dy = keypoints[i].coordsPixel[1] - 100.0;
        EXPECT_NEAR(coarse.scoreCloseToBoundary, std::sqrt(dx * dx + dy * dy) / std::sqrt(150.0 * 150 + 100.0 * 100),
                    1e-12);
        EXPECT_EQ(fine.scoreDistribution, coarse.scoreDistribution);
    }
    // The level-3 keypoint lies next to the second one, so it lowers that one's spread: the
    // second of the cell decays by its ratio to the first as well.
    const double a = (spreadTerm(keypoints[0], keypoints[1]) + spreadTerm(keypoints[0], keypoints[2])) / 2.0;
    const double b = (spreadTerm(keypoints[1], keypoints[0]) + spreadTerm(keypoints[1], keypoints[2])) / 2.0;
    EXPECT_NEAR(manager.coarseTrackingPoints[0]->scoreDistribution, 1.0, 1e-6);
    EXPECT_NEAR(manager.coarseTrackingPoints[1]->scoreDistribution, cellDecay(1) * b / a, 1e-5);
    EXPECT_LT(b / a, 0.5);
}

TEST_F(TrackingPointManagerTest, AKeypointWithoutAModelPointGetsNoPoints) {
    Model2d model = planarModel(300, 200, {keypointAt(40, 40, 300, 200), keypointAt(260, 160, 300, 200)});
    model->modelPoints.pop_back();
    built(model);
    ASSERT_EQ(manager.coarseTrackingPoints.size(), 1u);
    EXPECT_EQ(manager.coarseTrackingPoints[0]->modelPointIndex, 0);
}

TEST_F(TrackingPointManagerTest, GridCellsSplitAtTheThirdLinesWithPointsOnALineInTheLowerCell) {
    struct Case {
        float x, y;
        bool sameCell;
    };
    // The first point lies at (99, 30) of a 300 x 200 target: column 0, row 0.
    for (const Case& c : {Case{100.0f, 30.0f, true}, Case{100.5f, 30.0f, false}, Case{99.0f, 66.66f, true},
                          Case{99.0f, 66.67f, false}}) {
        SCOPED_TRACE(::testing::Message() << "second point at " << c.x << ", " << c.y);
        built(planarModel(300, 200, {keypointAt(99, 30, 300, 200), keypointAt(c.x, c.y, 300, 200)}));
        const std::vector<double> spreads = sortedSpreads(manager.coarseTrackingPoints);
        ASSERT_EQ(spreads.size(), 2u);
        EXPECT_NEAR(spreads[0], 1.0, 1e-6);
        // Two points alone have equal sums: the second of one cell decays, one alone keeps 1.
        EXPECT_NEAR(spreads[1], c.sameCell ? cellDecay(1) : 1.0, 1e-6);
    }
}

TEST_F(TrackingPointManagerTest, CellScoresDecayByPositionAndStayFiniteForDegenerateModels) {
    struct Case {
        const char* what;
        std::vector<InterestPoint> keypoints;
        std::vector<double> expected;
    };
    // Three keypoints of equal spread in one cell: an equilateral triangle in normalised
    // coordinates, its pixels all in the top-left cell.
    std::vector<InterestPoint> triangle = {keypointAt(10, 10, 300, 200), keypointAt(20, 10, 300, 200),
                                           keypointAt(30, 10, 300, 200)};
    triangle[0].coordsNormed = TooN::makeVector(0.0f, 0.0f);
    triangle[1].coordsNormed = TooN::makeVector(0.2f, 0.0f);
    triangle[2].coordsNormed = TooN::makeVector(0.1f, 0.1f * std::sqrt(3.0f));
    std::vector<InterestPoint> twins = {keypointAt(10, 10, 300, 200), keypointAt(12, 14, 300, 200)};
    twins[1].coordsNormed = twins[0].coordsNormed;
    const Case cases[] = {
        {"a cell of three", triangle, {1.0, cellDecay(1), cellDecay(2)}},
        {"one keypoint", {keypointAt(10, 10, 300, 200)}, {1.0}},
        {"two keypoints at one normalised position", twins, {1.0, cellDecay(1)}},
    };
    EXPECT_NEAR(cellDecay(1), 0.66, 0.005);
    EXPECT_NEAR(cellDecay(2), 0.41, 0.005);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        built(planarModel(300, 200, c.keypoints));
        const std::vector<double> spreads = sortedSpreads(manager.coarseTrackingPoints);
        ASSERT_EQ(spreads.size(), c.expected.size());
        for (std::size_t k = 0; k < spreads.size(); ++k) {
            EXPECT_NEAR(spreads[k], c.expected[k], 2e-6) << "position " << k;
        }
    }
}

TEST_F(TrackingPointManagerTest, RankingWeighsEveryFactorAndPutsScoresThatAreNotFiniteLast) {
    manager.configuration.RESPONSE_FACTOR = 1.0;
    manager.configuration.TRACKING_COUNT_FACTOR = 2.0;
    manager.configuration.LEVEL_FACTOR = 4.0;
    manager.configuration.DISTRIBUTION_FACTOR = 8.0;
    manager.configuration.CLOSE_TO_BOUNDARY_FACTOR = 16.0;
    struct Case {
        const char* what;
        bool cylinder;
        bool withBoundary;
        int level;
        double expected;
    };
    // strength 0.5, tracking count 0.25, spread 0.125, closeness 0.75: 0.5 + 0.5 + 4 / scale
    // (+ 1 + 12 for planar targets, the boundary's 12 only with it).
    const Case cases[] = {
        {"planar with boundary, level 2", false, true, 2, 0.5 + 0.5 + 1.0 + 1.0 + 12.0},
        {"planar without boundary, level 2", false, false, 2, 0.5 + 0.5 + 1.0 + 1.0},
        {"cylinder, level 1", true, true, 1, 0.5 + 0.5 + 2.0},
        {"a level the keyframe lacks scales by 1", false, false, 4, 0.5 + 0.5 + 4.0 + 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Model2d model = planarModel(300, 200, {keypointAt(10, 10, 300, 200)});
        model->targetType = c.cylinder ? 1 : 0;
        built(model);
        TrackingPoint& point = *manager.coarseTrackingPoints[0];
        point.scoreStrength = 0.5;
        point.scoreTrackingCount = 0.25;
        point.scoreDistribution = 0.125;
        point.scoreCloseToBoundary = 0.75;
        point.sceneLevel = c.level;
        std::vector<TrackingPoint*> list = {&point};
        manager.sortByTrackingScore(keyFrame, list, c.withBoundary);
        EXPECT_DOUBLE_EQ(point.scoreTracking, c.expected);
    }

    built(planarModel(300, 200,
                      {keypointAt(10, 10, 300, 200), keypointAt(150, 10, 300, 200), keypointAt(290, 10, 300, 200),
                       keypointAt(10, 190, 300, 200)}));
    manager.configuration = ImageTrackerConfiguration(false, false);
    manager.configuration.TRACKING_COUNT_FACTOR = 1.0;
    const double counts[] = {std::numeric_limits<double>::quiet_NaN(), 0.5, std::numeric_limits<double>::infinity(), 0.9};
    std::vector<TrackingPoint*> list = manager.coarseTrackingPoints;
    for (std::size_t i = 0; i < list.size(); ++i) {
        list[i]->scoreTrackingCount = counts[i];
    }
    manager.sortByTrackingScore(keyFrame, list, true);
    EXPECT_EQ(list[0]->modelPointIndex, 3);
    EXPECT_EQ(list[1]->modelPointIndex, 1);
    EXPECT_FALSE(std::isfinite(list[2]->scoreTracking));
    EXPECT_FALSE(std::isfinite(list[3]->scoreTracking));
}

TEST_F(TrackingPointManagerTest, CoarseSelectionTakesVisiblePointsBestFirstOnTwoLevelsForPlanarTargets) {
    std::vector<InterestPoint> keypoints;
    for (int i = 0; i < 14; ++i) {
        keypoints.push_back(keypointAt(10.0f + 20.0f * i, 100.0f, 300, 200, 0, 1.0 + i));
    }
    struct Case {
        const char* what;
        bool cylinder;
        int count;
        bool coarser;
        std::vector<int> levels;  // of the selection, in order
    };
    const Case cases[] = {
        {"planar, count 10", false, 10, false, {2, 2, 2, 2, 2, 2, 3, 3, 3, 3}},
        {"planar, coarser levels", false, 5, true, {3, 3, 3, 4, 4}},
        {"cylinder, count 10", true, 10, false, {2, 2, 2, 2, 2, 2, 2, 2, 2, 2}},
        {"more than are visible: the first 24 would be on the finer level", false, 40, false, std::vector<int>(12, 2)},
        {"count 0", false, 0, false, {}},
        {"negative count", false, -3, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Model2d model = planarModel(300, 200, keypoints);
        model->targetType = c.cylinder ? 1 : 0;
        built(model);
        manager.configuration.RESPONSE_FACTOR = 1.0;
        manager.configuration.DISTRIBUTION_FACTOR = 0.0;
        manager.configuration.CLOSE_TO_BOUNDARY_FACTOR = 0.0;
        // The two strongest are out of view.
        for (TrackingPoint* point : manager.coarseTrackingPoints) {
            point->isVisible = point->modelPointIndex < 12;
        }
        std::vector<TrackingPoint*> selected = {manager.coarseTrackingPoints[0]};
        manager.getCoarseTrackingPoints(keyFrame, c.count, c.coarser, selected);
        std::vector<int> levels;
        for (std::size_t k = 0; k < selected.size(); ++k) {
            levels.push_back(selected[k]->sceneLevel);
            // Strongest visible first.
            EXPECT_EQ(selected[k]->modelPointIndex, 11 - static_cast<int>(k));
        }
        EXPECT_EQ(levels, c.levels);
    }
}

TEST_F(TrackingPointManagerTest, FinePointsAreSearchedOneLevelCoarserWhenTheirScaleSpansTwoPixels) {
    struct Case {
        float scale;  // of the homography
        int keypointLevel;
        bool forceCoarse;
        int expected;
    };
    // The step of a level-0 keypoint is 1 / sqrt(2) target pixels along both axes: its image
    // spans `scale` frame pixels.
    const Case cases[] = {{1.9901f, 0, false, 2}, {1.98f, 0, false, 1}, {1.0f, 1, false, 2},
                          {0.7f, 1, false, 1},    {0.1f, 0, true, 2}};
    built(planarModel(300, 200, {keypointAt(0, 0, 300, 200)}));
    TrackingPoint& point = *manager.fineTrackingPoints[0];
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "scale " << c.scale << ", keypoint level " << c.keypointLevel);
        manager.homography = TooN::Data(c.scale, 0.0f, 5.0f, 0.0f, c.scale, -3.0f, 0.0f, 0.0f, 1.0f);
        point.interestPoint.level = c.keypointLevel;
        EXPECT_EQ(manager.getSceneLevelForTrackingPoint(&point, c.forceCoarse), c.expected);
    }
    // The fine selection sets the level it chooses.
    manager.homography = TooN::Data(3.0f, 0.0f, 0.0f, 0.0f, 3.0f, 0.0f, 0.0f, 0.0f, 1.0f);
    point.interestPoint.level = 0;
    allVisible();
    const std::vector<TrackingPoint*> selected = manager.getFineTrackingPoints(keyFrame, 5);
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0]->sceneLevel, 2);
}

TEST_F(TrackingPointManagerTest, MoreThanFivePercentOutOfViewRanksWithoutTheBoundaryTerm) {
    for (int hidden : {3, 4}) {
        SCOPED_TRACE(::testing::Message() << hidden << " of 60 keypoints behind the camera");
        std::vector<InterestPoint> keypoints;
        for (int i = 0; i < 60; ++i) {
            keypoints.push_back(keypointAt(20.0f + 4.0f * i, 40.0f + 2.0f * i, 300, 200));
        }
        Model2d model = planarModel(300, 200, keypoints);
        for (int i = 0; i < hidden; ++i) {
            model->modelPoints[static_cast<std::size_t>(i)][2] = -5.0f;
        }
        manager.setupTracking(model);
        manager.configuration = ImageTrackerConfiguration(false, false);
        manager.configuration.DISTRIBUTION_FACTOR = 0.0;
        manager.configuration.TRACKING_COUNT_FACTOR = 0.0;
        manager.configuration.CLOSE_TO_BOUNDARY_FACTOR = 1.0;
        manager.startNewFrame(facingPose(1.2f), TooN::Identity, keyFrame);

        // 6 of 120 points is 5 %, not more.
        const bool outOfView = hidden * 2 > 6;
        EXPECT_EQ(manager.partiallyOutOfView, outOfView);
        const std::vector<TrackingPoint*> selected = manager.getCoarseTrackingPoints(keyFrame, 100, false);
        EXPECT_EQ(selected.size(), 60u - hidden);
        for (const TrackingPoint* point : selected) {
            EXPECT_DOUBLE_EQ(point->scoreTracking, outOfView ? 0.0 : point->scoreCloseToBoundary);
        }
    }
}

TEST_F(TrackingPointManagerTest, CylinderPointsFaceTheCameraWithinEightyDegrees) {
    // The camera 2 units away along +y, looking at the axis; the label's middle column faces it.
    const TooN::Matrix<3, 3, float> R = TooN::Data(-1.0f, 0.0f, 0.0f, 0.0f, 0.0f, -1.0f, 0.0f, -1.0f, 0.0f);
    const TooN::SE3<float> side(TooN::SO3<float>(R), TooN::makeVector(0.0f, 0.0f, 2.0f));
    manager.pose = side;
    const float degree = 3.14159265f / 180.0f;
    struct Case {
        const char* what;
        TooN::Vector<3, float> point;
        bool facing;
    };
    const auto around = [](float angle, float radius) {
        return TooN::makeVector(radius * std::cos(angle), radius * std::sin(angle), 0.3f);
    };
    const Case cases[] = {
        {"straight at the camera", around(90.0f * degree, 0.16f), true},
        {"10.5 degrees up from the side", around(10.5f * degree, 0.16f), true},
        {"9.5 degrees up from the side", around(9.5f * degree, 0.16f), false},
        {"the far side", around(-90.0f * degree, 0.16f), false},
        {"on the axis", TooN::makeVector(0.0f, 0.0f, 0.3f), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(manager.checkVisibility(c.point), c.facing);
    }

    // The frame's projection shows both the front and the back of the label at the centre; only
    // the front counts as visible.
    Model2d model = planarModel(300, 200, {keypointAt(10, 10, 300, 200), keypointAt(20, 20, 300, 200)});
    model->targetType = 1;
    model->modelPoints = {TooN::makeVector(0.0f, 0.16f, 0.3f), TooN::makeVector(0.0f, -0.16f, 0.3f)};
    manager.setupTracking(model);
    manager.startNewFrame(side, TooN::Identity, keyFrame);
    ASSERT_EQ(manager.coarseTrackingPoints.size(), 2u);
    EXPECT_TRUE(manager.coarseTrackingPoints[0]->isVisible);
    EXPECT_FALSE(manager.coarseTrackingPoints[1]->isVisible);
    EXPECT_TRUE(manager.partiallyOutOfView);
}

TEST_F(TrackingPointManagerTest, StartingAFrameKeepsThePointsUntilASetUpRebuildsThem) {
    Model2d model = planarModel(300, 200, {keypointAt(30, 30, 300, 200), keypointAt(200, 150, 300, 200)});
    manager.setupTracking(model);
    const TooN::Matrix<3, 3, float, TooN::RowMajor> H = TooN::Data(2.0f, 0.0f, 1.0f, 0.0f, 4.0f, 3.0f, 0.0f, 0.0f, 1.0f);
    manager.startNewFrame(facingPose(1.2f), H, keyFrame);
    EXPECT_EQ(manager.inverseHomography(0, 0), 0.5f);
    EXPECT_EQ(manager.inverseHomography(1, 2), -0.75f);
    for (TrackingPoint* point : manager.coarseTrackingPoints) {
        EXPECT_TRUE(point->isVisible);
        EXPECT_EQ(point->foundLevel, -1);
        point->pixFound = TooN::makeVector(7.0f, 8.0f);
        point->foundLevel = 2;
        point->isSelectedForTracking = true;
    }
    manager.startNewFrame(facingPose(1.2f), H, keyFrame);
    for (const TrackingPoint* point : manager.coarseTrackingPoints) {
        EXPECT_EQ(point->prevPos[0], 7.0f);
        EXPECT_EQ(point->foundLevel, -1);
        EXPECT_FALSE(point->isSelectedForTracking);
    }
    manager.setupTracking(model);
    manager.startNewFrame(facingPose(1.2f), H, keyFrame);
    ASSERT_EQ(manager.coarseTrackingPoints.size(), 2u);
    for (const TrackingPoint* point : manager.coarseTrackingPoints) {
        EXPECT_EQ(point->prevPos[0], 0.0f);
        EXPECT_EQ(point->prevPos[1], 0.0f);
        EXPECT_EQ(point->foundLevel, -1);
    }
}

}  // namespace
}  // namespace keldra
