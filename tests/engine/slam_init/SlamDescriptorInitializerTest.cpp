// The descriptor-trail initializer: motion prediction, following trails, the statistics, the
// triangulation of the two-view start and its decisions.

#include "engine/diagnostics/InternalStats.h"
#include "engine/diagnostics/StatsFrameDataEntry.h"
#include "engine/diagnostics/StatsTargetStats3d.h"
#include "engine/foundation/OXRandGen.h"
#include "engine/slam_init/SlamDescriptorInitializer.h"
#include "tests/engine/slam_init/support/TrailScene.h"
#include "tests/engine/support/StatsRecordsCleared.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace keldra {
namespace {

using test::Descriptor;
using test::TrailPoint;
using test::trailFrame;

// Only position and pyramid level are set, since the motion cases need nothing else.
InterestPoint pointAt(float x, float y, int level) {
    InterestPoint point;
    point.coordsPixel = TooN::makeVector(x, y);
    point.level = level;
    return point;
}

// ---------------------------------------------------------------------------------------------
// Motion prediction

TEST(SlamDescriptorMotion, MedianOfNearestSameLevelDisplacements) {
    // dx and dy are the expected predicted motion, current minus previous.
    struct Case {
        const char* what;
        std::vector<InterestPoint> previous;
        std::vector<InterestPoint> current;
        float dx;
        float dy;
    };
    // Each previous point pairs with its nearest current point of the same level. In the
    // four-point case the x shifts are 1, 2, 3 and 10 and the y shifts 0, -1, 5 and 2; once
    // sorted, their upper middle values are 3 and 2. A shift of 600 is dropped while 554 is kept,
    // and no pair at all gives zero. Of two current points 5 px away on either side, the earlier
    // one (-5) wins.
    const Case cases[] = {
        {"nothing previous", {}, {pointAt(10, 10, 0)}, 0, 0},
        {"no point of the same level", {pointAt(10, 10, 0)}, {pointAt(11, 10, 1)}, 0, 0},
        {"only beyond the bound", {pointAt(0, 0, 0)}, {pointAt(600, 0, 0)}, 0, 0},
        {"just within the bound", {pointAt(0, 0, 0)}, {pointAt(554, 0, 0)}, 554, 0},
        {"the upper middle of four",
         {pointAt(100, 100, 0), pointAt(200, 100, 0), pointAt(300, 100, 0), pointAt(400, 100, 0)},
         {pointAt(101, 100, 0), pointAt(202, 99, 0), pointAt(303, 105, 0), pointAt(410, 102, 0)},
         3,
         2},
        {"other levels ignored",
         {pointAt(100, 100, 2)},
         {pointAt(100, 100, 0), pointAt(100, 101, 1), pointAt(107, 100, 2)},
         7,
         0},
        {"the first of equal distances", {pointAt(100, 100, 0)}, {pointAt(95, 100, 0), pointAt(105, 100, 0)}, -5, 0},
    };
    SlamDescriptorInitializer initializer(1, "", true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TooN::Vector<2, float> motion = initializer.predictLevel0Motion(c.previous, c.current);
        EXPECT_EQ(motion[0], c.dx);
        EXPECT_EQ(motion[1], c.dy);
    }
}

// ---------------------------------------------------------------------------------------------
// Following trails

TEST(SlamDescriptorTrails, AFirstFrameNeeds201PointsAndTheirDescriptorRows) {
    std::mt19937 random(3);
    SlamDescriptorInitializer initializer(1, "", true);
    initializer.initialize();

    // Two hundred points are one short of the 201 a first frame needs, so process returns 0 and
    // starts no trail.
    KeyFrame few = trailFrame(test::gridPoints(200, random));
    EXPECT_EQ(initializer.process(few), 0);
    EXPECT_TRUE(initializer.result.trails.empty());

    // Fewer descriptor rows than points: no trail would have a descriptor of its own.
    KeyFrame rowless = trailFrame(test::gridPoints(201, random));
    // A descriptor layer 32 wide with 200 rows, one row short of the 201 points.
    rowless->descriptors = Layer<unsigned char>(32, 200, nullptr, FrameColorSpace::Grey);
    EXPECT_EQ(initializer.process(rowless), 0);
    EXPECT_TRUE(initializer.result.trails.empty());

    // Point 7 gets fractional coordinates and level 2, to show how a trail stores them.
    std::vector<TrailPoint> points = test::gridPoints(201, random);
    points[7].x = 10.7f;
    points[7].y = 20.9f;
    points[7].level = 2;
    KeyFrame frame = trailFrame(points);
    frame.setCamFromWorld(TooN::SE3<float>(TooN::makeVector(0.0f, 0.0f, 2.0f, 0.0f, 0.0f, 0.0f)));
    EXPECT_EQ(initializer.process(frame), 1);
    ASSERT_EQ(initializer.result.trails.size(), 201u);
    const SlamTrail& trail = initializer.result.trails[7];
    // firstPosition truncates 10.7 and 20.9 to 10 and 20. firstNormalized is computed from the
    // truncated values: (10 - 320) / 500 = -0.62 and (20 - 240) / 500 = -0.44.
    EXPECT_EQ(trail.firstPosition.x, 10);
    EXPECT_EQ(trail.firstPosition.y, 20);
    EXPECT_FLOAT_EQ(trail.firstNormalized.x, (10.0f - 320.0f) / 500.0f);
    EXPECT_FLOAT_EQ(trail.firstNormalized.y, (20.0f - 240.0f) / 500.0f);
    EXPECT_EQ(trail.firstLevel, 2);
    EXPECT_EQ(trail.firstIndex, 7);
    EXPECT_EQ(trail.descriptor, points[7].descriptor);
    EXPECT_FALSE(trail.tracked);
    EXPECT_EQ(trail.currentIndex, -1);
    // trailOfFeature maps a feature index of the latest frame to its trail; on this first frame,
    // feature 7 maps to trail 7.
    EXPECT_EQ(initializer.trailOfFeature[7], 7);
    // On the first frame, both keyframe handles point at the same frame object.
    EXPECT_EQ(&*initializer.result.firstKeyFrame, &*frame);
    EXPECT_EQ(&*initializer.result.secondKeyFrame, &*frame);
    // The target state shows the latest frame's pose.
    EXPECT_TRUE(initializer.getTargetState().isTracked);
    // The z translation of 2 set above shows up in element 14 of the pose matrix.
    EXPECT_FLOAT_EQ(initializer.getTargetState().externalPoseMatrix[14], 2.0f);
    EXPECT_EQ(initializer.getTargetState().targetProperties.name, "instant");
}

TEST(SlamDescriptorTrails, DescriptorDistancesDecideWhichPassFindsATrail) {
    // Frame 1 moves every descriptor 30 bits from the first frame's. In frame 2 a case's point
    // lies at the given distances from frame 1 and from the first frame: frame-to-frame matches
    // need less than 40, re-detection against the first frame less than 45.
    struct Case {
        const char* what;
        int firstBit;  // frame 2 = first-frame descriptor with bits [firstBit, firstBit + count) flipped
        int count;
        bool tracked;
        int distance;
    };
    // Case 1 flips bits 0 to 68: bits 30 to 68 differ from frame 1 (39) and all 69 from the first
    // frame. Case 2 differs by 40 and 70 and fails both passes. Case 3 flips bits 30 to 73, giving
    // 44 from the first frame and 74 from frame 1, so only re-detection finds it. Case 4 reaches
    // 45 and fails.
    const Case cases[] = {
        {"39 from frame 1", 0, 69, true, 39},      // bits 0-29 as frame 1, 39 more: 69 from the first
        {"40 from frame 1", 0, 70, false, -1},
        {"44 from the first frame only", 30, 44, true, 44},  // 74 from frame 1
        {"45 from the first frame only", 30, 45, false, -1},
    };
    std::mt19937 random(5);
    std::vector<TrailPoint> first = test::gridPoints(210, random);
    std::vector<TrailPoint> second = first;
    for (TrailPoint& p : second) {
        p.descriptor = test::withBitsFlipped(p.descriptor, 0, 30);
    }
    std::vector<TrailPoint> third = second;
    // Only the first four points change; every other point in frame 2 equals frame 1.
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        third[k].descriptor = test::withBitsFlipped(first[k].descriptor, cases[k].firstBit, cases[k].count);
    }
    SlamDescriptorInitializer initializer(1, "", true);
    KeyFrame f0 = trailFrame(first);
    KeyFrame f1 = trailFrame(second);
    KeyFrame f2 = trailFrame(third);
    initializer.process(f0);
    initializer.trackSuccessorFrame(f1);
    // After frame 1 all 210 trails are followed, each of their points 30 bits from the first
    // frame's.
    EXPECT_EQ(initializer.result.progress, 210);
    initializer.trackSuccessorFrame(f2);
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(cases[k].what);
        const SlamTrail& trail = initializer.result.trails[k];
        EXPECT_EQ(trail.tracked, cases[k].tracked);
        if (cases[k].tracked) {
            EXPECT_EQ(trail.matchDistance, cases[k].distance);
            EXPECT_EQ(trail.currentIndex, static_cast<int>(k));
            // A followed trail takes the descriptor of the point that found it.
            EXPECT_EQ(trail.descriptor, third[k].descriptor);
        }
        EXPECT_EQ(initializer.trailOfFeature[k], cases[k].tracked ? static_cast<int>(k) : -1);
    }
    // 210 trails minus the two failed cases.
    EXPECT_EQ(initializer.result.progress, 208);
    EXPECT_EQ(&*initializer.result.secondKeyFrame, &*f2);
}

