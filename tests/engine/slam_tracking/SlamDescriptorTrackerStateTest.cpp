// The tracker's published target state, its alignment with external poses, the external-pose
// mode and the device orientation of an instant map that is not tracked.
#include "engine/image_tracking/InitResult.h"
#include "engine/image_tracking/MultiFrame.h"
#include "engine/map/Map.h"
#include "engine/map/MapWriter.h"
#include "engine/slam_tracking/SlamDescriptorTracker.h"
#include "tests/engine/slam_tracking/support/SlamPointScene.h"
#include "tests/engine/slam_tracking/support/SlamTrackerScene.h"

#include <gtest/gtest.h>

#include <TooN/so3.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace keldra {
namespace {

using Matrix4 = TooN::Matrix<4, 4, double>;
using Pose = TooN::SE3<float>;

// Element (row, column) is read from index 4 * column + row. For example, m[13] lands at (1, 3),
// the y translation, and m[4] lands at (0, 1).
Matrix4 fromColumnMajor(const std::array<float, 16>& m) {
    Matrix4 result;
    for (int column = 0; column < 4; ++column) {
        for (int row = 0; row < 4; ++row) {
            result(row, column) = static_cast<double>(m[static_cast<std::size_t>(4 * column + row)]);
        }
    }
    return result;
}

// This builds the homogeneous form of the pose. The 3 x 3 block is the rotation, column 3 is the
// translation, and the bottom row stays the identity's (0, 0, 0, 1).
Matrix4 matrixOf(const Pose& pose) {
    Matrix4 result = TooN::Identity;
    const TooN::Matrix<3, 3, float>& R = pose.get_rotation().get_matrix();
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            result(row, column) = static_cast<double>(R(row, column));
        }
        result(row, 3) = static_cast<double>(pose.get_translation()[row]);
    }
    return result;
}

// This returns the largest absolute elementwise difference. A result of exactly 0.0 means the two
// matrices are equal after conversion to double, so tests use it both for exact and tolerant
// comparisons.
double largestDifference(const Matrix4& a, const Matrix4& b) {
    double worst = 0.0;
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            worst = std::max(worst, std::abs(a(row, column) - b(row, column)));
        }
    }
    return worst;
}

// The rotation and translation are both nonzero, so a published matrix that should be this pose
// can never pass as the identity by accident.
Pose cameraPose() {
    return Pose(TooN::SO3<float>(TooN::makeVector(0.1f, -0.2f, 0.3f)), TooN::makeVector(0.2f, -0.1f, 1.5f));
}

// This external pose differs from cameraPose in both rotation and translation, so E^-1 * P is
// distinguishable from either pose alone.
Pose externalPose() {
    return Pose(TooN::SO3<float>(TooN::makeVector(-0.4f, 0.25f, 0.05f)), TooN::makeVector(-0.3f, 0.6f, 0.8f));
}

// A frame of the pinhole camera, with `external` as its external pose when given.
KeyFrame frameWith(const Pose* external) {
    KeyFrame keyFrame;
    keyFrame.setCameraModel(test::pinholeCamera());
    // Frames without an external pose are the cases where the tracker has no external world to
    // align to.
    if (external != nullptr) {
        keyFrame.setExternalPose(*external);
    }
    return keyFrame;
}

// A tracker that tracks the pose `pose` with a fine pose, as after a run.
std::unique_ptr<SlamDescriptorTracker> activeTracker(Map& map, TrackMode mode, bool extendMap = false) {
    // The flags are set by hand so that updateTargetState sees a tracked pose with a fine fix
    // without any frame being run.
    auto tracker = test::trackerOver(map, mode, extendMap);
    tracker->active = true;
    tracker->pose = cameraPose();
    tracker->trackingState = 1;
    tracker->finePoseFound = true;
    return tracker;
}

