// The object tracker's verification of a pose against its map, the scale and relation it learns
// from platform poses, the target state it publishes and its statistics.
#include "engine/object_tracking/HybridTracker.h"

#include "engine/diagnostics/InternalStats.h"
#include "engine/diagnostics/StatsFrameDataEntry.h"
#include "engine/diagnostics/StatsPointCloudEvolutionEntry.h"
#include "engine/diagnostics/StatsTargetStatsHybrid.h"
#include "engine/map/MapWriter.h"
#include "tests/engine/object_tracking/support/HybridTrackerScene.h"
#include "tests/engine/support/StatsRecordsCleared.h"

#include <gtest/gtest.h>

#include <TooN/so3.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace keldra {
namespace {

using test::Pose;
using Vector3 = TooN::Vector<3, float>;

// Pinhole intrinsics shared by the keyframe and the frame: 640 x 480, focal length 500 on both
// axes, principal point at the image centre (320, 240), no distortion.
CameraModel_<float> verificationCamera() {
    CameraModel_<float> camera;
    camera.setupCameraWithParams(640, 480, {500.0f, 500.0f, 320.0f, 240.0f}, DistortionMode::None);
    return camera;
}

// The camera two units in front of the object, looking at it.
Pose verificationViewPose() {
    // Identity rotation with translation (0, 0, 2), so a world point on z = 0 lies at depth 2 in
    // camera coordinates.
    return Pose(TooN::SO3<float>(), TooN::makeVector(0.0f, 0.0f, 2.0f));
}

// A map of one keyframe at `keyFramePose` that sees `count` points on the object's plane z = 0,
// laid out so that verificationViewPose() sees them 32 pixels apart (20 per row), each with a descriptor of
// its own.
struct VerificationScene {
    VerificationScene(int count, const Pose& keyFramePose) {
        // Seeded with 11, so every scene draws the same descriptors and two scenes of one count
        // are identical.
        std::mt19937 random(11);
        KeyFrame keyFrame;
        keyFrame.setCameraModel(verificationCamera());
        keyFrame.setCamFromWorld(keyFramePose);
        const MapWriter writer(map);
        writer.addKeyFrame(keyFrame);
        std::vector<MapPoint> points;
        std::vector<Map::Observation> links;
        for (int i = 0; i < count; ++i) {
            // Twenty columns per row: point 25 sits at u = 16 + 32 * 5 = 176, v = 16 + 32 * 1 =
            // 48; 300 points fill 15 rows, the last at v = 464, inside the 480-pixel image.
            const float u = 16.0f + 32.0f * static_cast<float>(i % 20);
            const float v = 16.0f + 32.0f * static_cast<float>(i / 20);
            pixels.push_back(TooN::makeVector(u, v));
            MapPoint point;
            // Back-projected at depth 2: u = 176 gives x = (176 - 320) * 2 / 500 = -0.576, which
            // the view pose projects to 500 * -0.576 / 2 + 320 = 176 again.
            point.setWorldPos(TooN::makeVector((u - 320.0f) * 2.0f / 500.0f, (v - 240.0f) * 2.0f / 500.0f, 0.0f));
            point.initialize(0, 1.0f);
            test::Descriptor descriptor(32);
            for (unsigned char& byte : descriptor) {
                // Each byte takes the low eight bits of one 32-bit draw.
                byte = static_cast<unsigned char>(random());
            }
            descriptors.push_back(descriptor);
            Measurement measurement;
            measurement.level = 0;
            // The measurement carries the same descriptor that frame() later puts on this point's
            // feature, so a feature and its map point share a descriptor.
            measurement.desc = descriptor;
            points.push_back(point);
            // Every point is observed by the single keyframe at level 0.
            links.emplace_back(keyFrame, point, measurement);
        }
        // The keyframe is written first, then all points, then all observations linking them.
        writer.addPoints(points);
        writer.addMeasurements(links);
    }