TEST(SlamDescriptorTrails, AmbiguousPointsGetNoTrailAndATrailFoundTwiceCountsTwice) {
    std::mt19937 random(6);
    std::vector<TrailPoint> first = test::gridPoints(210, random);
    // Trails 0 and 1 lie 30 pixels apart with descriptors 20 bits apart.
    first[1].descriptor = test::withBitsFlipped(first[0].descriptor, 0, 20);
    // next drops points 0 and 1, so next[i] shows trail i + 2, and next[3] is trail 5's point.
    std::vector<TrailPoint> next;
    for (std::size_t i = 2; i < first.size(); ++i) {
        next.push_back(first[i]);
    }
    next[3].x += 3.0f;  // trail 5, 3 pixels to the right
    next[3].descriptor = test::withBitsFlipped(first[5].descriptor, 0, 10);
    // Ten bits from both trails 0 and 1: both choose it.
    const TrailPoint shared{35.0f, 20.0f, 0, test::withBitsFlipped(first[0].descriptor, 0, 10)};
    next.push_back(shared);
    // Far from trail 5's point but close to its descriptor: found again against the first frame.
    const TrailPoint far{630.0f, 470.0f, 0, test::withBitsFlipped(first[5].descriptor, 10, 10)};
    next.push_back(far);

    SlamDescriptorInitializer initializer(1, "", true);
    KeyFrame f0 = trailFrame(first);
    KeyFrame f1 = trailFrame(next);
    initializer.process(f0);
    initializer.trackSuccessorFrame(f1);

    // next ends with shared and then far, at 208 and 209.
    const int sharedIndex = static_cast<int>(next.size()) - 2;
    const int farIndex = static_cast<int>(next.size()) - 1;
    // Two trails choose the shared point, so it is assigned to neither.
    EXPECT_EQ(initializer.trailOfFeature[static_cast<std::size_t>(sharedIndex)], -1);
    // Trails 0 and 1 have no point of their own in next, and their only candidate is the ambiguous
    // one.
    EXPECT_FALSE(initializer.result.trails[0].tracked);
    EXPECT_FALSE(initializer.result.trails[1].tracked);
    // Trail 5 was updated by both of its points; the later one stays.
    const SlamTrail& twice = initializer.result.trails[5];
    // Trail 5 was found frame to frame at next[3] and again by re-detection at far. Its fields
    // hold the far point: index 209, x 630, distance 10.
    EXPECT_TRUE(twice.tracked);
    EXPECT_EQ(twice.currentIndex, farIndex);
    EXPECT_EQ(twice.currentPosition.x, 630);
    EXPECT_EQ(twice.matchDistance, 10);
    EXPECT_EQ(initializer.trailOfFeature[3], 5);
    EXPECT_EQ(initializer.trailOfFeature[static_cast<std::size_t>(farIndex)], 5);
    // 207 trails once, trail 5 twice.
    EXPECT_EQ(initializer.result.progress, 209);
}

