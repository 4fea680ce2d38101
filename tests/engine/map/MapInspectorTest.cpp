/*
 * Tests what constructing a MapInspector appends to InternalStats: a point count, per-point
 * attributes grouped by observation count, histograms of observer counts and measurement levels,
 * per-keyframe poses, camera data and listing, and a ten-bin histogram and RMSE of reprojection
 * residuals. Scenes use an ideal 640 x 480 camera, and measurements are placed a known number of
 * pixels off its centre, so each residual equals the chosen offset. Every test opens a
 * DiagnosticStaticsScope around the shared static point list the inspector writes to. The
 * parameterised cases check calculateResidual directly, including the infinite residuals of points
 * that cannot be projected.
 */
#include "engine/map/MapInspector.h"

#include "engine/diagnostics/StatsPointCloudEvolutionEntry.h"
#include "engine/map/Map.h"
#include "tests/engine/support/MapScene.h"
#include "tests/engine/support/DiagnosticStatics.h"

#include <gtest/gtest.h>

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <cmath>
#include <limits>
#include <vector>

namespace keldra {
namespace {

using Entry = InternalStats::PointCloudEvolutionEntry;
using test::pointAt;

// A keyframe of an ideal 640 x 480 camera (centre (320, 240)) at `pose`.
KeyFrame keyFrameAt(const TooN::SE3<float>& pose = TooN::SE3<float>()) {
    KeyFrame keyFrame;
    CameraModel_<float> camera;
    camera.setupCameraFOV(640, 480, 60.0f);
    keyFrame.setCameraModel(camera);
    keyFrame.setCamFromWorld(pose);
    return keyFrame;
}

// The measurement of a point on the optical axis found `dx`, `dy` pixels off the centre.
Measurement offCentre(float dx, float dy, int level = 0) {
    Measurement m;
    m.level = level;
    // The measurement sits at the centre minus the offset, so a point on the optical axis leaves a
    // residual of |dx|, |dy|.
    m.rootPos = TooN::makeVector(320.0f - dx, 240.0f - dy);
    return m;
}

// The returned reference points into stats.pointCloudEvolution and is only valid until another
// entry is appended.
const Entry& inspect(Map& map, InternalStats& stats, const std::vector<int>& listed = {}) {
    const MapInspector inspector(map, stats, listed);
    return stats.pointCloudEvolution.back();
}

// No keyframes means no measurements, so the RMSE is NaN and every per-point, histogram and
// keyframe list stays empty.
TEST(MapInspector, WithoutKeyFramesOnlyThePointsAreCounted) {
    // The inspector adds the map's points to a process-wide list.
    const test::DiagnosticStaticsScope statics;
    Map map;
    map.addPoints({pointAt(0, 0, 1), pointAt(1, 0, 1), pointAt(0, 1, 1)});
    InternalStats stats;
    const Entry& entry = inspect(map, stats);
    ASSERT_EQ(stats.pointCloudEvolution.size(), 1u);
    EXPECT_EQ(entry.numberOfPoints, 3);
    EXPECT_TRUE(std::isnan(entry.rmse));
    EXPECT_TRUE(entry.histogramMeasurements.empty());
    EXPECT_TRUE(entry.histogramReprojError.empty());
    EXPECT_TRUE(entry.keyFrameStats.empty());
    EXPECT_TRUE(entry.pointColors.empty());
}

// Four keyframes; point i (1 to 4) is seen by the first i of them. Points have no colour and
// scales 2.5, 3.0, 4.0, 2.9; a fifth point has its own colour and is seen by two; a bad point
// and a point without observations are listed too.
struct ObservedPoints {
    ObservedPoints() {
        for (int i = 0; i < 4; ++i) {
            keyFrames.push_back(keyFrameAt());
            map.addKeyFrame(keyFrames.back());
        }
        const float scales[] = {2.5f, 3.0f, 4.0f, 2.9f};
        for (int i = 0; i < 4; ++i) {
            // Point i sits at depth 2 + i on the axis and has maxParallax i; every measurement is
            // placed exactly on the centre.
            points.push_back(pointAt(0, 0, 2.0f + static_cast<float>(i)));
            points.back()->scale = scales[i];
            points.back()->maxParallax = static_cast<float>(i);
            for (int k = 0; k <= i; ++k) {
                map.addMeasurements({{keyFrames[static_cast<std::size_t>(k)], points.back(), offCentre(0, 0)}});
            }
        }
        coloured->color = TooN::makeVector(0.0f, 0.0f, 0.5f, 0.0f);
        bad->bad = true;
        map.addMeasurements({{keyFrames[0], coloured, offCentre(0, 0)}, {keyFrames[1], coloured, offCentre(0, 0)},
                             {keyFrames[0], bad, offCentre(0, 0)}});
        points.insert(points.end(), {coloured, bad, unseen});
        map.addPoints(points);
    }