TEST(SlamDescriptorTrackerState, ModelAndViewMatricesPerTrackModeAndExternalPose) {
    const Pose P = cameraPose();
    const Pose E = externalPose();
    // ModelIdentity expects the pose matrix to be the identity with the camera pose in the
    // external matrix. ViewIdentity expects the reverse. ThroughExternal expects the external
    // matrix to be E and the pose matrix to be E^-1 * P.
    enum class Expect { ModelIdentity, ViewIdentity, ThroughExternal };
    struct Case {
        TrackMode mode;
        bool external;
        Expect expect;
    };
    const std::vector<Case> cases = {
        {TrackMode::Instant, false, Expect::ModelIdentity},  {TrackMode::TwoView, false, Expect::ModelIdentity},
        {TrackMode::ObjectMap, false, Expect::ViewIdentity}, {TrackMode::Generic, false, Expect::ViewIdentity},
        {TrackMode::Instant, true, Expect::ThroughExternal}, {TrackMode::TwoView, true, Expect::ThroughExternal},
        {TrackMode::ObjectMap, true, Expect::ThroughExternal}, {TrackMode::Generic, true, Expect::ThroughExternal},
    };
    // A fresh map and tracker per case keeps one case's published state from leaking into the
    // next.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.mode) << (c.external ? " with E" : ""));
        Map map;
        auto tracker = activeTracker(map, c.mode);
        KeyFrame keyFrame = frameWith(c.external ? &E : nullptr);
        tracker->updateTargetState(keyFrame);
        const TargetState& state = tracker->getTargetState();
        const Matrix4 M = fromColumnMajor(state.poseMatrix);
        const Matrix4 V = fromColumnMajor(state.externalPoseMatrix);
        switch (c.expect) {
        case Expect::ModelIdentity:
            EXPECT_EQ(largestDifference(M, TooN::Identity), 0.0);
            EXPECT_EQ(largestDifference(V, matrixOf(P)), 0.0);
            break;
        case Expect::ViewIdentity:
            EXPECT_EQ(largestDifference(M, matrixOf(P)), 0.0);
            EXPECT_EQ(largestDifference(V, TooN::Identity), 0.0);
            break;
        case Expect::ThroughExternal:
            // A tolerance is used because E.inverse() * P is formed in float, while the tracker's
            // own product may round differently.
            EXPECT_LT(largestDifference(M, matrixOf(E.inverse() * P)), 1e-6);
            EXPECT_EQ(largestDifference(V, matrixOf(E)), 0.0);
            break;
        }
        // Whichever way the pose is split, the external matrix times the pose matrix must give
        // back the camera pose. Only the split varies with mode and external pose.
        EXPECT_LT(largestDifference(V * M, matrixOf(P)), 1e-6);
        // The projection matrix is expected to be copied unchanged from the keyframe's camera
        // model.
        EXPECT_EQ(largestDifference(fromColumnMajor(state.projectionMatrix),
                                    fromColumnMajor(keyFrame->cameraModel.oglProjectionMatrix)),
                  0.0);
        EXPECT_TRUE(state.isTracked);
        EXPECT_TRUE(state.isValid);
        // The tracker that test::trackerOver builds is expected to report tracker number 2.
        EXPECT_EQ(state.trackerNumber, 2);
        EXPECT_EQ(state.extendedTrackingQuality, 1);
    }
}

TEST(SlamDescriptorTrackerState, AnImageTargetsExtendedMapPublishesTheTargetTurnedOverOneUnitAhead) {
    // Rotation by pi about x as single precision forms it.
    TooN::Matrix<3, 3, float> Rx = TooN::Data(1.0f, 0.0f, 0.0f, 0.0f, -1.0f, 8.742278e-8f, 0.0f, -8.742278e-8f, -1.0f);
    // Q copies that rotation into a homogeneous matrix. The translation is then set to (0, 0, 1),
    // one unit along z.
    Matrix4 Q = TooN::Identity;
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            Q(row, column) = static_cast<double>(Rx(row, column));
        }
    }
    Q(2, 3) = 1.0;
    Map map;
    auto tracker = activeTracker(map, TrackMode::ImageTargetExtended, true);
    // With the identity as the camera pose, the published pose matrix should be Q exactly. This
    // isolates the turn and offset that an extended image-target map applies.
    tracker->pose = Pose();
    KeyFrame plain = frameWith(nullptr);
    tracker->updateTargetState(plain);
    EXPECT_EQ(largestDifference(fromColumnMajor(tracker->targetState.poseMatrix), Q), 0.0);
    EXPECT_EQ(largestDifference(fromColumnMajor(tracker->targetState.externalPoseMatrix), TooN::Identity), 0.0);

    const Pose E = externalPose();
    KeyFrame withExternal = frameWith(&E);
    tracker->updateTargetState(withExternal);
    // An external pose is applied on the left of Q, just as it is applied on the left of the
    // camera pose in the other modes.
    EXPECT_LT(largestDifference(fromColumnMajor(tracker->targetState.poseMatrix), matrixOf(E.inverse()) * Q), 1e-6);
    EXPECT_EQ(largestDifference(fromColumnMajor(tracker->targetState.externalPoseMatrix), matrixOf(E)), 0.0);
}