TEST(SlamDescriptorTrails, PointsOutOfLevelOrderAreNotFollowedFrameToFrame) {
    // Each frame moves every descriptor 30 more bits: frame 2 is 60 bits from the first frame,
    // beyond re-detection, so only frame-to-frame matches follow a trail into it.
    struct Case {
        const char* what;
        std::vector<int> levels;  // of the points, in order, repeating
        int expectedProgress;
    };
    const Case cases[] = {
        {"levels in order", {0}, 201},
        // The level-0 point after the level-1 one and everything after it take no part.
        {"a level-0 point after a level-1 one", {0, 0, 1, 0}, 3},
        {"no point of levels 0 to 3", {4}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::mt19937 random(7);
        std::vector<TrailPoint> first = test::gridPoints(201, random);
        for (std::size_t i = 0; i < first.size(); ++i) {
            // Past the end of the list the last level repeats. {0, 0, 1, 0} gives levels 0, 0, 1,
            // 0, 0, …, and {4} puts every point at level 4.
            first[i].level = c.levels[std::min(i, c.levels.size() - 1)];
        }
        std::vector<TrailPoint> second = first;
        std::vector<TrailPoint> third = first;
        for (std::size_t i = 0; i < first.size(); ++i) {
            second[i].descriptor = test::withBitsFlipped(first[i].descriptor, 0, 30);
            // Frame 2 differs from frame 1 only in bits 30 to 59, 30 bits, which is close enough
            // for a frame-to-frame match.
            third[i].descriptor = test::withBitsFlipped(first[i].descriptor, 0, 60);
        }
        SlamDescriptorInitializer initializer(1, "", true);
        KeyFrame f0 = trailFrame(first);
        KeyFrame f1 = trailFrame(second);
        KeyFrame f2 = trailFrame(third);
        initializer.process(f0);
        initializer.trackSuccessorFrame(f1);
        initializer.trackSuccessorFrame(f2);
        // For the mixed levels the expected 3 is the first three points, at levels 0, 0 and 1.
        EXPECT_EQ(initializer.result.progress, c.expectedProgress);
    }
}

TEST(SlamDescriptorTrails, NinetyNineTrailsRestartAndAHundredFollow) {
    struct Case {
        int kept;
        int state;
    };
    // Points from kept onwards get random descriptors, so only the first kept trails match in f1;
    // with 100 kept, progress is 100.
    for (const Case& c : {Case{99, 0}, Case{100, 1}}) {
        SCOPED_TRACE(c.kept);
        // Reseeded for each case so both cases run on the same draws.
        OXRandGen::seed(11);
        std::mt19937 random(8);
        std::vector<TrailPoint> first = test::gridPoints(201, random);
        std::vector<TrailPoint> next = first;
        for (std::size_t i = static_cast<std::size_t>(c.kept); i < next.size(); ++i) {
            next[i].descriptor = test::randomDescriptor(random);
        }
        SlamDescriptorInitializer initializer(1, "", true);
        initializer.initialize();
        KeyFrame f0 = trailFrame(first);
        KeyFrame f1 = trailFrame(next);
        KeyFrame f2 = trailFrame(next);
        ASSERT_EQ(initializer.process(f0), 1);
        // The frames show no motion: the attempt fails.
        EXPECT_EQ(initializer.process(f1), c.state);
        // Below 100 followed trails the attempt resets: trails are cleared, progress drops to 0,
        // and f2 starts over as the first frame. At 100 the trails are kept, with f0 and f1 as the
        // pair.
        if (c.state == 0) {
            EXPECT_TRUE(initializer.result.trails.empty());
            EXPECT_EQ(initializer.result.progress, 0);
            // The next frame is a new first frame.
            EXPECT_EQ(initializer.process(f2), 1);
            EXPECT_EQ(&*initializer.result.firstKeyFrame, &*f2);
        } else {
            EXPECT_EQ(initializer.result.progress, 100);
            EXPECT_EQ(&*initializer.result.firstKeyFrame, &*f0);
            EXPECT_EQ(&*initializer.result.secondKeyFrame, &*f1);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Statistics

TEST(SlamDescriptorStatistics, CountsAliveAndTriangulatedTrailsAndReportsTheEndsOnce) {
    const test::StatsRecordsCleared cleared;
    SlamDescriptorInitializer initializer(1, "", true);
    // Five stale start points, to show whether an update clears them.
    InternalStats::TargetStats_3d::_initStartPoints.assign(5, {});

    InternalStats none;
    // Without a frame data entry, the update writes nothing and leaves the five start points in
    // place.
    initializer.updateInternalStats(none);
    EXPECT_TRUE(none.frameData.empty());
    EXPECT_EQ(InternalStats::TargetStats_3d::_initStartPoints.size(), 5u);

    InternalStats stats;
    stats.frameData.emplace_back();
    initializer.updateInternalStats(stats);
    ASSERT_EQ(stats.frameData.back().targets3d.size(), 1u);
    // With no trails the triangulated share is 0 / 0, which prints as nan.
    EXPECT_EQ(InternalStats::FrameDataEntry::_localizerMessage, "Alive: 0 Triang.: 0 (nan%) FS: 1");
    EXPECT_EQ(InternalStats::FrameDataEntry::_userMessage, "Initializing..   Parallax: 0, Inliers: 0");
    // An update with an entry leaves the start points empty, so the five stale ones are gone.
    EXPECT_TRUE(InternalStats::TargetStats_3d::_initStartPoints.empty());

    // Four trails, three of them tracked; trail i starts at (i, 10 + i) and is now at (20 + i, 30
    // + i).
    initializer.result.trails.resize(4);
    for (int i = 0; i < 3; ++i) {
        SlamTrail& trail = initializer.result.trails[static_cast<std::size_t>(i)];
        trail.tracked = true;
        trail.firstPosition = Point2d_<int>(i, 10 + i);
        trail.firstLevel = 1;
        trail.currentPosition = Point2d_<int>(20 + i, 30 + i);
        trail.currentLevel = 2;
    }
    initializer.result.trails[0].triangulated = true;
    initializer.result.parallax = 2.5f;
    initializer.result.goodPointCount = 1;
    initializer.updateInternalStats(stats);
    // A second update with the same trails still leaves three start points and three end points,
    // not six.
    initializer.updateInternalStats(stats);
    EXPECT_EQ(stats.frameData.back().targets3d.size(), 3u);
    // One of three alive trails is triangulated, so the figure is 1 / 3 = 0.333333, printed with a
    // percent sign after it.
    EXPECT_EQ(InternalStats::FrameDataEntry::_localizerMessage, "Alive: 3 Triang.: 1 (0.333333%) FS: 1");
    EXPECT_EQ(InternalStats::FrameDataEntry::_userMessage, "Initializing..   Parallax: 2.5, Inliers: 1");
    const auto& starts = InternalStats::TargetStats_3d::_initStartPoints;
    const auto& ends = InternalStats::TargetStats_3d::_initEndPoints;
    ASSERT_EQ(starts.size(), 3u);
    ASSERT_EQ(ends.size(), 3u);
    // starts[2] comes from trail 2's first position (2, 12) and level; ends[1] comes from trail
    // 1's current position (21, 31) and level.
    EXPECT_EQ(starts[2].x, 2.0f);
    EXPECT_EQ(starts[2].y, 12.0f);
    EXPECT_EQ(starts[2].level, 1);
    EXPECT_EQ(ends[1].x, 21.0f);
    EXPECT_EQ(ends[1].level, 2);
}

// ---------------------------------------------------------------------------------------------
// Triangulation of the two-view start

// A trail of the point X seen from the identity and from `pose`, its pixel positions moved by
// the offsets (squared error = offset^2 when the point is found where the rays meet).
SlamTrail trailOf(const TooN::SE3<float>& pose, const TooN::Vector<3, float>& X, float firstOffset,
                  float secondOffset) {
    // The normalised coordinates are the exact projections; only the pixel positions carry the
    // offsets, along x and after rounding.
    const TooN::Vector<3, float> X2 = pose * X;
    SlamTrail trail;
    trail.tracked = true;
    trail.firstNormalized = Point2d_<float>(X[0] / X[2], X[1] / X[2]);
    trail.currentNormalized = Point2d_<float>(X2[0] / X2[2], X2[1] / X2[2]);
    trail.firstPosition = Point2d_<int>(static_cast<int>(std::lround(500.0f * X[0] / X[2] + 320.0f + firstOffset)),
                                        static_cast<int>(std::lround(500.0f * X[1] / X[2] + 240.0f)));
    trail.currentPosition =
        Point2d_<int>(static_cast<int>(std::lround(500.0f * X2[0] / X2[2] + 320.0f + secondOffset)),
                      static_cast<int>(std::lround(500.0f * X2[1] / X2[2] + 240.0f)));
    return trail;
}

// A pure translation of -baseline along x, so a point X becomes (X[0] - baseline, X[1], X[2]).
TooN::SE3<float> sideStep(float baseline) {
    return TooN::SE3<float>(TooN::SO3<float>(), TooN::makeVector(-baseline, 0.0f, 0.0f));
}

TEST(SlamDescriptorTriangulation, GoodPointsAreInFrontSeenUnderHalfADegreeAndReprojectWithinTheThreshold) {
    const TooN::Vector<3, float> ahead = TooN::makeVector(0.0f, 0.0f, 5.0f);
    struct Case {
        const char* what;
        TooN::SE3<float> pose;
        TooN::Vector<3, float> X;
        float firstOffset;
        float secondOffset;
        bool good;
        float parallax;  // degrees, of a good point
    };
    // With a baseline of 1 at depth 5 the rays meet at atan(1 / 5) = 11.3099 degrees. Offsets of 1
    // px (squared error 1) stay good, while 2 px (squared error 4) do not. Baselines giving 0.44
    // and 0.57 degrees fall on either side of the half-degree limit. Translating by -10 along z
    // puts the point (1, 0, 5) at depth -5 for the second camera.
    const Case cases[] = {
        {"baseline 1 at depth 5", sideStep(1.0f), ahead, 0, 0, true, 11.3099f},
        {"1 px^2 in the first frame", sideStep(1.0f), ahead, 1, 0, true, 11.3099f},
        {"4 px^2 in the first frame", sideStep(1.0f), ahead, 2, 0, false, 0},
        {"1 px^2 in the second frame", sideStep(1.0f), ahead, 0, 1, true, 11.3099f},
        {"4 px^2 in the second frame", sideStep(1.0f), ahead, 0, 2, false, 0},
        {"in front of the first camera only",
         TooN::SE3<float>(TooN::SO3<float>(), TooN::makeVector(0.0f, 0.0f, -10.0f)),
         TooN::makeVector(1.0f, 0.0f, 5.0f), 0, 0, false, 0},
        {"0.44 degrees", sideStep(5.0f * std::tan(0.44f * 3.14159265f / 180.0f)), ahead, 0, 0, false, 0},
        {"0.57 degrees", sideStep(5.0f * std::tan(0.57f * 3.14159265f / 180.0f)), ahead, 0, 0, true, 0.57f},
    };
    SlamDescriptorInitializer initializer(1, "", true);
    test::giveTwoViewFrames(initializer);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<SlamTrail> trails{trailOf(c.pose, c.X, c.firstOffset, c.secondOffset)};
        // A copy marked not tracked but already triangulated, to show that triangulate clears the
        // flag of untracked trails.
        SlamTrail untracked = trails[0];
        untracked.tracked = false;
        untracked.triangulated = true;
        trails.push_back(untracked);
        // Starts at -1 so the test sees that triangulate writes the count.
        int good = -1;
        float parallax = 0.0f;
        float score = 0.0f;
        // Returns false with a single good point, since it takes more than fifty, as
        // MoreThanFiftyGoodPointsPass shows.
        EXPECT_FALSE(initializer.triangulate(c.pose, trails, good, parallax, score));
        EXPECT_EQ(good, c.good ? 1 : 0);
        EXPECT_EQ(trails[0].triangulated, c.good);
        EXPECT_FALSE(trails[1].triangulated);
        if (c.good) {
            EXPECT_NEAR(parallax, c.parallax, 1e-3f);
            const float offsets = c.firstOffset * c.firstOffset + c.secondOffset * c.secondOffset;
            EXPECT_NEAR(score, 11.98f - offsets, 1e-3f);
            for (int k = 0; k < 3; ++k) {
                EXPECT_NEAR(trails[0].point[k], c.X[k], 2e-2f);
            }
        } else {
            // No good point leaves parallax as NaN and score as 0.
            EXPECT_TRUE(std::isnan(parallax));
            EXPECT_EQ(score, 0.0f);
        }
    }
}

TEST(SlamDescriptorTriangulation, MoreThanFiftyGoodPointsPass) {
    SlamDescriptorInitializer initializer(1, "", true);
    test::giveTwoViewFrames(initializer);
    for (int count : {50, 51}) {
        SCOPED_TRACE(count);
        std::vector<SlamTrail> trails;
        // Point i lies at x = -1 + 0.04 i, from -1 up to 1.0 for the 51st point, all at depth 5,
        // seen across a 1 m side step.
        for (int i = 0; i < count; ++i) {
            trails.push_back(trailOf(sideStep(1.0f), TooN::makeVector(-1.0f + 0.04f * static_cast<float>(i), 0.5f, 5.0f),
                                     0, 0));
        }
        int good = 0;
        float parallax = 0.0f;
        float score = 0.0f;
        // True only for 51, even though every point is good in both runs.
        EXPECT_EQ(initializer.triangulate(sideStep(1.0f), trails, good, parallax, score), count == 51);
        EXPECT_EQ(good, count);
    }
}

TEST(SlamDescriptorTriangulation, ThePointHasNoDepthTestAndFailsOnlyWithoutFiniteSolution) {
    SlamDescriptorInitializer initializer(1, "", true);
    TooN::Vector<3, float> X = TooN::makeVector(7.0f, 7.0f, 7.0f);
    // Behind both cameras: found all the same.
    EXPECT_TRUE(initializer.triangulatePoint(sideStep(1.0f), TooN::makeVector(0.0f, 0.0f), TooN::makeVector(0.2f, 0.0f), X));
    EXPECT_NEAR(X[2], -5.0f, 1e-3f);
    // Parallel rays.
    X = TooN::makeVector(7.0f, 7.0f, 7.0f);
    // Two identical rays along the axis are parallel, so the call fails and leaves X as it was.
    EXPECT_FALSE(initializer.triangulatePoint(sideStep(1.0f), TooN::makeVector(0.0f, 0.0f), TooN::makeVector(0.0f, 0.0f), X));
    EXPECT_EQ(X[2], 7.0f);
}

// ---------------------------------------------------------------------------------------------
// The decisions of the start

TEST(SlamDescriptorDecisions, AcceptanceOfTheChosenHypothesis) {
    SlamDescriptorInitializer initializer(1, "", true);
    struct Case {
        int good;
        float parallax;
        int tracked;
        bool accepted;
    };
    // Acceptance needs more than 50 good points, parallax above a limit between 1.7 and 1.8, and
    // good points above 0.3 of the tracked trails. So 51 / 160 = 0.319 passes, 51 / 170 = 0.3 does
    // not, and NaN parallax fails.
    const Case cases[] = {
        {51, 1.8f, 160, true},   // 0.32 of the tracked trails
        {51, 1.8f, 170, false},  // exactly 0.3
        {50, 1.8f, 100, false},
        {51, 1.7f, 100, false},
        {51, std::nanf(""), 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.good << " of " << c.tracked << " at " << c.parallax);
        EXPECT_EQ(initializer.acceptsTwoView(c.good, c.parallax, c.tracked), c.accepted);
    }
}

TEST(SlamDescriptorDecisions, TheFundamentalPoseMustBeUnambiguous) {
    struct Case {
        int inliers;
        std::array<int, 4> counts;
        int best;
        bool unambiguous;
    };
    // The fundamental pose needs more than 10 inliers and no other candidate above 0.7 of the
    // best: 70 = 0.7 * 100 is allowed, but 71 is not.
    const Case cases[] = {
        {11, {100, 70, 70, 70}, 0, true},
        {11, {70, 100, 71, 0}, 1, false},
        {10, {100, 0, 0, 0}, 0, false},
        // No good point anywhere: no candidate is above 0.7 times the best.
        {11, {0, 0, 0, 0}, 0, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SlamDescriptorInitializer::bestCandidate(c.counts), c.best);
        EXPECT_EQ(SlamDescriptorInitializer::isUnambiguous(c.inliers, c.counts, c.best), c.unambiguous);
    }
    // Equal counts: the earlier candidate.
    EXPECT_EQ(SlamDescriptorInitializer::bestCandidate({5, 9, 9, 2}), 1);
}

TEST(SlamDescriptorDecisions, TheHypothesisOfTheHigherScoreAndOfEqualScoresTheHomography) {
    InitResult F;
    InitResult H;
    struct Case {
        bool fundamental;
        float fScore;
        bool homography;
        float hScore;
        const InitResult* chosen;
    };
    // The higher score wins, a tie goes to the homography, an unavailable hypothesis is never
    // chosen, and with neither available the result is nullptr. The check compares addresses, so
    // the returned pointer must be F or H itself.
    const Case cases[] = {
        {true, 10, true, 9, &F}, {true, 9, true, 10, &H}, {true, 10, true, 10, &H},
        {true, 1, false, 10, &F}, {false, 10, true, 1, &H}, {false, 10, false, 1, nullptr},
    };
    for (const Case& c : cases) {
        F.score = c.fScore;
        H.score = c.hScore;
        EXPECT_EQ(SlamDescriptorInitializer::chooseHypothesis(c.fundamental, F, c.homography, H), c.chosen);
    }
}

TEST(SlamDescriptorDecisions, NinetyNineTrackedTrailsMakeNoAttempt) {
    const test::TwoViewTrails scene =
        test::makeTwoViewTrails(test::twoViewBox(200, 21), sideStep(0.6f), 0.5f, 0.0f, 22);
    ASSERT_GE(scene.trails.size(), 99u);
    SlamDescriptorInitializer initializer(1, "", true);
    test::giveTwoViewFrames(initializer);
    // 99 tracked trails plus a hundredth that is not tracked, showing that the limit counts
    // tracked trails, not all trails.
    initializer.result.trails.assign(scene.trails.begin(), scene.trails.begin() + 99);
    initializer.result.trails.push_back(scene.trails[99]);
    initializer.result.trails.back().tracked = false;
    EXPECT_FALSE(initializer.tryInitStereo());
    EXPECT_EQ(initializer.result.goodPointCount, 0);
    EXPECT_EQ(initializer.result.score, 0.0f);
    for (const SlamTrail& trail : initializer.result.trails) {
        EXPECT_FALSE(trail.triangulated);
    }
    // An x translation of 0 on the second keyframe shows that no pose from the 0.6 side step was
    // written to it.
    EXPECT_EQ(initializer.result.secondKeyFrame.getCamFromWorld().get_translation()[0], 0.0f);
}

TEST(SlamDescriptorDecisions, ARejectedStartKeepsItsTriangulatedTrailsAndPose) {
    // A plane seen from two poses, 15 % outliers: about 85 % of the trails triangulate, enough
    // for a share of 0.3 and too few for 0.95.
    const TooN::SE3<float> pose(TooN::SO3<float>(TooN::makeVector(-0.04f, 0.08f, 0.02f)),
                                TooN::makeVector(0.5f, -0.2f, 0.05f));
    const test::TwoViewTrails scene = test::makeTwoViewTrails(test::tiltedPlanePoints(400, 35), pose, 0.5f, 0.15f, 36);
    for (const float share : {0.3f, 0.95f}) {
        SCOPED_TRACE(share);
        // Reseeded on each pass so both shares run on the same draws.
        OXRandGen::seed(37);
        SlamDescriptorInitializer initializer(1, "", true);
        initializer.minInlierRatio = share;
        test::giveTwoViewFrames(initializer);
        initializer.result.trails = scene.trails;
        // Accepted only with a share of 0.3, since the good points make up between 0.7 and 0.95 of
        // all trails.
        EXPECT_EQ(initializer.tryInitStereo(), share < 0.5f);
        const int good = initializer.result.goodPointCount;
        EXPECT_GT(good, static_cast<int>(0.7f * static_cast<float>(scene.trails.size())));
        EXPECT_LT(good, static_cast<int>(0.95f * static_cast<float>(scene.trails.size())));
        int triangulated = 0;
        for (const SlamTrail& trail : initializer.result.trails) {
            triangulated += trail.triangulated ? 1 : 0;
        }
        // The triangulated flags on the trails agree one for one with goodPointCount, whether the
        // start was accepted or not.
        EXPECT_EQ(triangulated, good);
        EXPECT_GT(initializer.result.parallax, 1.7f);
        EXPECT_GT(initializer.result.score, 0.0f);
        // The pose stays on the second keyframe, accepted or not.
        EXPECT_LT(test::rotationDistance(initializer.result.secondKeyFrame.getCamFromWorld(), pose), 1e-2f);
        // The result's pose matches the true translation direction within 3 degrees.
        EXPECT_LT(test::directionAngle(initializer.result.pose.get_translation(), pose.get_translation()),
                  3.0f * 3.14159265f / 180.0f);
    }
}

}  // namespace
}  // namespace keldra
