/*
 * Checks PatchTracker against a small scene built by the support helpers. It covers construction
 * from an ImageTrackerConfiguration, the run, reset and prepareTracking cycle with its
 * extended-tracking callback, load-driven point counts, target-state reporting, obstruction checks
 * and drawing on a tracking mask, per-point tracking counts, and statistics output. Most tests
 * build a fresh tracker with makePatchTracker and start it on a 300 x 200 planar model. They then
 * set fields directly and call one method, so each behaviour is checked on its own. The fixture
 * resets the ConfigurationStore around every test because several tests change process-wide
 * defaults. The fixture also owns the TrackingPoint objects whose raw pointers the tests put into
 * the tracker's point lists.
 */
#include "engine/image_tracking/PatchTracker.h"

#include "engine/config/CVConfig.h"
#include "engine/config/ConfigurationStore.h"
#include "engine/diagnostics/InternalStats.h"
#include "engine/diagnostics/StatsFrameDataEntry.h"
#include "engine/diagnostics/StatsRefInfoEntry.h"
#include "engine/diagnostics/StatsTargetStats2d.h"
#include "engine/estimation/BundleOstrum.h"
#include "engine/estimation/MEstimator.h"
#include "engine/geometry/CameraBoundingBox.h"
#include "engine/image_tracking/InitResult.h"
#include "engine/image_tracking/MultiFrame.h"
#include "engine/tracking_point/TrackingPoint.h"
#include "tests/engine/image_tracking/support/PatchTrackerScene.h"
#include "tests/engine/support/DiagnosticStatics.h"

#include <gtest/gtest.h>

#include <TooN/so3.h>

#include <array>
#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace keldra {
namespace {

using test::facingPose;
using test::greyImage;
using test::keyFrameOf;
using test::keypointAt;
using test::makePatchTracker;
using test::planarModel;
using test::preparedFrame;
using test::startTracking;
using test::trackerCamera;
using Pose = TooN::SE3<float>;

// Used wherever a coordinate or scale must be not-a-number, to check that such values are skipped
// or treated as invalid rather than compared.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Builds a 300 x 200 target with two keypoints, at (60, 50) and (240, 150), and sets its target
// type. Type 0 is planar and type 1 is cylinder in the tests below.
Model2d smallModel(int type = 0) {
    Model2d model = planarModel(300, 200, {keypointAt(60, 50, 300, 200), keypointAt(240, 150, 300, 200)});
    model->targetType = type;
    return model;
}

// Wraps one key frame so that it can be passed to run(), which takes a MultiFrame.
MultiFrame multiFrameOf(const KeyFrame& keyFrame) {
    MultiFrame frames;
    frames.keyFrames.push_back(keyFrame);
    return frames;
}

// Element (r, c) of a column-major 4 x 4.
float at(const std::array<float, 16>& m, int r, int c) { return m[static_cast<std::size_t>(4 * c + r)]; }

// Checks the upper 3 x 4 block of a column-major pose matrix against R and t within the tolerance.
// It also checks the bottom row for exactly 0, 0, 0, 1.
void expectMatrixNear(const std::array<float, 16>& m, const TooN::Matrix<3, 3, float>& R, const TooN::Vector<3, float>& t,
                      float tolerance) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(at(m, r, c), R(r, c), tolerance) << "R" << r << c;
        }
        EXPECT_NEAR(at(m, r, 3), t[r], tolerance) << "t" << r;
        // at(m, 3, r) reads the bottom row; at(m, r, 3) above reads the translation column.
        EXPECT_EQ(at(m, 3, r), 0.0f);
    }
    EXPECT_EQ(at(m, 3, 3), 1.0f);
}

// Every test reads and writes the tracker's members directly, so the fixture only handles
// configuration resets and point ownership.
class PatchTrackerTest : public ::testing::Test {
protected:
    // Clears the defaults changed by earlier tests so the tracker sees the stock configuration.
    void SetUp() override { ConfigurationStore::reset(); }
    // Clears the defaults that this test set, so the next test does not inherit them.
    void TearDown() override { ConfigurationStore::reset(); }

    // A point of the test's own, found at (x, y).
    TrackingPoint* pointAt(float x, float y, bool found = true) {
        // The vector keeps each point alive for the whole test, because the tracker's coarsePoints
        // and finePoints lists hold only raw pointers.
        points.push_back(std::make_unique<TrackingPoint>());
        TrackingPoint* point = points.back().get();
        point->pixFound = TooN::makeVector(x, y);
        point->found = found;
        return point;
    }

    // Owns every point handed out by pointAt; these are destroyed only when the fixture is torn
    // down.
    std::vector<std::unique_ptr<TrackingPoint>> points;
};