TEST(SlamDescriptorTrackerState, PropertiesExtentsAndTheLostState) {
    test::SceneMap scene;
    // The points (-1, -2, 3) and (2, 1, 5) are expected as extents of mins then maxes: (-1, -2, 3,
    // 2, 1, 5).
    scene.addKeyFrame(Pose());
    scene.addPoint(TooN::makeVector(-1.0f, -2.0f, 3.0f));
    scene.addPoint(TooN::makeVector(2.0f, 1.0f, 5.0f));
    // The map's scale is updated before any tracker is built, so the object tracker sees these two
    // points at construction.
    MapWriter(scene.map).updateMapScale();
    MapWriter(scene.map).setName("office");

    auto objectTracker = activeTracker(scene.map, TrackMode::ObjectMap, true);
    objectTracker->targetWidth = 300;
    objectTracker->targetHeight = 200;
    // A point added later leaves an object map's extents as they were at construction.
    scene.addPoint(TooN::makeVector(9.0f, 9.0f, 9.0f));
    // The scale now includes (9, 9, 9). The expected extents still stop at (2, 1, 5), which shows
    // they were taken when the tracker was built.
    MapWriter(scene.map).updateMapScale();
    KeyFrame keyFrame = frameWith(nullptr);
    objectTracker->updateTargetState(keyFrame);
    const TargetProperties& properties = objectTracker->targetState.targetProperties;
    // The name comes from the map through setName.
    EXPECT_EQ(properties.name, "office");
    EXPECT_EQ(properties.extents, (std::array<float, 6>{-1.0f, -2.0f, 3.0f, 2.0f, 1.0f, 5.0f}));
    EXPECT_TRUE(properties.extended);
    EXPECT_EQ(properties.width, 300);
    EXPECT_EQ(properties.height, 200);

    // A fixed map leaves the size alone; an instant map's extents are the mapper's.
    auto instantTracker = activeTracker(scene.map, TrackMode::Instant);
    instantTracker->targetWidth = 300;
    instantTracker->updateTargetState(keyFrame);
    EXPECT_FALSE(instantTracker->targetState.targetProperties.extended);
    // Even with targetWidth set to 300, a fixed-map tracker publishes a width of -1.
    EXPECT_EQ(instantTracker->targetState.targetProperties.width, -1);
    const MapScales scales = instantTracker->mapper.getMapScales();
    // Index 3 is the first max (x), so it must equal the mapper's xMax.
    EXPECT_EQ(instantTracker->targetState.targetProperties.extents[3], static_cast<float>(scales.xMax));

    // Lost: the quality and the first flag go, the second stays, and the warm-up starts over.
    instantTracker->active = false;
    instantTracker->updateTargetState(keyFrame);
    EXPECT_EQ(instantTracker->targetState.extendedTrackingQuality, -1);
    EXPECT_FALSE(instantTracker->targetState.isTracked);
    EXPECT_TRUE(instantTracker->targetState.isValid);
    // Losing the target resets the warm-up count to zero. That is why tracking is reported again
    // only after a few updates.
    EXPECT_EQ(instantTracker->warmUpCount, 0);
    instantTracker->active = true;
    std::vector<bool> tracked;
    for (int update = 0; update < 5; ++update) {
        instantTracker->updateTargetState(keyFrame);
        tracked.push_back(instantTracker->targetState.isTracked);
    }
    // After reactivation, the first three updates report not tracked and the fourth and fifth
    // report tracked.
    EXPECT_EQ(tracked, (std::vector<bool>{false, false, false, true, true}));
}