    // The current frame: the first `good` points' features where verificationViewPose() projects them, the
    // next `matched - good` 5 pixels beside it, none for the others.
    KeyFrame frame(int good, int matched) const {
        // `matched` must not exceed the number of points, since it indexes pixels and descriptors.
        std::vector<test::FeaturePlacement> features;
        for (int i = 0; i < matched; ++i) {
            // Points below `good` land exactly on their projection; the rest are shifted 5 pixels
            // in u only and keep their descriptors.
            const float offset = i < good ? 0.0f : 5.0f;
            features.push_back({pixels[static_cast<std::size_t>(i)][0] + offset,
                                pixels[static_cast<std::size_t>(i)][1], 0, 0.0,
                                descriptors[static_cast<std::size_t>(i)]});
        }
        // Built at 640 x 480, then given the same intrinsics as the map's keyframe.
        KeyFrame keyFrame = test::keyFrameWith(640, 480, features);
        keyFrame.setCameraModel(verificationCamera());
        return keyFrame;
    }

    Map map;
    // Pixel i and descriptor i belong to the i-th point written into map.
    std::vector<TooN::Vector<2, float>> pixels;
    std::vector<test::Descriptor> descriptors;
};

TEST(HybridTrackerVerificationTest, NeedsSixGoodMatchesMakingATenthOfTheMatches) {
    // 300 points: one more than the first scene of the next test, where verification passes with
    // no feature at all.
    VerificationScene scene(300, verificationViewPose());
    const HybridTracker tracker(TrackerType::Object, 1, scene.map, true, 0, false);
    struct Case {
        int good;
        int matched;
        bool passes;
    };
    // 6 of 60 is exactly a tenth and passes; 6 of 61 is under a tenth and fails; 5 of 50 is a
    // tenth but fewer than six and fails; no matches at all fails.
    for (const Case& c : {Case{6, 50, true}, Case{5, 50, false}, Case{6, 61, false}, Case{6, 60, true},
                          Case{0, 0, false}, Case{300, 300, true}}) {
        // A fresh frame per case, checked against the very pose the keyframe was taken from.
        EXPECT_EQ(tracker.verifyPoseWithFeatures(scene.frame(c.good, c.matched), verificationViewPose()), c.passes)
            << c.good << " good of " << c.matched;
    }
}

TEST(HybridTrackerVerificationTest, FewPointsOrNoKeyFrameNearTheViewPass) {
    {
        VerificationScene scene(299, verificationViewPose());
        const HybridTracker tracker(TrackerType::Object, 1, scene.map, true, 0, false);
        // Too few points for the check: an empty frame passes.
        EXPECT_TRUE(tracker.verifyPoseWithFeatures(scene.frame(0, 0), verificationViewPose())) << "299 points";
    }
    // The keyframe looks 40 degrees away from the view: it is not asked, no point is collected.
    const Pose turned = Pose(TooN::SO3<float>(TooN::makeVector(0.0f, 0.6981317f, 0.0f)), TooN::makeVector(0.0f, 0.0f, 0.0f)) * verificationViewPose();
    // The y rotation is applied after the view pose, so the keyframe camera keeps the view's
    // centre, (0, 0, -2) in world coordinates, and only turns by 0.6981317 rad.
    VerificationScene away(300, turned);
    const HybridTracker aside(TrackerType::Object, 1, away.map, true, 0, false);
    // No keyframe is asked, so the empty frame passes just as with too few points.
    EXPECT_TRUE(aside.verifyPoseWithFeatures(away.frame(0, 0), verificationViewPose()));
    // 20 degrees: asked, its points are not found.
    const Pose near = Pose(TooN::SO3<float>(TooN::makeVector(0.0f, 0.349f, 0.0f)), TooN::makeVector(0.0f, 0.0f, 0.0f)) * verificationViewPose();
    // 0.349 rad, about 20 degrees, counts as facing the same way: the keyframe's 300 points are
    // looked for in an empty frame and not found.
    VerificationScene close(300, near);
    const HybridTracker within(TrackerType::Object, 1, close.map, true, 0, false);
    EXPECT_FALSE(within.verifyPoseWithFeatures(close.frame(0, 0), verificationViewPose()));
}

// With a known extent, only keyframes whose camera lies in the ellipsoid around the current
// camera are asked (half a radius times the distance sideways); without one, any keyframe
// facing the same way is.
TEST(HybridTrackerVerificationTest, TheExtentLimitsWhichKeyFramesAreAsked) {
    // Translation (-1.5, 0, 2) without rotation puts this camera's centre at (1.5, 0, -2), 1.5
    // units beside the view's centre (0, 0, -2).
    const Pose aside(TooN::SO3<float>(), TooN::makeVector(-1.5f, 0.0f, 2.0f));
    VerificationScene scene(300, aside);
    HybridTracker tracker(TrackerType::Object, 1, scene.map, true, 0, false);
    // A frame without features fails whenever a keyframe is asked, so a pass shows that none was.
    const KeyFrame empty = scene.frame(0, 0);
    EXPECT_FALSE(tracker.verifyPoseWithFeatures(empty, verificationViewPose())) << "no extent: asked by direction alone";
    // A centre at the object's origin gives the tracker an extent; only the radius varies below.
    tracker.objectScale.boundingSphereCenter = TooN::Zeros;
    // The keyframe's camera is 1.5 units beside the current one. With the object 2 units away,
    // radii up to 2 allow 1 unit sideways (the distance counts at least one radius), 4 allows 2.
    for (const float radius : {0.5f, 1.0f, 2.0f}) {
        tracker.objectScale.boundingSphereRadius = radius;
        // 1.5 units exceed the 1 unit these radii allow, so nothing is asked and the empty frame
        // passes.
        EXPECT_TRUE(tracker.verifyPoseWithFeatures(empty, verificationViewPose())) << radius;
    }
    tracker.objectScale.boundingSphereRadius = 4.0f;
    // Radius 4 allows 2 units sideways, so the keyframe 1.5 away is asked and the empty frame
    // fails.
    EXPECT_FALSE(tracker.verifyPoseWithFeatures(empty, verificationViewPose()));
}

// A tracker over a map without keyframes, with a platform-pose frame.
struct ScaleFixture {
    // The physical size is written into the map before any frame; the default -1 is one of the
    // values the second scale test shows unused. The flags make each fed frame count as tracked,
    // with both passes and no failed frames.
    explicit ScaleFixture(double physicalSize = -1.0) : tracker(scene.map) {
        MapWriter(scene.map).get().setPhysicalSize(physicalSize);
        tracker.bothPassesSucceeded = true;
        tracker.failedFrames = 0;
        tracker.frameTracked = true;
    }