// One table row per configuration. Cylinder switches the pose estimator, and MAX_NUM_PATCHES
// bounds the buffers and the point counts.
TEST_F(PatchTrackerTest, ConstructionTakesTheConfigurationAndBuildsItsPoseEstimator) {
    struct Case {
        const char* what;
        bool cylinder;
        int finePoints;        // set in the configuration
        int maxPatches;        // set in the configuration
        int expectedCoarse;    // working counts
        int expectedFine;
        int expectedBuffers;   // per array
        bool bundleAdjuster;
    };
    // Row three shows the clamp: 400 fine points but only 256 buffers gives a fine count of 256.
    // Row four shows that a negative patch maximum gives no buffers and zero for both counts.
    const Case cases[] = {
        {"planar", false, 90, 256, 40, 90, 256, false},
        {"cylinder", true, 150, 256, 40, 150, 256, true},
        {"a count above the buffers is cut to them", false, 400, 256, 40, 256, 256, false},
        {"no buffers at all", false, 90, -5, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageTrackerConfiguration configuration(false, c.cylinder);
        configuration.FINEPOINTS = c.finePoints;
        configuration.MAX_NUM_PATCHES = c.maxPatches;
        const std::unique_ptr<PatchTracker> tracker = makePatchTracker(configuration);

        // The name, dataset ids and tracker number come from the settings that makePatchTracker in
        // the support scene passes in.
        EXPECT_EQ(tracker->trackerName, "poster_3");
        EXPECT_EQ(tracker->datasetId, 42);
        EXPECT_EQ(tracker->callbackDatasetId, 77);
        EXPECT_EQ(tracker->targetState.trackerNumber, 3);
        EXPECT_EQ(tracker->trackerType, TrackerType::ImageTarget);
        // A fresh tracker has seen no frame, has run for no time and is not active until
        // startTracking.
        EXPECT_EQ(tracker->lastFrameId, -1);
        EXPECT_EQ(tracker->lastRunMilliseconds, 0.0);
        EXPECT_FALSE(tracker->extendedTracking);
        EXPECT_FALSE(tracker->isTrackerActive());
        EXPECT_EQ(tracker->coarsePointCount, c.expectedCoarse);
        EXPECT_EQ(tracker->finePointCount, c.expectedFine);
        EXPECT_EQ(tracker->coarseRadius, 5);
        EXPECT_EQ(tracker->fineRadius, 5);
        EXPECT_EQ(tracker->loadWeight, 1.0f);
        EXPECT_EQ(tracker->motionShift, 0.0f);
        // Depth scale and scale start at -1, so they stay apart from any measured value.
        EXPECT_EQ(tracker->depthScale, -1.0f);
        EXPECT_EQ(tracker->scale, -1.0);
        EXPECT_EQ(tracker->scaleEstimator.capacity, 200);
        EXPECT_FALSE(tracker->motionModel.useImageRotation);
        EXPECT_TRUE(tracker->frameRegion.empty());
        // The current and previous frames must not share image data from the start.
        EXPECT_FALSE(tracker->currentFrame.getSharedData() == tracker->previousFrame.getSharedData());
        // There are two buffer arrays, each with one 64-byte buffer per patch.
        ASSERT_EQ(tracker->patchBuffers.size(), 2u);
        for (const PatchTracker::PatchBufferArray& buffers : tracker->patchBuffers) {
            ASSERT_EQ(buffers.size(), static_cast<std::size_t>(c.expectedBuffers));
            for (const std::vector<unsigned char>& buffer : buffers) {
                EXPECT_EQ(buffer.size(), 64u);
            }
        }

        EstimatorInterface& estimator = *tracker->poseEstimator;
        // A cylinder target gets a BundleOstrum and a planar one an MEstimator, both behind
        // EstimatorInterface.
        EXPECT_EQ(dynamic_cast<BundleOstrum*>(&estimator) != nullptr, c.bundleAdjuster);
        EXPECT_EQ(dynamic_cast<MEstimator*>(&estimator) != nullptr, !c.bundleAdjuster);
        EXPECT_EQ(estimator.estimatorType, EstimatorType::Tukey);
        // Both kinds use Tukey loss with adaptive sigma. The planar sigma and threshold come from
        // 1.4826 and the cylinder ones from 2.24 and 5.991, with 10 or 30 iterations.
        EXPECT_EQ(estimator.lossSigma, c.cylinder ? 2.24 : 1.4826);
        EXPECT_DOUBLE_EQ(estimator.squaredErrorThreshold, c.cylinder ? 5.991 * 5.991 : 1.4826 * 1.4826);
        EXPECT_EQ(estimator.iterationCount, c.cylinder ? 30 : 10);
        EXPECT_TRUE(estimator.adaptiveSigma);
    }
}

// Passing a callback to makePatchTracker turns extended tracking on. The callback receives the
// callback dataset id, the tracker number, the model and a pose.
TEST_F(PatchTrackerTest, TheExtendedTrackingCallbackRunsFromTheSixthFrameAfterEachSetUp) {
    struct Call {
        std::int64_t datasetId;
        int trackerNumber;
        std::string model;
    };
    std::vector<Call> calls;
    const std::unique_ptr<PatchTracker> tracker =
        makePatchTracker(ImageTrackerConfiguration(false, false), [&calls](std::int64_t id, int number, Model2d& model,
                                                                      const Pose&) {
            calls.push_back({id, number, model->name});
        });
    EXPECT_TRUE(tracker->extendedTracking);
    // startTracking leaves both justInitialized and justSetUp set; these flags mark the first
    // frame after a set-up.
    startTracking(*tracker, smallModel(), facingPose(1.2f));
    EXPECT_TRUE(tracker->isTrackerActive());
    EXPECT_TRUE(tracker->justInitialized);
    EXPECT_TRUE(tracker->justSetUp);

    // The same plain grey frame is fed at every run, so the callback count depends only on how
    // many frames have passed since set-up.
    MultiFrame frames = multiFrameOf(preparedFrame(greyImage(90)));
    std::vector<std::size_t> callsAfterRun;
    for (int run = 1; run <= 7; ++run) {
        tracker->run(frames);
        callsAfterRun.push_back(calls.size());
    }
    // Runs 1 to 5 make no call. Run 6 makes the first call and run 7 the second, so the callback
    // fires on every frame from the sixth on.
    EXPECT_EQ(callsAfterRun, (std::vector<std::size_t>{0, 0, 0, 0, 0, 1, 2}));
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].datasetId, 77);
    EXPECT_EQ(calls[0].trackerNumber, 3);
    EXPECT_EQ(calls[0].model, "poster");
    // After run() the tracker keeps the last frame it saw as previousFrame, sharing that frame's
    // data.
    EXPECT_EQ(tracker->previousFrame.getSharedData(), frames.keyFrames.front().getSharedData());

    // reset() only marks a reset as pending. The next run performs the set-up, and the count of
    // frames starts again from there.
    tracker->reset();
    EXPECT_TRUE(tracker->resetPending);
    calls.clear();
    callsAfterRun.clear();
    for (int run = 1; run <= 6; ++run) {
        tracker->run(frames);
        callsAfterRun.push_back(calls.size());
    }
    // After the reset the callback again waits until the sixth run, and the pending flag has been
    // cleared by the first run.
    EXPECT_EQ(callsAfterRun, (std::vector<std::size_t>{0, 0, 0, 0, 0, 1}));
    EXPECT_FALSE(tracker->resetPending);
}