// Initialising from a recognised map does not report tracked by itself. Of three runs on the
// plane's path, only the third is reported tracked.
TEST(SlamDescriptorTrackerState, ARelocalisedStartIsReportedTrackedFromTheThirdRun) {
    const test::TexturedPlane plane;
    Map map;
    plane.buildMap(map);
    auto tracker = test::trackerOver(map, TrackMode::Instant, false);
    InitResult result;
    result.initKind = 3;
    result.pose = test::TexturedPlane::pathPose(0);
    result.firstKeyFrame = plane.frameAt(result.pose);
    tracker->initTracking(test::pinholeCamera(), result);
    EXPECT_FALSE(tracker->targetState.isTracked);
    const Layer<unsigned char> unusedMask;
    std::vector<bool> tracked;
    for (int k = 0; k < 3; ++k) {
        MultiFrame frames = test::multiFrameOf(plane.frameAt(test::TexturedPlane::pathPose(k), k));
        ASSERT_TRUE(tracker->run(frames));
        tracked.push_back(tracker->targetState.isTracked);
        tracker->prepareForNextFrame(unusedMask);
    }
    EXPECT_EQ(tracked, (std::vector<bool>{false, false, true}));
}

// Object maps learn the scale and the alignment between the scaled map and the external world.
struct SlamTrackerAlignment : testing::Test {
    // This calls updateTargetState count times, each time with finePoseFound forced to `fine`. It
    // simulates that many frames of fine or coarse tracking.
    void frames(int count, bool fine) {
        for (int i = 0; i < count; ++i) {
            tracker->finePoseFound = fine;
            tracker->updateTargetState(keyFrame);
        }
    }

    // The map is declared before the tracker because members are built in declaration order, and
    // activeTracker binds the tracker to this map.
    Map map;
    std::unique_ptr<SlamDescriptorTracker> tracker = activeTracker(map, TrackMode::ObjectMap);
    Pose E = externalPose();
    // Every frame the fixture feeds carries E as its external pose, which the alignment is learned
    // against.
    KeyFrame keyFrame = frameWith(&E);
};

// The expected alignment is E^-1 times the camera pose with its translation scaled by the physical
// size. For example, translation (0.2, -0.1, 1.5) becomes (0.1, -0.05, 0.75).
TEST_F(SlamTrackerAlignment, APhysicalSizeIsTheScaleAtOnceAndTheEleventhFineFrameSetsTheAlignment) {
    MapWriter(map).get().setPhysicalSize(0.5);
    // A valid physical size is expected as the external scale after the first frame, with no wait.
    frames(1, true);
    EXPECT_EQ(tracker->externalScale, 0.5);
    frames(9, true);
    EXPECT_FALSE(tracker->alignmentKnown);
    frames(1, true);
    ASSERT_TRUE(tracker->alignmentKnown);
    Pose scaled = cameraPose();
    scaled.get_translation() *= 0.5f;
    EXPECT_LT(largestDifference(matrixOf(tracker->alignment), matrixOf(E.inverse() * scaled)), 1e-6);
}

// Ten fine frames followed by one coarse frame reset alignmentCount to 0. Another ten fine frames
// are then not enough, and the eleventh sets the alignment.
TEST_F(SlamTrackerAlignment, AFrameWithoutAFinePoseStartsTheCountOver) {
    MapWriter(map).get().setPhysicalSize(0.5);
    frames(10, true);
    frames(1, false);
    EXPECT_EQ(tracker->alignmentCount, 0);
    frames(10, true);
    EXPECT_FALSE(tracker->alignmentKnown);
    frames(1, true);
    EXPECT_TRUE(tracker->alignmentKnown);
}

