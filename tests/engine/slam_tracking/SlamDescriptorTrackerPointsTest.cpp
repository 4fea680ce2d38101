// How the tracker finds its points in a frame: KLT for the last frame's inliers, descriptor
// matching for the rest, the settings of both, and the coverage grid of growing maps.
#include "engine/map/Map.h"
#include "engine/slam_tracking/SlamDescriptorTracker.h"
#include "tests/engine/matching/support/TrackingScene.h"
#include "tests/engine/slam_tracking/support/KltFrames.h"
#include "tests/engine/slam_tracking/support/SlamPointScene.h"
#include "tests/engine/slam_tracking/support/SlamTrackerScene.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace keldra {
namespace {

using PointList = SlamDescriptorTracker::PointList;

// With justInitialized set, every point that is not already found goes to descriptor matching,
// even though the last frame's images would let KLT track the inliers. The attempted counters
// still count all six points by level: levels {0, 0, 1, 2, 3, 3} give {2, 1, 1, 2}.
TEST(SlamDescriptorTrackerPoints, TheFirstFrameMatchesEveryPointThatIsNotFoundAndCountsAll) {
    Map map;
    auto tracker = test::trackerOver(map, TrackMode::Instant, false);
    tracker->justInitialized = true;
    // The last frame's images would let KLT find the inliers: the first frame must not use them.
    const test::SmoothTexture texture(4, 5.0f);
    tracker->lastFrame = test::kltKeyFrame(texture.image(640, 480));
    KeyFrame current = test::kltKeyFrame(texture.image(640, 480, 2.0f, 1.0f));
    PointList points;
    // Each entry is the pyramid level of one point and picks the counter slot it is added to.
    const std::array<int, 6> levels = {0, 0, 1, 2, 3, 3};
    for (std::size_t i = 0; i < levels.size(); ++i) {
        points.push_back(test::kltPoint(100.0f + 60.0f * static_cast<float>(i), 200.0f, 0, 4.0f, levels[i]));
        points.back()->isInlier = true;
        // Even indices start as found, so points 0, 2 and 4 show that an already found point is
        // left untouched.
        points.back()->found = i % 2 == 0;
    }
    // The identity pose keeps the predicted positions where the points were built.
    tracker->trackPoints(current, TooN::SE3<float>(), points);
    EXPECT_EQ(tracker->frameCounters.attempted, (std::array<int, 4>{2, 1, 1, 2}));
    EXPECT_EQ(tracker->frameCounters.kltFound, (std::array<int, 4>{}));
    for (std::size_t i = 0; i < points.size(); ++i) {
        // Points marked found stay as they were; the others met the matcher, which found nothing.
        EXPECT_EQ(points[i]->isKLTTracked, i % 2 == 0) << i;
        EXPECT_EQ(points[i]->found, i % 2 == 0) << i;
    }
}

// The current image is the last one moved by (3, -2), so a KLT result is the old position plus
// that shift: point 0 at (120, 240) is expected at (123, 238). Only inliers of the last frame on
// levels 0 to 3 are tried this way.
TEST(SlamDescriptorTrackerPoints, TheLastFramesInliersAreFollowedByKltOnLevelsZeroToThreeOnly) {
    Map map;
    auto tracker = test::trackerOver(map, TrackMode::Instant, false);
    const test::SmoothTexture texture(4, 5.0f);
    tracker->lastFrame = test::kltKeyFrame(texture.image(640, 480));
    KeyFrame current = test::kltKeyFrame(texture.image(640, 480, 3.0f, -2.0f));
    PointList points;
    for (int i = 0; i < 8; ++i) {
        points.push_back(test::kltPoint(120.0f + 50.0f * static_cast<float>(i), 240.0f));
        // Point 7 is neither an inlier nor found, so it has to wait for the matcher.
        points.back()->isInlier = i != 7;
        points.back()->found = i != 7;
    }
    // Found and an inlier, but on level 5: left to the matcher.
    points.push_back(test::kltPoint(300.0f, 300.0f, 0, 4.0f, 5));
    points.back()->isInlier = true;
    tracker->trackPoints(current, TooN::SE3<float>(), points);
    // Points 0 to 6 are followed by KLT and point 7 is not, but all eight level-0 points count as
    // attempted; the level-5 point falls in none of these slots.
    EXPECT_EQ(tracker->frameCounters.kltFound[0], 7);
    EXPECT_EQ(tracker->frameCounters.attempted[0], 8);
    for (int i = 0; i < 7; ++i) {
        const SDTrackingPoint& point = *points[static_cast<std::size_t>(i)];
        EXPECT_TRUE(point.isKLTTracked) << i;
        // The expected x is 120 + 50·i + 3, the point's start plus the image shift.
        EXPECT_NEAR(point.pixFound[0], 123.0f + 50.0f * static_cast<float>(i), 0.1f) << i;
        EXPECT_NEAR(point.pixFound[1], 238.0f, 0.1f) << i;
    }
    // The point that was no inlier and the one on level 5 went to descriptor matching.
    for (const std::size_t i : {std::size_t{7}, std::size_t{8}}) {
        EXPECT_FALSE(points[i]->isKLTTracked) << i;
        EXPECT_FALSE(points[i]->found) << i;
    }
}

// Several window and solver settings stay fixed in every case. The radius is 20 times the
// resolution factor (1 → 20, 2 → 40, 1.5 → 30), or -1 on a growing map. Level prediction is on
// only when the map is fixed and low power is off.
TEST(SlamDescriptorTrackerPoints, KltSettingsFollowTheMapAndTheResolution) {
    struct Case {
        bool extendMap;
        bool lowPower;
        float factor;
        bool predictLevel;
        int radius;
    };
    for (const Case c : {Case{false, false, 1.0f, true, 20}, Case{false, false, 2.0f, true, 40},
                         Case{false, true, 1.5f, false, 30}, Case{true, false, 2.0f, false, -1}}) {
        SCOPED_TRACE(testing::Message() << "extend " << c.extendMap << " low power " << c.lowPower << " f "
                                        << c.factor);
        Map map;
        auto tracker = test::trackerOver(map, TrackMode::Instant, c.extendMap, c.lowPower);
        const LKConfiguration klt = tracker->kltConfiguration(c.factor);
        EXPECT_EQ(klt.windowSize, 12);
        EXPECT_EQ(klt.maxIterations, 17);
        // These float constants are compared exactly, so changing any of them has to match bit for
        // bit.
        EXPECT_EQ(klt.epsilon, 0.0463576f);
        EXPECT_EQ(klt.minEigExp, -8.29387f);
        EXPECT_EQ(klt.minDetExp, -7.71895f);
        EXPECT_EQ(klt.stepSize, 1.32305f);
        EXPECT_EQ(klt.predictLevel, c.predictLevel);
        EXPECT_EQ(klt.radius, c.radius);
        EXPECT_EQ(klt.minBorder, 1);
        EXPECT_EQ(klt.borderMargin, 3);
        EXPECT_FALSE(klt.calcTargetOffset);
    }
    // HD tracking estimates the global shift first.
    Map map;
    // Built by hand instead of through trackerOver; with these arguments the KLT configuration
    // asks for the target offset even at factor 1.
    const SlamDescriptorTracker hd(TrackerType::RecognizedMap, 1, map, true, false, false, TrackMode::ObjectMap, 2, true);
    EXPECT_TRUE(hd.kltConfiguration(1.0f).calcTargetOffset);
}

TEST(SlamDescriptorTrackerPoints, KltResultsAreVerifiedAsTheMapAndTheConfigurationAsk) {
    struct Case {
        TrackMode mode;
        bool extendMap;
        bool lowPower;
        bool verifyFixed;
        bool verifyExtend;
        bool verifies;
        double correlation;
    };
    // Under Instant, a fixed map follows FIXED_MAP_VERIFY_KLT_POINTS and a growing map follows
    // EXTEND_MAP_VERIFY_KLT_POINTS. A growing ObjectMap verifies with both flags off, and low
    // power turns verification off even with both flags on. The minimum correlation is 0.85 for
    // Instant and 0.8 for ObjectMap.
    const std::vector<Case> cases = {
        {TrackMode::Instant, false, false, true, false, true, 0.85},
        {TrackMode::Instant, false, false, false, true, false, 0.85},
        {TrackMode::Instant, true, false, true, false, false, 0.85},
        {TrackMode::Instant, true, false, false, true, true, 0.85},
        {TrackMode::ObjectMap, true, false, false, false, true, 0.8},
        {TrackMode::ObjectMap, false, false, true, false, true, 0.8},
        {TrackMode::ObjectMap, false, true, true, true, false, 0.8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(c.mode) << " extend " << c.extendMap
                                        << " low power " << c.lowPower << " fixed " << c.verifyFixed << " extend "
                                        << c.verifyExtend);
        Map map;
        auto tracker = test::trackerOver(map, c.mode, c.extendMap, c.lowPower);
        tracker->config.FIXED_MAP_VERIFY_KLT_POINTS = c.verifyFixed;
        tracker->config.EXTEND_MAP_VERIFY_KLT_POINTS = c.verifyExtend;
        EXPECT_EQ(tracker->verifiesKLTPoints(), c.verifies);
        const LKVerificationConfiguration verification = tracker->verificationConfiguration();
        EXPECT_EQ(verification.minCorrelation, c.correlation);
        EXPECT_EQ(verification.patchSize, 8);
        EXPECT_EQ(verification.searchMargin, 1);
    }
}

// The parameters are asked for at resolution factor 2.
TEST(SlamDescriptorTrackerPoints, TheMatchingParametersOfEachCase) {
    struct Case {
        TrackMode mode;
        bool extendMap;
        bool justInitialized;
        int snapBack;
        int threshold;
        float ratio;
        int radius;
        bool fixedRange;
    };
    // At resolution factor 2.
    const std::vector<Case> cases = {
        {TrackMode::ObjectMap, false, false, 0, 80, 0.82f, 16, true},
        {TrackMode::ObjectMap, true, true, 0, 80, 0.82f, 16, true},
        {TrackMode::ObjectMap, true, false, 0, 60, 0.82f, 20, true},
        {TrackMode::ObjectMap, false, false, 2, 75, 0.8f, 30, true},
        {TrackMode::ObjectMap, true, false, 1, 75, 0.8f, 30, true},
        {TrackMode::Instant, true, false, 0, 60, 0.82f, 16, false},
        {TrackMode::Generic, false, false, 3, 60, 0.82f, 16, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(c.mode) << " extend " << c.extendMap
                                        << " first " << c.justInitialized << " snap-back " << c.snapBack);
        Map map;
        auto tracker = test::trackerOver(map, c.mode, c.extendMap);
        tracker->justInitialized = c.justInitialized;
        tracker->snapBackCount = c.snapBack;
        const SlamDescriptorTracker::MatchingParameters parameters = tracker->matchingParameters(2.0f);
        EXPECT_EQ(parameters.threshold, c.threshold);
        EXPECT_EQ(parameters.ratio, c.ratio);
        EXPECT_EQ(parameters.radius, c.radius);
        EXPECT_EQ(parameters.fixedRange, c.fixedRange);
    }
}

TEST(SlamDescriptorTrackerPoints, AFixedMapMatchesOnlyWhereTheSelectionMarkedTheMask) {
    // One feature at (300, 200) and a point predicted beside it with the feature's descriptor.
    const test::Descriptor descriptor = test::withBits(32, 120, 3);
    // A growing map matches whatever the mask holds; a fixed one needs the selection's mark.
    for (const bool extendMap : {false, true}) {
        SCOPED_TRACE(extendMap);
        Map map;
        auto tracker = test::trackerOver(map, TrackMode::Instant, extendMap);
        // A feature the matcher took is excluded from later matches into the same keyframe.
        const auto frame = [&descriptor] {
            KeyFrame keyFrame = test::keyFrameWith(640, 480, {test::FeaturePlacement{300.0f, 200.0f, 0, 0.0, descriptor}});
            keyFrame.setCameraModel(test::pinholeCamera());
            return keyFrame;
        };
        // The prediction sits about two pixels from the feature, well inside the matching radius.
        auto point = test::trackingPointAt(302.0f, 201.0f);
        point->addMeasDescriptor(test::measurement(descriptor));
        // The selection marked nothing around the point.
        Image<unsigned char>& mask = tracker->pointSelector.trackingMask;
        // A full-size greyscale mask, one byte per pixel. Value 1 stands for unmarked and 32 for
        // marked.
        mask = Image<unsigned char>(640, 480, nullptr, FrameColorSpace::Grey);
        std::memset(mask.data, 1, 640 * 480);
        PointList points{point};
        KeyFrame unmarked = frame();
        tracker->trackPointsByDescriptor(points, unmarked);
        EXPECT_EQ(point->found, extendMap);
        // Marked, the fixed map finds it too.
        std::memset(mask.data, 32, 640 * 480);
        KeyFrame marked = frame();
        tracker->trackPointsByDescriptor(points, marked);
        EXPECT_TRUE(point->found);
        // The found position is the feature's own pixel, not the prediction at (302, 201).
        EXPECT_EQ(point->pixFound, TooN::makeVector(300.0f, 200.0f));
    }
}

// Each found point with a valid position adds 2 to its cell and 1 to each neighbour that exists.
TEST(SlamDescriptorTrackerPoints, FoundPointsCoverTheirCellTwiceAndTheNeighboursOnce) {
    Map map;
    auto tracker = test::trackerOver(map, TrackMode::Instant, true);
    // Without a grid nothing is marked.
    PointList points;
    points.push_back(test::kltPoint(100.0f, 100.0f));
    tracker->fillCoverageMap(points);
    // Before init there is no grid, so filling it is skipped and no data is allocated.
    EXPECT_EQ(tracker->coverageMap.data, nullptr);

    // init sizes the grid from the camera: 12 by 9 cells for 640 by 480, about 53 px a side, so
    // (290, 230) falls in cell (5, 4).
    tracker->init(test::pinholeCamera());
    ASSERT_EQ(tracker->coverageMap.width, 12);
    ASSERT_EQ(tracker->coverageMap.height, 9);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    points.clear();
    // Cell (5, 4), a corner cell and a point beyond the image (clamped into the last cell).
    for (const auto& [x, y] : std::vector<std::pair<float, float>>{{290.0f, 230.0f}, {1.0f, 1.0f}, {700.0f, 600.0f}}) {
        points.push_back(test::kltPoint(x, y));
    }
    // Not found, or at no position: left out.
    points.push_back(test::kltPoint(400.0f, 100.0f));
    // Its cell (7, 1) stays 0 below, which shows a point that is not found adds nothing.
    points.back()->found = false;
    points.push_back(test::kltPoint(nan, 100.0f));
    tracker->fillCoverageMap(points);
    const auto cell = [&tracker](int x, int y) { return *tracker->coverageMap.ptr(x, y); };
    EXPECT_EQ(cell(5, 4), 2);
    EXPECT_EQ(cell(4, 3), 1);
    EXPECT_EQ(cell(6, 5), 1);
    EXPECT_EQ(cell(7, 4), 0);
    EXPECT_EQ(cell(0, 0), 2);
    EXPECT_EQ(cell(1, 1), 1);
    // (700, 600) lies beyond the image and is clamped into the last cell, (11, 8).
    EXPECT_EQ(cell(11, 8), 2);
    EXPECT_EQ(cell(10, 7), 1);
    EXPECT_EQ(cell(7, 1), 0);
    int total = 0;
    for (int y = 0; y < 9; ++y) {
        for (int x = 0; x < 12; ++x) {
            total += cell(x, y);
        }
    }
    // An interior point adds 2 + 8·1 = 10, and each corner point adds 2 + 3·1 = 5.
    EXPECT_EQ(total, 10 + 5 + 5);
    // The next frame starts from an empty grid.
    KeyFrame empty;
    PointList none;
    tracker->justInitialized = true;
    // Even an empty frame with no points clears the grid at the start of trackPoints.
    tracker->trackPoints(empty, TooN::SE3<float>(), none);
    EXPECT_EQ(cell(5, 4), 0);
}

}  // namespace
}  // namespace keldra