// The tracker is given a state that differs from a fresh one in every field reset() touches, so
// the checks that follow show which fields it clears.
TEST_F(PatchTrackerTest, ResetForgetsMotionScaleAndAnchorAndSetsUpAgainAtTheNextFrame) {
    const std::unique_ptr<PatchTracker> tracker = makePatchTracker(ImageTrackerConfiguration(false, false));
    startTracking(*tracker, smallModel(), facingPose(1.2f));
    tracker->framesSinceSetup = 9;
    tracker->justSetUp = false;
    tracker->justInitialized = false;
    tracker->scale = 0.3;
    tracker->targetInWorldValid = true;
    tracker->motionModel.historyCount = 4;
    // Adds one position pair so that the check on firstPositions has something to see cleared.
    tracker->scaleEstimator.addPosition(Pose(), Pose());

    tracker->reset();
    EXPECT_TRUE(tracker->resetPending);
    EXPECT_EQ(tracker->scale, -1.0);
    EXPECT_FALSE(tracker->targetInWorldValid);
    EXPECT_EQ(tracker->motionModel.historyCount, 0);
    EXPECT_TRUE(tracker->scaleEstimator.firstPositions.empty());
    // Nothing else until the next frame.
    EXPECT_EQ(tracker->framesSinceSetup, 9);

    KeyFrame frame = preparedFrame(greyImage(90));
    Pose predicted = tracker->pose;
    // The prepareTracking call that follows a reset sets up again. The counter returns to 0, both
    // set-up flags return, and the template pyramid is rebuilt.
    tracker->prepareTracking(frame, predicted);
    EXPECT_FALSE(tracker->resetPending);
    EXPECT_EQ(tracker->framesSinceSetup, 0);
    EXPECT_TRUE(tracker->justSetUp);
    EXPECT_TRUE(tracker->justInitialized);
    // The pyramid has four levels; level 1 halves the 300-pixel target width to 150.
    EXPECT_EQ(tracker->templatePyramid.levels.size(), 4u);
    EXPECT_EQ(tracker->templatePyramid.levels[1].width, 150);

    tracker->stopTracking();
    EXPECT_FALSE(tracker->isTrackerActive());
}

// Both an active and a stopped tracker are checked, because run() on a frame without an image must
// return the activity flag and still do nothing.
TEST_F(PatchTrackerTest, AFrameWithoutAnImageChangesNothingAndReportsTheActivity) {
    for (bool active : {true, false}) {
        SCOPED_TRACE(active ? "active" : "stopped");
        const std::unique_ptr<PatchTracker> tracker = makePatchTracker(ImageTrackerConfiguration(false, false));
        startTracking(*tracker, smallModel(), facingPose(1.2f));
        if (!active) {
            tracker->stopTracking();
        }
        tracker->lastRunMilliseconds = 123.0;
        const KeyFrame before = tracker->currentFrame;
        // empty carries a key frame that has a camera but no image; none carries no key frame at
        // all.
        MultiFrame empty = multiFrameOf(keyFrameOf(trackerCamera()));
        MultiFrame none;
        EXPECT_EQ(tracker->run(empty), active);
        EXPECT_EQ(tracker->run(none), active);
        // Neither run is timed or counted: the last run time, the current frame and the set-up
        // flags keep their earlier values.
        EXPECT_EQ(tracker->lastRunMilliseconds, 123.0);
        EXPECT_EQ(tracker->currentFrame.getSharedData(), before.getSharedData());
        EXPECT_EQ(tracker->framesSinceSetup, 0);
        EXPECT_TRUE(tracker->justInitialized);
    }
}