TEST_F(SlamTrackerAlignment, ASizeThatIsNoLengthGivesNoScale) {
    // Zero, a negative size and NaN are each run through the same tracker. For each, the scale
    // stays -1 and no alignment is learned even after twelve fine frames.
    for (const double size : {0.0, -2.0, std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(size);
        MapWriter(map).get().setPhysicalSize(size);
        frames(12, true);
        EXPECT_EQ(tracker->externalScale, -1.0);
        EXPECT_FALSE(tracker->alignmentKnown);
    }
}

TEST(SlamDescriptorTrackerState, ALostFrameWithAnAlignmentTakesThePoseFromTheExternalPose) {
    Map map;
    auto tracker = activeTracker(map, TrackMode::ObjectMap);
    tracker->justInitialized = false;
    tracker->alignment = Pose(TooN::SO3<float>(TooN::makeVector(0.3f, 0.1f, -0.2f)), TooN::makeVector(1.0f, 2.0f, 3.0f));
    tracker->alignmentKnown = true;
    tracker->externalScale = 2.0;
    tracker->finePoseFound = false;
    tracker->coarsePoseFound = false;
    const Pose E = externalPose();
    KeyFrame keyFrame = frameWith(&E);
    // With no fine or coarse pose but a known alignment, the pose is expected to be E composed
    // with the alignment. The rotation is R_E * R_A, and the translation is (R_E * t_A + t_E)
    // divided by externalScale 2.
    tracker->evaluatePoseEstimation(keyFrame);
    const TooN::Matrix<3, 3, float> R = E.get_rotation().get_matrix() * tracker->alignment.get_rotation().get_matrix();
    const TooN::Vector<3, float> t =
        (E.get_rotation() * tracker->alignment.get_translation() + E.get_translation()) / 2.0f;
    EXPECT_LT(largestDifference(matrixOf(tracker->pose), matrixOf(Pose(TooN::SO3<float>(R), t))), 1e-6);
    // One frame carried by the external pose is counted. The tracker stays active with a coarse
    // pose, while trackingState still reports -1.
    EXPECT_EQ(tracker->externalPoseFrames, 1);
    EXPECT_TRUE(tracker->active);
    EXPECT_TRUE(tracker->coarsePoseFound);
    EXPECT_EQ(tracker->trackingState, -1);

    // Without an alignment the frame is simply lost.
    auto unaligned = activeTracker(map, TrackMode::ObjectMap);
    unaligned->finePoseFound = false;
    unaligned->coarsePoseFound = false;
    unaligned->evaluatePoseEstimation(keyFrame);
    // With no alignment there is nothing to carry the pose, so the tracker goes inactive and no
    // external-pose frame is counted.
    EXPECT_FALSE(unaligned->active);
    EXPECT_EQ(unaligned->externalPoseFrames, 0);
}

// An object map along the textured plane's path, with frames carrying the true pose as their
// external pose and an identity alignment of scale 1.
struct SlamTrackerExternalPoseMode : testing::Test {
    // The map is built from the plane and tracking is initialised at path pose 0. alignmentKnown
    // is set with scale 1, so a frame's external pose, which is the true path pose, maps directly
    // onto a tracker pose.
    SlamTrackerExternalPoseMode() {
        plane.buildMap(map);
        tracker = test::trackerOver(map, TrackMode::ObjectMap, false);
        InitResult result;
        result.initKind = 3;
        result.pose = test::TexturedPlane::pathPose(0);
        result.firstKeyFrame = plane.frameAt(result.pose);
        tracker->initTracking(test::pinholeCamera(), result);
        tracker->alignmentKnown = true;
        tracker->externalScale = 1.0;
    }

    // This stamps frame k with its true path pose as the external pose and with timestamp k. It
    // then runs, prepares for the next frame and returns the run's result.
    bool run(KeyFrame keyFrame, int k) {
        keyFrame.setExternalPose(test::TexturedPlane::pathPose(k));
        keyFrame->timestamp = k;
        MultiFrame frames = test::multiFrameOf(keyFrame);
        const bool active = tracker->run(frames);
        tracker->prepareForNextFrame(unusedMask);
        return active;
    }

    bool runAt(int k) { return run(plane.frameAt(test::TexturedPlane::pathPose(k), k), k); }

    bool lastFrameIs(const KeyFrame& keyFrame) const {
        // Two keyframes count as the same when neither orders before the other under operator<.
        return !(tracker->lastFrame < keyFrame) && !(keyFrame < tracker->lastFrame);
    }

    const test::TexturedPlane plane;
    Map map;
    std::unique_ptr<SlamDescriptorTracker> tracker;
    const Layer<unsigned char> unusedMask;
};

TEST_F(SlamTrackerExternalPoseMode, AFrameWhosePointsAreFoundAgainEndsTheMode) {
    ASSERT_TRUE(runAt(0));
    ASSERT_TRUE(runAt(1));
    // Lost: the external pose carries the tracker.
    ASSERT_TRUE(run(test::greyFrame(), 2));
    // The grey frame gives no points, so the pose comes from the external pose. With identity
    // alignment and scale 1, the error against the true pose stays below 1e-3.
    EXPECT_EQ(tracker->externalPoseFrames, 1);
    EXPECT_LT(test::TexturedPlane::imageError(tracker->pose, test::TexturedPlane::pathPose(2)), 1e-3f);
    const int stateWhenLost = tracker->trackingState;
    // The textured frame locks on again through the external pose's prediction; the next frame
    // follows its points by KLT from this one, where they were found.
    const KeyFrame relocked = plane.frameAt(test::TexturedPlane::pathPose(3), 3);
    EXPECT_TRUE(run(relocked, 3));
    // The relocked frame becomes the last frame, which the following run tracks its points from.
    EXPECT_TRUE(lastFrameIs(relocked));
    EXPECT_EQ(tracker->externalPoseFrames, 0);
    EXPECT_TRUE(tracker->finePoseFound);
    // The relock frame ends the external-pose count but keeps the state it had while lost. Only
    // the next frame, tracked normally, reports state 1.
    EXPECT_EQ(tracker->trackingState, stateWhenLost);
    EXPECT_LT(test::TexturedPlane::imageError(tracker->pose, test::TexturedPlane::pathPose(3)), 1.0f);
    // The next frame is tracked normally.
    EXPECT_TRUE(runAt(4));
    EXPECT_EQ(tracker->trackingState, 1);
}

TEST_F(SlamTrackerExternalPoseMode, TheThirdFailingFrameInARowEndsTracking) {
    ASSERT_TRUE(runAt(0));
    ASSERT_TRUE(run(test::greyFrame(), 1));
    ASSERT_EQ(tracker->externalPoseFrames, 1);
    const int stateWhenLost = tracker->trackingState;
    EXPECT_TRUE(run(test::greyFrame(), 2));
    EXPECT_EQ(tracker->externalPoseFrames, 2);
    // The first two grey frames in a row are carried by the external pose. The third makes run
    // return false and leaves the tracker inactive, with the tracking state it had when first
    // lost.
    EXPECT_FALSE(run(test::greyFrame(), 3));
    EXPECT_EQ(tracker->externalPoseFrames, 3);
    EXPECT_FALSE(tracker->isTrackerActive());
    EXPECT_EQ(tracker->trackingState, stateWhenLost);
}

// A row-major 4 x 4 orientation with these rotation rows and translation (1, 2, 3).
std::array<float, 16> orientationMatrix(const TooN::Matrix<3, 3, float>& rows) {
    // The layout is row-major, so the translation sits at indices 3, 7 and 11, and the last row is
    // (0, 0, 0, 1).
    return {rows(0, 0), rows(0, 1), rows(0, 2), 1.0f, rows(1, 0), rows(1, 1), rows(1, 2), 2.0f,
            rows(2, 0), rows(2, 1), rows(2, 2), 3.0f, 0.0f,       0.0f,       0.0f,       1.0f};
}

TEST(SlamDescriptorTrackerOrientation, OnlyAnInactiveInstantOrTwoViewTrackerFollowsAValidOrientation) {
    // quarterTurn turns x onto y about z. dependent has a second row twice its first, and zero has
    // no rows at all. Neither of those is a rotation.
    const TooN::Matrix<3, 3, float> quarterTurn = TooN::Data(0.0f, -1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f);
    const TooN::Matrix<3, 3, float> dependent = TooN::Data(1.0f, 0.0f, 0.0f, 2.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f);
    const TooN::Matrix<3, 3, float> zero = TooN::Zeros;
    struct Case {
        TrackMode mode;
        bool active;
        TooN::Matrix<3, 3, float> rows;
        bool used;
    };
    // Only the first two cases, an inactive Instant or TwoView tracker given a proper rotation,
    // are expected to publish. Being active, being an object map, or having a degenerate matrix
    // each leave the state untouched.
    const std::vector<Case> cases = {
        {TrackMode::Instant, false, quarterTurn, true},  {TrackMode::TwoView, false, quarterTurn, true},
        {TrackMode::Instant, true, quarterTurn, false},  {TrackMode::ObjectMap, false, quarterTurn, false},
        {TrackMode::Instant, false, dependent, false},   {TrackMode::Instant, false, zero, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.mode) << (c.active ? " active " : " ") << c.rows);
        Map map;
        auto tracker = test::trackerOver(map, c.mode, true);
        tracker->active = c.active;
        // Filling with 7 is a sentinel: any write by updateOrientation shows up as a value other
        // than 7.
        tracker->targetState.poseMatrix.fill(7.0f);
        tracker->targetState.externalPoseMatrix.fill(7.0f);
        std::array<float, 16> m = orientationMatrix(c.rows);
        tracker->updateOrientation(m.data());
        if (c.used) {
            // A used orientation publishes the identity as the pose matrix. The orientation itself
            // goes into the external matrix, with its translation (1, 2, 3).
            EXPECT_EQ(largestDifference(fromColumnMajor(tracker->targetState.poseMatrix), TooN::Identity), 0.0);
            EXPECT_EQ(largestDifference(fromColumnMajor(tracker->targetState.externalPoseMatrix),
                                        matrixOf(Pose(TooN::SO3<float>(c.rows), TooN::makeVector(1.0f, 2.0f, 3.0f)))),
                      0.0);
        } else {
            EXPECT_EQ(tracker->targetState.poseMatrix, (std::array<float, 16>{7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
                                                                              7, 7, 7}));
            EXPECT_EQ(tracker->targetState.externalPoseMatrix[0], 7.0f);
        }
    }
    Map map;
    auto tracker = test::trackerOver(map, TrackMode::Instant, true);
    tracker->targetState.poseMatrix.fill(7.0f);
    // A null matrix is expected to change nothing.
    tracker->updateOrientation(nullptr);
    EXPECT_EQ(tracker->targetState.poseMatrix[0], 7.0f);
}