    void feed(const Pose& external, const Pose& object) {
        // The object pose goes on the tracker and the platform pose on the frame, so
        // updateScaleAndTargetPose sees both.
        tracker.currentPose = object;
        KeyFrame keyFrame = test::hybridFrame(&external);
        tracker.updateScaleAndTargetPose(keyFrame);
    }

    // Declared before tracker, so the map exists when tracker's initializer reads scene.map;
    // members are built in declaration order.
    test::HybridMap scene{false};
    test::ScriptedHybridTracker tracker;
};


TEST(HybridTrackerVerificationTest, ThePhysicalScaleGivesTheRelation) {
    ScaleFixture fixture(2.0);
    HybridTracker& tracker = fixture.tracker;
    // Platform at identity, object one unit in front: the physical size 2 becomes the scale and
    // the relation's translation is 1 * 2 = 2.
    fixture.feed(Pose(), Pose(TooN::SO3<float>(), TooN::makeVector(0.0f, 0.0f, 1.0f)));
    EXPECT_EQ(tracker.scale, 2.0);
    ASSERT_TRUE(tracker.externalRelationValid);
    EXPECT_TRUE(test::nearPose(tracker.externalRelation, Pose(TooN::SO3<float>(), TooN::makeVector(0.0f, 0.0f, 2.0f))));
    ASSERT_EQ(tracker.relationHistory.size(), 1u);
    // The first sample holds that scaled translation, 2, in its third entry.
    EXPECT_EQ(tracker.relationHistory[0], (HybridTracker::RelationSample{0.0f, 0.0f, 2.0f, 0.0f, 0.0f, 0.0f}));

    // The mean moves by 0.005 of its length: kept; by 0.048: replaced.
    fixture.feed(Pose(), Pose(TooN::SO3<float>(), TooN::makeVector(0.0f, 0.0f, 1.01f)));
    EXPECT_TRUE(test::nearPose(tracker.externalRelation, Pose(TooN::SO3<float>(), TooN::makeVector(0.0f, 0.0f, 2.0f)), 1e-7f));
    // 1.29 * 2 = 2.58; the mean of 2, 2.02 and 2.58 is 2.2, which becomes the relation.
    fixture.feed(Pose(), Pose(TooN::SO3<float>(), TooN::makeVector(0.0f, 0.0f, 1.29f)));
    EXPECT_TRUE(test::nearPose(tracker.externalRelation, Pose(TooN::SO3<float>(), TooN::makeVector(0.0f, 0.0f, 2.2f)), 1e-5f));

    // Only the ten newest samples are kept.
    for (int i = 0; i < 12; ++i) {
        fixture.feed(Pose(), Pose(TooN::SO3<float>(), TooN::makeVector(0.0f, 0.0f, 1.0f)));
    }
    // Fifteen samples fed in all, ten kept.
    EXPECT_EQ(tracker.relationHistory.size(), 10u);

    // A frame tracked without both passes empties the samples and changes nothing else.
    const Pose relation = tracker.externalRelation;
    // Only this flag changes, so the frame still counts as tracked.
    tracker.bothPassesSucceeded = false;
    fixture.feed(Pose(), Pose(TooN::SO3<float>(), TooN::makeVector(0.0f, 0.0f, 3.0f)));
    EXPECT_TRUE(tracker.relationHistory.empty());
    EXPECT_TRUE(test::nearPose(tracker.externalRelation, relation, 1e-7f));
    EXPECT_EQ(tracker.estimatedScale, -1.0) << "a platform that does not move shows no scale";
}

TEST(HybridTrackerVerificationTest, PhysicalScalesThatAreNoPositiveNumberAreNotUsed) {
    // Zero, NaN, negative and infinite sizes; each gets its own fixture, so nothing carries over
    // between cases.
    for (const double size : {0.0, std::numeric_limits<double>::quiet_NaN(), -3.0,
                              std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(size);
        ScaleFixture fixture(size);
        fixture.feed(Pose(), Pose(TooN::SO3<float>(), TooN::makeVector(0.0f, 0.0f, 1.0f)));
        // The scale stays at -1, no relation is formed and no sample is stored.
        EXPECT_EQ(fixture.tracker.scale, -1.0);
        EXPECT_FALSE(fixture.tracker.externalRelationValid);
        EXPECT_TRUE(fixture.tracker.relationHistory.empty());
    }
}

// Platform poses on a widening path round an object at a true scale of `truth` map units per
// platform unit: the estimate replaces the stored scale 2 only when it differs by more than 5 %.
TEST(HybridTrackerVerificationTest, AnObservableEstimateReplacesTheScaleWhenFarEnoughOff) {
    // An arbitrary object placement, turned about all three axes and moved off the origin.
    const Pose objectInWorld(TooN::SO3<float>(TooN::makeVector(0.1f, -0.2f, 0.05f)), TooN::makeVector(0.1f, 0.0f, 1.0f));
    struct Case {
        double truth;
        double expected;
    };
    // 2.08 is 4 % above 2 and leaves the scale at 2; 2.12 and 1.88 are 6 % off and replace it.
    for (const Case& c : {Case{2.08, 2.0}, Case{2.12, 2.12}, Case{1.88, 1.88}}) {
        SCOPED_TRACE(c.truth);
        ScaleFixture fixture(2.0);
        for (int k = 1; k <= 12; ++k) {
            const auto f = static_cast<float>(k);
            // The centre circles with radius 0.05 k while z rises and falls, so the platform's
            // path turns and widens over the 12 frames.
            const Vector3 centre =
                0.05f * f * TooN::makeVector(std::cos(f), std::sin(f), 0.5f * std::sin(2.0f * f));
            const TooN::SO3<float> rotation(TooN::makeVector(0.02f * f, -0.03f * f, 0.01f));
            // The translation -(R c) puts the platform camera's centre at c.
            const Pose external(rotation, -(rotation * centre));
            const Pose composed = external * objectInWorld;
            // The tracker sees the object through the composed pose, its translation divided by
            // the true scale.
            fixture.feed(external, Pose(composed.get_rotation(),
                                        composed.get_translation() / static_cast<float>(c.truth)));
        }
        // The estimate recovers the truth in every case, also where the stored scale is kept.
        EXPECT_NEAR(fixture.tracker.estimatedScale, c.truth, 1e-3);
        EXPECT_NEAR(fixture.tracker.scale, c.expected, 1e-3);
        EXPECT_TRUE(fixture.tracker.externalRelationValid);
    }
}

TEST(HybridTrackerVerificationTest, TheTargetStateCarriesThePoseWithOrWithoutPlatformPose) {
    test::HybridMap scene(false);
    test::ScriptedHybridTracker tracker(scene.map, 2);
    tracker.frameTracked = true;
    tracker.frameSupported = true;
    // Object one unit in front of the camera; the platform below is moved one unit along x.
    tracker.currentPose = Pose(TooN::SO3<float>(), TooN::makeVector(0.0f, 0.0f, 1.0f));
    const Pose external(TooN::SO3<float>(), TooN::makeVector(1.0f, 0.0f, 0.0f));
    KeyFrame withPlatform = test::hybridFrame(&external);
    tracker.updateTargetState(withPlatform);
    // A reference into the tracker, read again after each update below.
    const TargetState& state = tracker.getTargetState();
    // Column-major 4 x 4 with the translation in entries 12 to 14: with identity rotations it is
    // the object's (0, 0, 1) less the platform's (1, 0, 0).
    const std::array<float, 16> expected{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -1, 0, 1, 1};
    const std::array<float, 16> platform{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1};
    EXPECT_EQ(state.poseMatrix, expected);
    EXPECT_EQ(state.externalPoseMatrix, platform);
    EXPECT_TRUE(state.isTracked);
    EXPECT_EQ(state.extendedTrackingQuality, 2);
    EXPECT_EQ(state.trackerNumber, 2);
    EXPECT_EQ(state.targetProperties.name, "hybrid");
    EXPECT_EQ(state.projectionMatrix, test::hybridCamera().oglProjectionMatrix);

    KeyFrame plain = test::hybridFrame();
    tracker.updateTargetState(plain);
    // Without a platform pose the pose matrix holds the object pose alone and the platform matrix
    // is identity.
    const std::array<float, 16> pose{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1};
    const std::array<float, 16> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    EXPECT_EQ(state.poseMatrix, pose);
    EXPECT_EQ(state.externalPoseMatrix, identity);

    // Tracked without the visible model's support, or lost: the matrices stay, the state says
    // it is not tracked.
    tracker.frameSupported = false;
    // Moved to x = 5, which the matrix would show if it were published.
    tracker.currentPose = Pose(TooN::SO3<float>(), TooN::makeVector(5.0f, 0.0f, 1.0f));
    tracker.updateTargetState(withPlatform);
    EXPECT_FALSE(state.isTracked);
    EXPECT_EQ(state.extendedTrackingQuality, -1);
    EXPECT_EQ(state.poseMatrix, pose);
    tracker.frameSupported = true;
    tracker.frameTracked = false;
    tracker.currentPose = Pose(TooN::SO3<float>(), TooN::makeVector(5.0f, 0.0f, 1.0f));
    tracker.updateTargetState(withPlatform);
    EXPECT_FALSE(state.isTracked);
    EXPECT_EQ(state.extendedTrackingQuality, -1);
    EXPECT_EQ(state.poseMatrix, pose);
    // The platform matrix keeps the identity from the frame without platform pose, even though
    // withPlatform carries one.
    EXPECT_EQ(state.externalPoseMatrix, identity);
}

TEST(HybridTrackerVerificationTest, StatisticsReportTheFrameAndItsPoints) {
    const test::StatsRecordsCleared cleared;
    test::HybridMap scene;
    test::ScriptedHybridTracker tracker(scene.map, 3);
    test::startTracking(tracker, 3);
    // Emptied so that the counts below come only from the 15 feature and 35 edge points made here.
    tracker.featurePoints.clear();
    tracker.edgePoints.clear();
    // 15 feature points: 13 found, 12 inliers.
    for (int i = 0; i < 15; ++i) {
        auto point = std::make_shared<SDTrackingPoint>(MapPoint());
        point->found = i < 13;
        point->isInlier = i < 12;
        point->pixFound = TooN::makeVector(1.0f, 2.0f);
        point->pixProjected = TooN::makeVector(3.0f, 4.0f);
        point->sceneLevel = 1;
        tracker.featurePoints.push_back(point);
    }
    // 35 edge points: 31 found, 30 inliers; with the features, 50 attempted, 44 found, 42 inliers.
    for (int i = 0; i < 35; ++i) {
        auto point = std::make_shared<EdgeTrackingPoint>();
        point->found = i < 31;
        point->isInlier = i < 30;
        point->score = 0.5f;
        point->projectedLength = 7.0f;
        tracker.edgePoints.push_back(point);
    }
    tracker.frameTracked = true;
    // A rotation of 0.2 rad about z: its unit quaternion has w = cos 0.1 and z = sin 0.1, which
    // p[3] and p[6] check after the translation in p[0] to p[2].
    tracker.currentPose = Pose(TooN::SO3<float>(TooN::makeVector(0.0f, 0.0f, 0.2f)), TooN::makeVector(1.0f, 2.0f, 3.0f));
    tracker.iterations = 17;
    tracker.sigmaEnd = 2.5f;

    InternalStats stats;
    stats.frameData.emplace_back();
    // Two frame entries; the record goes into the last one, index 1.
    stats.frameData.emplace_back();
    tracker.updateInternalStats(stats);
    ASSERT_EQ(stats.frameData.back().targetsHybrid.size(), 1u);
    const InternalStats::TargetStats_Hybrid& record = stats.frameData.back().targetsHybrid[0];
    EXPECT_EQ(record.idString, "hybrid_3");
    EXPECT_EQ(record.uniqueID, 3);
    const std::vector<double>& p = record.pose.current;
    ASSERT_EQ(p.size(), 7u);
    EXPECT_EQ(p[0], 1.0);
    EXPECT_EQ(p[2], 3.0);
    EXPECT_NEAR(p[3], std::cos(0.1), 1e-6);
    EXPECT_NEAR(p[6], std::sin(0.1), 1e-6);
    EXPECT_EQ(record.iterations.current, 17);
    EXPECT_EQ(record.sigmaEnd.current, 2.5f);
    EXPECT_EQ(record.valid.current, 1);
    EXPECT_EQ(record.attempted.current, 50);
    EXPECT_EQ(record.attemptedFeature.current, 15);
    EXPECT_EQ(record.attemptedEdge.current, 35);
    EXPECT_EQ(record.found.current, 44);
    EXPECT_EQ(record.foundFeature.current, 13);
    EXPECT_EQ(record.inlierEdge.current, 30);
    EXPECT_EQ(record.inlier.current, 42);
    EXPECT_EQ(InternalStats::FrameDataEntry::_userMessage, "Tracking inl:12 FPts, 30 EPts");

    const auto& points = InternalStats::TargetStats::_trackPoints.at("hybrid_33");
    ASSERT_EQ(points.size(), 50u);
    EXPECT_EQ(points[0].listMarker, 0);
    EXPECT_EQ(points[0].x, 1.0f) << "found: its found position";
    // Index 14 is the 15th feature point, not found, so its projected x = 3 is reported.
    EXPECT_EQ(points[14].x, 3.0f) << "not found: its projected position";
    EXPECT_EQ(points[0].level, 1);
    // Edge points follow the 15 feature points; index 49 is edge 34, past the 30 inliers.
    EXPECT_EQ(points[49].listMarker, 1);
    EXPECT_EQ(points[49].extra[1], 7.0f);
    EXPECT_FALSE(points[49].isInlier);

    // The map is inspected once, marked with the current frame entry.
    ASSERT_EQ(stats.pointCloudEvolution.size(), 1u);
    // Index 1 is the last of the two frame entries.
    EXPECT_EQ(stats.pointCloudEvolution[0].frameSyncIndex, 1);

    tracker.frameTracked = false;
    // A third entry for the lost frame.
    stats.frameData.emplace_back();
    tracker.updateInternalStats(stats);
    EXPECT_EQ(InternalStats::FrameDataEntry::_userMessage, "Target lost.\n");
    EXPECT_EQ(stats.frameData.back().targetsHybrid[0].valid.current, 0);
    // No second inspection of the map: the entry from the tracked frame stays alone.
    EXPECT_EQ(stats.pointCloudEvolution.size(), 1u);
    EXPECT_EQ(stats.pointCloudEvolution[0].frameSyncIndex, 1);
    EXPECT_EQ(InternalStats::TargetStats::_trackPoints.at("hybrid_33").size(), 50u) << "the latest frame's points";
}

}  // namespace
}  // namespace keldra