// Each step sets the average motion and calls setTrackingConfig with a frame time in milliseconds.
// It then checks the resulting weight and the coarse and fine counts, starting from 40 coarse and
// 90 fine at weight 1.
TEST_F(PatchTrackerTest, TheLoadBlendsThePointCountsAndTheMotionShiftsThemBetweenThePasses) {
    struct Step {
        float load;
        double averageMotion;
        float weight;  // afterwards
        int coarse;
        int fine;
    };
    struct Case {
        const char* what;
        bool dynamic;
        int framesSinceSetup;
        std::vector<Step> steps;
    };
    // Read from the rows: a 50 ms load lowers the weight by 0.5 per call. A load of 5 ms or less
    // raises it by 0.5, and loads in between leave it alone. Weight 1 gives 40/90, 0.5 gives 39/71
    // and 0 gives 35/53. At weight 0.5 with no motion, two points move from coarse to fine
    // (37/73). At weight 1 nothing moves, because 90 is already the top fine count.
    const Case cases[] = {
        {"dynamic configuration off", false, 20, {{50.0f, 0.0, 1.0f, 40, 90}, {50.0f, 0.0, 1.0f, 40, 90}}},
        {"before the fifth frame", true, 4, {{50.0f, 0.0, 1.0f, 40, 90}}},
        {"50 ms twice, then the low-power counts whatever the motion",
         true,
         5,
         {{50.0f, 0.08, 0.5f, 39, 71},
          {50.0f, 0.0, 0.0f, 35, 53},
          {50.0f, 0.04, 0.0f, 35, 53},
          {50.0f, 0.08, 0.0f, 35, 53},
          {50.0f, 1.0, 0.0f, 35, 53}}},
        {"20 ms changes no weight", true, 5, {{35.0f, 0.08, 0.5f, 39, 71}, {20.0f, 0.08, 0.5f, 39, 71}}},
        {"5 ms or less raises the weight", true, 5, {{50.0f, 0.08, 0.5f, 39, 71}, {0.0f, 0.08, 1.0f, 40, 90}}},
        {"no headroom for more coarse points at full weight", true, 5, {{0.0f, 0.08, 1.0f, 40, 90}}},
        {"slow motion moves points to the fine pass", true, 5, {{35.0f, 0.0, 0.5f, 37, 73}}},
        {"but never beyond the normal fine count", true, 5, {{0.0f, 0.0, 1.0f, 40, 90}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageTrackerConfiguration configuration(false, false);
        configuration.USE_DYNAMIC_CONFIG = c.dynamic;
        const std::unique_ptr<PatchTracker> tracker = makePatchTracker(configuration);
        // The frame counter is set directly because adaptation is skipped before the fifth frame
        // after set-up (row two uses 4).
        tracker->framesSinceSetup = c.framesSinceSetup;
        for (const Step& step : c.steps) {
            tracker->motionModel.averageMotion = step.averageMotion;
            tracker->setTrackingConfig(step.load);
            EXPECT_EQ(tracker->loadWeight, step.weight);
            EXPECT_EQ(tracker->coarsePointCount, step.coarse);
            EXPECT_EQ(tracker->finePointCount, step.fine);
            EXPECT_EQ(tracker->coarseRadius, 5);
            EXPECT_EQ(tracker->fineRadius, 5);
        }
    }
}

TEST_F(PatchTrackerTest, TheSpanBetweenTheConfigurationsIsTakenOnceAndFilesMoveOnlyItsEnds) {
    ImageTrackerConfiguration configuration(false, false);
    configuration.USE_DYNAMIC_CONFIG = true;
    // Takes the span now, unless an earlier adaptation has.
    const std::unique_ptr<PatchTracker> first = makePatchTracker(configuration);
    first->framesSinceSetup = 5;
    first->setTrackingConfig(20.0f);

    // Changes the file default, so the next configuration starts with 120 fine points.
    ConfigurationStore::Defaults<ImageTrackerConfiguration>::FINEPOINTS.set(120);
    ImageTrackerConfiguration fromFile(false, false);
    fromFile.USE_DYNAMIC_CONFIG = true;
    const std::unique_ptr<PatchTracker> tracker = makePatchTracker(fromFile);
    // Before any adaptation the tracker uses the configured 120.
    EXPECT_EQ(tracker->finePointCount, 120);
    tracker->framesSinceSetup = 5;
    tracker->motionModel.averageMotion = 0.08;
    // A 20 ms load keeps weight 1. The full-weight fine count then comes from the span fixed
    // earlier, 90, not from the 120 in the new configuration.
    tracker->setTrackingConfig(20.0f);
    EXPECT_EQ(tracker->coarsePointCount, 40);
    EXPECT_EQ(tracker->finePointCount, 90);
}

// For each target type, with and without an external pose on the frame, this checks the pose
// matrix reported in TargetState against one computed here.
TEST_F(PatchTrackerTest, TheTargetStateReportsThePoseInTheReportingFrameOfEachTargetType) {
    // s is the sine term of X below: a turn about x whose cosine is -1 but whose sine, in float,
    // is not exactly zero.
    const float s = -8.742278e-8f;
    const TooN::SO3<float> turn(TooN::makeVector(0.1f, -0.2f, 0.3f));
    // E is an arbitrary rotation and translation, used as the frame's external pose.
    const Pose E(turn, TooN::makeVector(0.4f, -0.1f, 0.2f));
    struct Case {
        const char* what;
        int type;
        Pose pose;
        bool external;
    };
    const Case cases[] = {
        {"planar at the identity", 0, Pose(), false},
        {"cylinder at the identity", 1, Pose(), false},
        {"planar, turned", 0, Pose(TooN::makeVector(0.01f, 0.02f, 0.7f, 0.3f, 0.1f, -0.2f)), false},
        {"planar with an external pose", 0, Pose(TooN::makeVector(0.01f, 0.02f, 0.7f, 0.3f, 0.1f, -0.2f)), true},
        {"cylinder with an external pose", 1, Pose(TooN::makeVector(0.01f, 0.02f, 0.7f, 0.3f, 0.1f, -0.2f)), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::unique_ptr<PatchTracker> tracker = makePatchTracker(ImageTrackerConfiguration(false, c.type == 1));
        // Cylinder rows (type 1) use a cylinder configuration so that the estimator matches the
        // model.
        startTracking(*tracker, smallModel(c.type), c.pose);
        KeyFrame frame = keyFrameOf(trackerCamera());
        if (c.external) {
            frame.setExternalPose(E);
        }
        tracker->currentFrame = frame;
        tracker->updateTargetState(frame);

        const TargetState& state = tracker->getTargetState();
        EXPECT_TRUE(state.isTracked);
        EXPECT_TRUE(state.isValid);
        // A tracked target reports full extended-tracking quality and the model's name, width and
        // type.
        EXPECT_EQ(state.extendedTrackingQuality, 1);
        EXPECT_EQ(state.targetProperties.name, "poster");
        EXPECT_EQ(state.targetProperties.width, 300);
        EXPECT_EQ(state.targetProperties.targetType, c.type);

        // The reporting frame: planar targets turned by (single-precision) pi about x and shifted
        // one unit along their z.
        const TooN::Matrix<3, 3, float> R = c.pose.get_rotation().get_matrix();
        TooN::Matrix<3, 3, float> reportedR = R;
        TooN::Vector<3, float> reportedT = c.pose.get_translation();
        if (c.type == 0) {
            const TooN::Matrix<3, 3, float> X = TooN::Data(1.0f, 0.0f, 0.0f, 0.0f, -1.0f, -s, 0.0f, s, -1.0f);
            reportedR = R * X;
            // Adding the third column of R moves the origin one unit along the target's own z
            // axis, as t + R * (0, 0, 1).
            reportedT += TooN::makeVector(R(0, 2), R(1, 2), R(2, 2));
        }
        if (c.external) {
            const TooN::Matrix<3, 3, float> ET = E.get_rotation().get_matrix().T();
            // With an external pose E, the reported pose becomes E's inverse applied to the target
            // pose: rotation E^T * R' and translation E^T * (t' - tE). The external pose itself is
            // reported exactly.
            expectMatrixNear(state.poseMatrix, ET * reportedR, ET * (reportedT - E.get_translation()), 2e-6f);
            expectMatrixNear(state.externalPoseMatrix, E.get_rotation().get_matrix(), E.get_translation(), 0.0f);
        } else {
            expectMatrixNear(state.poseMatrix, reportedR, reportedT, 2e-6f);
            // Without an external pose, the external matrix reports the identity.
            expectMatrixNear(state.externalPoseMatrix, TooN::Identity, TooN::Zeros, 0.0f);
        }
    }

    // At the identity pose the planar turn flips the y and z diagonal entries to exactly -1, and
    // the z shift puts 1 in the translation's z entry.
    const std::unique_ptr<PatchTracker> tracker = makePatchTracker(ImageTrackerConfiguration(false, false));
    startTracking(*tracker, smallModel(), Pose());
    tracker->updateTargetState(tracker->currentFrame);
    EXPECT_NEAR(at(tracker->targetState.poseMatrix, 1, 1), -1.0f, 0.0f);
    EXPECT_NEAR(at(tracker->targetState.poseMatrix, 2, 2), -1.0f, 0.0f);
    EXPECT_EQ(at(tracker->targetState.poseMatrix, 2, 3), 1.0f);
}

// Each case sets a frame scale and gives the factor applied to the camera-pixel box. A scale of
// 0.5 doubles the box, while 0 and NaN leave it at factor 1.
TEST_F(PatchTrackerTest, TheBoxIsReportedInCameraPixelsAndAnInactiveTrackerKeepsItsState) {
    struct Case {
        float frameScale;
        float factor;
    };
    for (const Case& c : {Case{1.0f, 1.0f}, Case{0.5f, 2.0f}, Case{0.0f, 1.0f}, Case{kNaN, 1.0f}}) {
        SCOPED_TRACE(::testing::Message() << "frame scale " << c.frameScale);
        const std::unique_ptr<PatchTracker> tracker = makePatchTracker(ImageTrackerConfiguration(false, false));
        startTracking(*tracker, smallModel(), facingPose(1.4f));
        KeyFrame frame = keyFrameOf(trackerCamera());
        frame->frameScale = c.frameScale;
        tracker->currentFrame = frame;
        tracker->depthScale = 1.5f;
        tracker->updateTargetState(frame);

        // The reference box comes from the same helper geometry, projecting the 300 x 200 target
        // at depth 1.4.
        const ovrix::sdk::Rectangle<int> box = calculateBoundingBox(trackerCamera(), facingPose(1.4f), 300, 200);
        ASSERT_GT(box.width, 0);
        const std::array<float, 6>& extents = tracker->targetState.targetProperties.extents;
        // Each corner is scaled and truncated on its own. The far corner is x plus the truncated
        // scaled width, and the same for y with the height.
        const float x = std::trunc(box.x * c.factor);
        const float y = std::trunc(box.y * c.factor);
        EXPECT_EQ(extents[0], x);
        EXPECT_EQ(extents[1], y);
        EXPECT_EQ(extents[3], x + std::trunc(box.width * c.factor));
        EXPECT_EQ(extents[4], y + std::trunc(box.height * c.factor));
        // extents[2] and extents[5] are not covered by the box; only slot 2 is checked, and it
        // stays 0.
        EXPECT_EQ(extents[2], 0.0f);
        EXPECT_EQ(tracker->targetState.depthScale, 1.5f);

        // Lost: the state stays that of the last tracked frame.
        const std::array<float, 16> tracked = tracker->targetState.poseMatrix;
        tracker->stopTracking();
        tracker->pose = facingPose(3.0f);
        tracker->depthScale = 4.0f;
        // A stopped tracker ignores the new pose and depth scale and keeps the state of its last
        // tracked frame.
        tracker->updateTargetState(frame);
        EXPECT_EQ(tracker->targetState.poseMatrix, tracked);
        EXPECT_EQ(tracker->targetState.depthScale, 1.5f);
    }
}

// getTargetSizeInFrame fills frameRegion on first use and returns its pixel area. Later calls
// reuse the region until it is cleared, even if the pose has moved.
TEST_F(PatchTrackerTest, TheFrameRegionIsComputedOncePerFrame) {
    const std::unique_ptr<PatchTracker> tracker = makePatchTracker(ImageTrackerConfiguration(false, false));
    startTracking(*tracker, smallModel(), facingPose(1.25f));
    tracker->currentFrame = keyFrameOf(trackerCamera());
    // 300 x 200 target pixels are 1 x 2/3 units: 400 x 266.67 pixels at depth 1.25.
    EXPECT_NEAR(tracker->getTargetSizeInFrame(), 400.0f * 800.0f / 3.0f, 0.5f);
    ASSERT_EQ(tracker->frameRegion.size(), 4u);
    // The target is centred on the principal point (320, 240). A 400-pixel width puts the left
    // corners at 320 - 200 = 120 and the right ones at 520. The top edge is at 240 - 266.67 / 2.
    EXPECT_NEAR(tracker->frameRegion[0][0], 120.0f, 1e-3f);
    EXPECT_NEAR(tracker->frameRegion[0][1], 240.0f - 400.0f / 3.0f, 1e-3f);
    EXPECT_NEAR(tracker->frameRegion[2][0], 520.0f, 1e-3f);
    // Doubling the depth would halve both sides, but the cached region keeps the old area.
    tracker->pose = facingPose(2.5f);
    EXPECT_NEAR(tracker->getTargetSizeInFrame(), 400.0f * 800.0f / 3.0f, 0.5f);
    tracker->frameRegion.clear();
    // Once the cache is cleared, the region is computed at depth 2.5: 200 x 133.33 pixels.
    EXPECT_NEAR(tracker->getTargetSizeInFrame(), 200.0f * 400.0f / 3.0f, 0.5f);
}

// The region is obstructed when a corner lies beyond the 640 x 480 image or is not a number. It is
// also obstructed when an inlier point's mask byte carries a coarse mark for another tracker's id.
// Each mask byte is a mark (224 region, 64 fine, 32 coarse) plus a tracker id.
TEST_F(PatchTrackerTest, TheRegionIsObstructedOutsideTheImageOrOnAnotherTrackersMarks) {
    struct Case {
        const char* what;
        float cornerX;        // of the region's second corner
        unsigned char byte;   // in the mask under the found point
        bool outsideFirst;    // a found point outside the mask comes first
        bool obstructed;
    };
    // A corner exactly on x = 640 is still inside, while 640.5 is outside. An id of 6 with no mark
    // bits does not obstruct, nor does this tracker's own id 5 with a region or fine mark.
    const Case cases[] = {
        {"a corner on the right border", 640.0f, 0, false, false},
        {"a corner half a pixel beyond it", 640.5f, 0, false, true},
        {"a corner that is not a number", kNaN, 0, false, true},
        {"a point on this tracker's region", 300.0f, 224 + 5, false, false},
        {"a point on this tracker's fine mark", 300.0f, 64 + 5, false, false},
        {"a point on another tracker's coarse mark", 300.0f, 32 + 6, false, true},
        {"a point on another tracker's id without a mark", 300.0f, 6, false, false},
        {"a point outside the mask does not end the test", 300.0f, 224 + 9, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::unique_ptr<PatchTracker> tracker = makePatchTracker(ImageTrackerConfiguration(false, false));
        startTracking(*tracker, smallModel(), facingPose(1.2f));
        tracker->currentFrame = keyFrameOf(trackerCamera());
        tracker->frameRegion = {TooN::makeVector(10.0f, 10.0f), TooN::makeVector(c.cornerX, 10.0f),
                                TooN::makeVector(600.0f, 470.0f), TooN::makeVector(10.0f, 480.0f)};
        // Gives this tracker id 5, so the bytes with id 5 count as its own marks.
        tracker->maskId = 5;
        // justSetUp is cleared so that the coarse points' counts are updated when no obstruction
        // is found.
        tracker->justSetUp = false;
        // The mask starts all zero apart from the one byte the case sets.
        Layer<unsigned char> mask(640, 480, nullptr, FrameColorSpace::Grey);
        *mask.ptr(100, 120) = c.byte;
        tracker->coarsePoints.clear();
        if (c.outsideFirst) {
            tracker->coarsePoints.push_back(pointAt(-3.0f, 120.0f));
            tracker->coarsePoints.push_back(pointAt(700.0f, 120.0f));
            tracker->coarsePoints.push_back(pointAt(kNaN, 120.0f));
        }
        // The coordinates are truncated, so the point at (100.7, 120.2) reads the byte at (100,
        // 120).
        TrackingPoint* point = pointAt(100.7f, 120.2f);
        point->isInlier = true;
        tracker->coarsePoints.push_back(point);
        tracker->prepareForNextFrame(mask);
        EXPECT_EQ(tracker->regionObstructed, c.obstructed);
        // Counts move only when nothing obstructs.
        EXPECT_EQ(point->trackingCount, c.obstructed ? 0 : 1);
    }
}

// Each stage decides which lists prepareForNextFrame updates. Within an updated list, each case
// checks the inlier rule on trackingCount and trackingRegressionCount and the resulting
// scoreTrackingCount.
TEST_F(PatchTrackerTest, TrackingCountsFollowInliersAndRegressions) {
    struct Case {
        bool inlier;
        int count;
        int regression;
        int expectedCount;
        int expectedRegression;
        double expectedScore;
    };
    // An inlier restarts a negative count at 1 (-3 gives 1) or adds one (60 gives 61), and clears
    // its regression. An outlier raises its regression by one and sets the count to minus that
    // (regression 2 gives 3 and count -3). The score is the count over 40, held within [-1, 1]: 61
    // gives 1.0 and -46 gives -1.0.
    const Case cases[] = {
        {true, -3, 2, 1, 0, 1.0 / 40.0},
        {false, 5, 2, -3, 3, -3.0 / 40.0},
        {true, 60, 0, 61, 0, 1.0},
        {false, 0, 45, -46, 46, -1.0},
    };
    struct Stage {
        const char* what;
        bool coarseGood;
        bool fineGood;
        bool justSetUp;
        bool coarseUpdated;
        bool fineUpdated;
    };
    // Fine points are updated only when both stages are good and the frame is not the one just
    // after set-up. Coarse points need only a good coarse stage.
    const Stage stages[] = {
        {"both stages good", true, true, false, true, true},
        {"just set up: coarse points only", true, true, true, true, false},
        {"fine stage failed", true, false, false, true, false},
        {"coarse stage failed", false, true, false, false, false},
    };
    for (const Stage& stage : stages) {
        SCOPED_TRACE(stage.what);
        const std::unique_ptr<PatchTracker> tracker = makePatchTracker(ImageTrackerConfiguration(false, false));
        startTracking(*tracker, smallModel(), facingPose(1.2f));
        tracker->currentFrame = keyFrameOf(trackerCamera());
        tracker->coarseTrackingGood = stage.coarseGood;
        tracker->fineTrackingGood = stage.fineGood;
        tracker->justSetUp = stage.justSetUp;
        tracker->coarsePoints.clear();
        tracker->finePoints.clear();
        for (const Case& c : cases) {
            // Each case adds one point to each list, so index i refers to the same case in both
            // lists.
            for (std::vector<TrackingPoint*>* list : {&tracker->coarsePoints, &tracker->finePoints}) {
                TrackingPoint* point = pointAt(100.0f, 100.0f);
                point->isInlier = c.inlier;
                point->trackingCount = c.count;
                point->trackingRegressionCount = c.regression;
                list->push_back(point);
            }
        }
        // An empty mask means no obstruction, so only the stage flags decide what is updated.
        tracker->prepareForNextFrame(Layer<unsigned char>());
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            for (const auto& [list, updated] : {std::pair{&tracker->coarsePoints, stage.coarseUpdated},
                                                std::pair{&tracker->finePoints, stage.fineUpdated}}) {
                const TrackingPoint& point = *(*list)[i];
                EXPECT_EQ(point.trackingCount, updated ? c.expectedCount : c.count) << "case " << i;
                EXPECT_EQ(point.trackingRegressionCount, updated ? c.expectedRegression : c.regression);
                // Points that were not updated keep their counts and show a score of 0.
                EXPECT_DOUBLE_EQ(point.scoreTrackingCount, updated ? c.expectedScore : 0.0);
            }
        }
    }
}

// drawTrackingMask fills the frame region with the region mark and draws a square of coarse or
// fine mark at each found point. All coordinates are shifted right by the masking exponent to fit
// a smaller mask.
TEST_F(PatchTrackerTest, TheTrackingMaskGetsTheRegionAndSquaresAtTheFoundPoints) {
    struct Case {
        const char* what;
        unsigned int maskingExponent;
        float firstCorner;   // x of the region's first corner
        int coarseCount;
    };
    const Case cases[] = {
        {"full resolution", 0, 100.0f, 40},
        {"mask at half resolution", 1, 100.0f, 40},
        {"a region that is not finite draws no region", 0, kNaN, 40},
        {"no squares for a count of 0", 0, 100.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The masking exponent is a process-wide CV default, so it is set before the tracker is
        // built. It is reset at the end of each case, and the fixture resets it again.
        ConfigurationStore::Defaults<CVConfig>::MASKING_SCALE_EXP.set(c.maskingExponent);
        const std::unique_ptr<PatchTracker> tracker = makePatchTracker(ImageTrackerConfiguration(false, false));
        startTracking(*tracker, smallModel(), facingPose(1.2f));
        tracker->frameRegion = {TooN::makeVector(c.firstCorner, 100.0f), TooN::makeVector(200.0f, 100.0f),
                                TooN::makeVector(200.0f, 200.0f), TooN::makeVector(100.0f, 200.0f)};
        // A fixed target area makes the square sizes depend only on the point counts.
        tracker->targetSizeInFrame = 10000.0f;
        tracker->coarsePointCount = c.coarseCount;
        // The not-found point at (350, 50) and the NaN point must leave the mask untouched.
        tracker->coarsePoints = {pointAt(300.0f, 300.0f), pointAt(350.0f, 50.0f, false), pointAt(kNaN, 10.0f)};
        tracker->finePoints = {pointAt(400.0f, 400.0f)};
        const int shift = static_cast<int>(c.maskingExponent);
        Layer<unsigned char> mask(640 >> shift, 480 >> shift, nullptr, FrameColorSpace::Grey);
        tracker->drawTrackingMask(trackerCamera(), mask, 0x25);

        // The tracker takes its maskId from the value it is given, and every mark below carries
        // that id.
        EXPECT_EQ(tracker->maskId, 5);
        // Reads the byte under a full-resolution pixel, scaled down the same way as the mask.
        const auto byteAt = [&](int x, int y) { return static_cast<int>(*mask.ptr(x >> shift, y >> shift)); };
        // (150, 150) lies inside the 100..200 square region; a NaN corner draws no region at all.
        EXPECT_EQ(byteAt(150, 150), std::isfinite(c.firstCorner) ? 224 + 5 : 0);
        EXPECT_EQ(byteAt(50, 50), 0);
        // Side trunc(sqrt(10000 / 40) * 2.5) = 39 around the coarse point, 26 around the fine.
        EXPECT_EQ(byteAt(300, 300), c.coarseCount > 0 ? 32 + 5 : 0);
        // (315, 315) is 15 pixels from the coarse point, within half of 39. (410, 410) is 10 from
        // the fine point, within half of 26. (420, 420) is 20 away, outside it.
        EXPECT_EQ(byteAt(315, 315), c.coarseCount > 0 ? 32 + 5 : 0);
        EXPECT_EQ(byteAt(350, 50), 0);
        EXPECT_EQ(byteAt(400, 400), 64 + 5);
        EXPECT_EQ(byteAt(410, 410), 64 + 5);
        EXPECT_EQ(byteAt(420, 420), 0);
        ConfigurationStore::Defaults<CVConfig>::reset();
    }

    // A masking exponent of 32 or more would shift beyond an int: every coordinate becomes 0.
    ConfigurationStore::Defaults<CVConfig>::MASKING_SCALE_EXP.set(40u);
    const std::unique_ptr<PatchTracker> tracker = makePatchTracker(ImageTrackerConfiguration(false, false));
    startTracking(*tracker, smallModel(), facingPose(1.2f));
    tracker->currentFrame = keyFrameOf(trackerCamera());
    // The one point lands at (0, 0) on the 8 x 8 mask, next to this tracker's own marks.
    // prepareForNextFrame then finds nothing obstructed.
    tracker->coarsePoints = {pointAt(300.0f, 300.0f)};
    Layer<unsigned char> mask(8, 8, nullptr, FrameColorSpace::Grey);
    tracker->drawTrackingMask(trackerCamera(), mask, 3);
    tracker->prepareForNextFrame(mask);
    EXPECT_FALSE(tracker->regionObstructed);
}

// updateInternalStats is called twice on purpose. The frame record gains one target entry per
// call, but the reference entry for the target is added only once.
TEST_F(PatchTrackerTest, StatisticsDescribeTheStagesThePointsAndTheTargetOnce) {
    const std::unique_ptr<PatchTracker> tracker = makePatchTracker(ImageTrackerConfiguration(false, false));
    const Model2d model = smallModel();
    startTracking(*tracker, model, facingPose(1.2f));
    tracker->currentFrame = keyFrameOf(trackerCamera());
    TrackingPoint* inlier = pointAt(10.0f, 20.0f);
    inlier->isInlier = true;
    inlier->modelPointIndex = 1;
    tracker->coarsePoints = {inlier, pointAt(-1.0f, -1.0f, false)};
    tracker->finePoints = {pointAt(30.0f, 40.0f)};
    tracker->fineIterations = 4;
    tracker->fineRmse = 0.25f;
    tracker->coarseTrackingGood = false;

    // The tracked points go into a process-wide map.
    const test::DiagnosticStaticsScope statics;
    InternalStats stats;
    tracker->updateInternalStats(stats);
    tracker->updateInternalStats(stats);
    ASSERT_EQ(stats.frameData.size(), 1u);
    // Two calls give two target records in a single frame entry.
    ASSERT_EQ(stats.frameData[0].targets2d.size(), 2u);
    const InternalStats::TargetStats_2d& record = stats.frameData[0].targets2d[0];
    EXPECT_EQ(record.idString, "poster");
    EXPECT_EQ(record.uniqueID, 3);
    EXPECT_EQ(record.valid.current, 1);
    // The coarse list has two points and one is found and inlier. The fine list has one found
    // point that is not an inlier.
    EXPECT_EQ(record.attemptedCoarse.current, 2);
    EXPECT_EQ(record.foundCoarse.current, 1);
    EXPECT_EQ(record.inlierCoarse.current, 1);
    EXPECT_EQ(record.attemptedFine.current, 1);
    EXPECT_EQ(record.foundFine.current, 1);
    EXPECT_EQ(record.inlierFine.current, 0);
    EXPECT_EQ(record.iterationsFineESM.current, 4);
    EXPECT_EQ(record.rmseFineESM.current, 0.25);
    // The stage flags are reported as set. Fine stays true because only the coarse flag was
    // cleared.
    EXPECT_FALSE(record.coarseTrackingGood.current);
    EXPECT_TRUE(record.fineTrackingGood.current);
    // The camera model is reported as fx, fy, cx, cy and then five zero distortion terms.
    EXPECT_EQ(record.defaultCameraModel.current, (std::vector<double>{500, 500, 320, 240, 0, 0, 0, 0, 0}));
    const double depth = tracker->pose.get_translation()[2];
    // The facing pose has no rotation or sideways shift. The translation (0, 0, depth) is followed
    // by an identity rotation in four terms.
    EXPECT_EQ(record.pose.current, (std::vector<double>{0, 0, depth, 1, 0, 0, 0}));
    EXPECT_EQ(record.finePose, (std::vector<double>{0, 0, 0, 1, 0, 0, 0}));

    // Track points are keyed by the model name followed by the tracker number. Coarse points come
    // first with listMarker 1, then fine points with listMarker 0.
    const std::vector<InternalStats::TrackPoint_2d>& tracked = InternalStats::TargetStats::_trackPoints.at("poster3");
    ASSERT_EQ(tracked.size(), 3u);
    EXPECT_EQ(tracked[0].id, 1);
    EXPECT_EQ(tracked[0].x, 10.0f);
    EXPECT_EQ(tracked[0].listMarker, 1);
    EXPECT_TRUE(tracked[0].isInlier);
    EXPECT_FALSE(tracked[1].found);
    EXPECT_EQ(tracked[2].listMarker, 0);
    EXPECT_EQ(tracked[2].y, 40.0f);

    int index = -1;
    ASSERT_TRUE(stats.findRefInfoEntry("poster", index));
    EXPECT_EQ(stats.refInfoEntries.size(), 1u);
    // The reference entry holds the target size and one point per model point, each with z set to
    // 1.
    const InternalStats::RefInfoEntry_2d& reference = stats.refInfoEntries[0].refInfo_2d;
    EXPECT_EQ(reference.targetWidth, 300);
    EXPECT_EQ(reference.targetHeight, 200);
    ASSERT_EQ(reference.points.size(), 2u);
    EXPECT_EQ(reference.points[1].x, model->modelPoints[1][0]);
    EXPECT_EQ(reference.points[1].z, 1.0f);
}

}  // namespace
}  // namespace keldra