TEST(SlamDescriptorTrackerOrientation, ASkewedRotationIsPublishedOrthonormal) {
    Map map;
    auto tracker = test::trackerOver(map, TrackMode::Instant, true);
    TooN::Matrix<3, 3, float> skewed = TooN::SO3<float>(TooN::makeVector(0.2f, -0.5f, 0.1f)).get_matrix();
    // These edits make the matrix neither orthogonal nor unit-scaled, so the published rotation
    // has to be re-orthonormalised.
    skewed(0, 1) += 0.03f;
    skewed(1, 0) -= 0.02f;
    skewed(2, 2) *= 1.05f;
    std::array<float, 16> m = orientationMatrix(skewed);
    tracker->updateOrientation(m.data());
    const Matrix4 V = fromColumnMajor(tracker->targetState.externalPoseMatrix);
    const TooN::Matrix<3, 3, double> R = V.slice<0, 0, 3, 3>();
    const TooN::Matrix<3, 3, double> product = R * R.T();
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            EXPECT_NEAR(product(row, column), row == column ? 1.0 : 0.0, 1e-6);
        }
    }
    // The first row keeps its direction.
    EXPECT_NEAR(R(0, 0) * static_cast<double>(skewed(0, 1)), R(0, 1) * static_cast<double>(skewed(0, 0)), 1e-6);
    // The translation passes through exactly, with no rounding.
    EXPECT_EQ(V(0, 3), 1.0);
    EXPECT_EQ(V(1, 3), 2.0);
    EXPECT_EQ(V(2, 3), 3.0);

    // With an external pose on the last frame, the orientation is seen through it.
    const Pose E = externalPose();
    // With the last frame's external pose set, the orientation is split as in the external-pose
    // cases of the matrix test. The pose matrix becomes E^-1 * O and the external matrix becomes
    // E.
    tracker->lastFrame.setExternalPose(E);
    const TooN::Matrix<3, 3, float> quarterTurn = TooN::Data(0.0f, -1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f);
    m = orientationMatrix(quarterTurn);
    tracker->updateOrientation(m.data());
    const Pose O(TooN::SO3<float>(quarterTurn), TooN::makeVector(1.0f, 2.0f, 3.0f));
    EXPECT_LT(largestDifference(fromColumnMajor(tracker->targetState.poseMatrix), matrixOf(E.inverse() * O)), 1e-6);
    EXPECT_EQ(largestDifference(fromColumnMajor(tracker->targetState.externalPoseMatrix), matrixOf(E)), 0.0);
}

}  // namespace
}  // namespace keldra