    Map map;
    std::vector<KeyFrame> keyFrames;
    std::vector<MapPoint> points;
    MapPoint coloured = pointAt(0, 0, 3);
    MapPoint bad = pointAt(0, 0, 4);
    MapPoint unseen = pointAt(0, 0, 5);
};

TEST(MapInspector, PointAttributesByObservationCount) {
    const test::DiagnosticStaticsScope statics;
    ObservedPoints scene;
    InternalStats stats;
    const std::size_t positionsBefore = Entry::_points3d.size();
    // Only the five points that are seen and not bad get attributes. Observer counts 1 to 4 get
    // fixed colours, while the fifth keeps its own colour. Scales 2.5 and 2.9 come out as 6, 3.0
    // and 4.0 keep their value, and the coloured point shows 5.
    const Entry& entry = inspect(scene.map, stats);

    EXPECT_EQ(entry.numberOfPoints, 7) << "bad and unseen points are counted";
    const std::vector<std::vector<float>> colours = {
        {0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {0, 0, 0.5f, 0}};
    EXPECT_EQ(entry.pointColors, colours);
    EXPECT_EQ(entry.pointScales, (std::vector<float>{6.0f, 3.0f, 4.0f, 6.0f, 5.0f}));
    EXPECT_EQ(entry.pointMeasurementCounts, (std::vector<std::uint16_t>{1, 2, 3, 4, 2}));
    EXPECT_EQ(entry.pointMaxParallax, (std::vector<float>{0, 1, 2, 3, 0}));
    EXPECT_EQ(entry.pointInitialized, std::vector<bool>(5, true));
    // Binned by observer count: none with 0, one with 1, two with 2 (point 2 and the coloured
    // one), and one each with 3 and 4.
    EXPECT_EQ(entry.histogramMeasurements, (std::vector<int>{0, 1, 2, 1, 1}));
    // The static list gains the five points' positions; the last of them is the coloured point at
    // depth 3.
    EXPECT_EQ(Entry::_points3d.size(), positionsBefore + 5) << "the shared list keeps growing";
    EXPECT_EQ(Entry::_points3d.back().z, 3.0f);
}

TEST(MapInspector, KeyFrameRecordsPosesAndListing) {
    const test::DiagnosticStaticsScope statics;
    Map map;
    // A translation of (1, 2, 3) and frameId 41, which the stats report as the keyframe's index.
    KeyFrame moved = keyFrameAt(TooN::SE3<float>(TooN::SO3<float>(), TooN::makeVector(1.0f, 2.0f, 3.0f)));
    moved->frameId = 41;
    KeyFrame idle = keyFrameAt();
    map.addKeyFrame(moved);
    map.addKeyFrame(idle);
    const MapPoint point = pointAt(0, 0, 2);
    map.addPoints({point});
    map.addMeasurements({{moved, point, offCentre(0, 0, 2)}});
    map.addMeasurements({{idle, point, offCentre(0, 0, 1)}});

    InternalStats stats;
    const Entry& entry = inspect(map, stats, {idle.getIndex()});
    ASSERT_EQ(entry.keyFrameStats.size(), 2u);
    const InternalStats::KeyFrameStat& first = entry.keyFrameStats[0];
    EXPECT_EQ(first.index, 41);
    // The pose is the translation followed by four rotation values, which are 1, 0, 0, 0 for the
    // identity.
    EXPECT_EQ(first.pose, (std::vector<double>{1, 2, 3, 1, 0, 0, 0}));
    EXPECT_EQ(first.fov, 60.0);
    EXPECT_EQ(first.projectionCenter.x, 320.0f);
    EXPECT_EQ(first.projectionCenter.y, 240.0f);
    EXPECT_EQ(first.nMeasurements, 1);
    // Four level bins; the single level-2 measurement counts in bin 2.
    EXPECT_EQ(first.histogramLevel, (std::vector<int>{0, 0, 1, 0}));
    EXPECT_FALSE(first.isListed);
    EXPECT_TRUE(entry.keyFrameStats[1].isListed);
}

TEST(MapInspector, ResidualsFillTenBinsWithTheLargestInTheLast) {
    const test::DiagnosticStaticsScope statics;
    Map map;
    const KeyFrame keyFrame = keyFrameAt();
    map.addKeyFrame(keyFrame);
    // |dx|, |dy| pairs: the residuals 0 to 10 and a second 5.
    const float offsets[][2] = {{0, 1}, {-2, 3}, {4, -5}, {6, 7}, {8, 9}, {10, 5}};
    double squares = 0.0;
    for (const auto& offset : offsets) {
        const MapPoint point = pointAt(0, 0, 2);
        map.addPoints({point});
        map.addMeasurements({{keyFrame, point, offCentre(offset[0], offset[1])}});
        squares += offset[0] * offset[0] + offset[1] * offset[1];
    }
    InternalStats stats;
    const Entry& entry = inspect(map, stats);
    EXPECT_EQ(entry.histogramReprojError, (std::vector<int>{1, 1, 1, 1, 1, 2, 1, 1, 1, 2}));
    // The RMSE is taken over all twelve components, not over the six points.
    EXPECT_DOUBLE_EQ(entry.rmse, std::sqrt(squares / 12.0));
    ASSERT_EQ(entry.keyFrameStats.size(), 1u);
    // 60 is the sum of the twelve absolute components (0 + 1 + ... + 10 + 5).
    EXPECT_DOUBLE_EQ(entry.keyFrameStats[0].reprojError, 60.0);
}

TEST(MapInspector, EqualResidualsGoToTheFirstBinAndNoObservationsGiveNaN) {
    const test::DiagnosticStaticsScope statics;
    Map alike;
    const KeyFrame keyFrame = keyFrameAt();
    alike.addKeyFrame(keyFrame);
    const MapPoint point = pointAt(0, 0, 2);
    alike.addPoints({point});
    alike.addMeasurements({{keyFrame, point, offCentre(3, 3)}});
    InternalStats stats;
    // Both components are 3, so the range is zero and both values fall in the first bin.
    EXPECT_EQ(inspect(alike, stats).histogramReprojError, (std::vector<int>{2, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    Map unseen;
    unseen.addKeyFrame(keyFrameAt());
    // A keyframe without links is not in the index, so there is nothing to measure: the RMSE is
    // NaN and all ten bins stay empty.
    const Entry& entry = inspect(unseen, stats);
    EXPECT_TRUE(std::isnan(entry.rmse));
    EXPECT_EQ(entry.histogramReprojError, std::vector<int>(10, 0));
    EXPECT_TRUE(entry.keyFrameStats.empty()) << "a keyframe without links is not in the index";
}

TEST(MapInspector, StoredDataOutsideTheInvariantsStaysInBounds) {
    const test::DiagnosticStaticsScope statics;
    Map map;
    const KeyFrame listed = keyFrameAt();
    map.addKeyFrame(listed);
    const MapPoint point = pointAt(0, 0, 2);
    map.addPoints({point});
    // Level 7, and two more observers that the keyframe list does not hold.
    map.addMeasurements({{listed, point, offCentre(1, 1, 7)},
                         {keyFrameAt(), point, offCentre(0, 0)},
                         {keyFrameAt(), point, offCentre(0, 0)}});
    // This point lies behind the camera, with a negative level, so its residual is infinite and
    // its level cannot be binned.
    const MapPoint behind = pointAt(0, 0, -2);
    map.addPoints({behind});
    map.addMeasurements({{listed, behind, offCentre(0, 0, -1)}});

    InternalStats stats;
    const Entry& entry = inspect(map, stats);
    // The observer histogram here has two bins: the point with three observers and the point with
    // one both land in the last bin.
    EXPECT_EQ(entry.histogramMeasurements, (std::vector<int>{0, 2})) << "three observers count in the last bin";
    ASSERT_EQ(entry.keyFrameStats.size(), 1u);
    // Levels 7 and -1 fall outside the four bins, so nothing is counted.
    EXPECT_EQ(entry.keyFrameStats[0].histogramLevel, (std::vector<int>{0, 0, 0, 0}));
    int counted = 0;
    for (const int bin : entry.histogramReprojError) {
        counted += bin;
    }
    // The infinite residual of the point behind the camera is counted too.
    EXPECT_EQ(counted, 4) << "every residual lands in some bin";
}

struct ResidualCase {
    const char* name;
    TooN::Vector<3, float> world;
    Measurement measurement;
    float expectedX;
    float expectedY;
};

class MapInspectorResidual : public ::testing::TestWithParam<ResidualCase> {};

TEST_P(MapInspectorResidual, AbsolutePixelDifference) {
    const ResidualCase& c = GetParam();
    MapPoint point;
    point.setWorldPos(c.world);
    // Residuals come back as absolute pixel differences per axis, and as infinity for a point on
    // the camera plane, behind it, or at its centre.
    const TooN::Vector<2, float> residual = MapInspector::calculateResidual(point, keyFrameAt(), c.measurement);
    EXPECT_EQ(residual[0], c.expectedX);
    EXPECT_EQ(residual[1], c.expectedY);
}

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Each case is named after its name field in the test output.
INSTANTIATE_TEST_SUITE_P(
    Cases, MapInspectorResidual,
    ::testing::Values(ResidualCase{"OnItsMeasurement", TooN::makeVector(0.0f, 0.0f, 2.0f), offCentre(0, 0), 0, 0},
                      ResidualCase{"Off", TooN::makeVector(0.0f, 0.0f, 2.0f), offCentre(-3, 4), 3, 4},
                      ResidualCase{"OnTheCameraPlane", TooN::makeVector(1.0f, 0.0f, 0.0f), offCentre(0, 0), kInfinity,
                                   kInfinity},
                      ResidualCase{"Behind", TooN::makeVector(0.0f, 0.0f, -2.0f), offCentre(0, 0), kInfinity, kInfinity},
                      ResidualCase{"AtTheCamera", TooN::makeVector(0.0f, 0.0f, 0.0f), offCentre(0, 0), kInfinity,
                                   kInfinity}),
    [](const ::testing::TestParamInfo<ResidualCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace keldra
