/*
 * Tests the refinement and smoothing stage of PatchTracker: the Gaussian pose filter, how
 * applyTemplateAlignment blends an alignment into the point pose and keeps its pose and distance
 * histories, when it unlocks and relocks the template, which optimiser settings the refinement
 * uses, and when calculateSecondPose switches to the mirrored planar pose. Poses are compared as
 * 6-vectors, translation first and then the rotation's logarithm, which is the form the filter and
 * poseHistory use. The fixture leaves a tracker in the locked state at kPointPose. Tests that loop
 * over cases call SetUp() again, so each case starts from a new tracker.
 */
#include "engine/image_tracking/PatchTracker.h"

#include "engine/config/ConfigurationStore.h"
#include "engine/estimation/EstimatorInterface.h"
#include "engine/map/KeyFrame.h"
#include "engine/tracking_point/TrackingPoint.h"
#include "tests/engine/image_tracking/support/KeyFrameScene.h"
#include "tests/engine/image_tracking/support/PatchTrackerScene.h"

#include <gtest/gtest.h>

#include <TooN/so3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace keldra {
namespace {

using test::keyFrameOf;
using test::makePatchTracker;
using test::startTracking;
using test::trackerCamera;
using Pose = TooN::SE3<float>;
using Vector6 = TooN::Vector<6, float>;

// Translation in components 0 to 2 and rotation log in 3 to 5, the layout the expected values
// below are built in and compared against poseHistory entries.
Vector6 vectorOfPose(const Pose& pose) {
    const TooN::Vector<3, float> w = pose.get_rotation().ln();
    const TooN::Vector<3, float>& t = pose.get_translation();
    return TooN::makeVector(t[0], t[1], t[2], w[0], w[1], w[2]);
}

// Inverse of vectorOfPose: components 3 to 5 go through exp to a rotation, 0 to 2 are the
// translation.
Pose poseOfVector6(const Vector6& v) {
    return Pose(TooN::SO3<float>::exp(v.slice<3, 3>()), v.slice<0, 3>());
}

// A pose whose vector lies `d` / 80 radians from `reference`'s, turned towards `towards`.
Pose disagreeingBy(const Pose& reference, double d, Vector6 towards = TooN::makeVector(0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f)) {
    // The result keeps r's length and makes an angle of d / 80 with it; the tracker reports that
    // back as a disagreement of about d, as the distance-history check below shows.
    const Vector6 r = vectorOfPose(reference);
    const double length = std::sqrt(r * r);
    // Gram-Schmidt: remove the part of `towards` along r, so `towards` must not be parallel to r,
    // then normalise it.
    towards -= ((towards * r) / (r * r)) * r;
    towards /= std::sqrt(towards * towards);
    const double angle = d / 80.0;
    // cos·r + sin·|r|·towards turns r in the plane of r and `towards` while keeping its length,
    // since the two terms are orthogonal.
    return poseOfVector6(static_cast<float>(std::cos(angle)) * r +
                         static_cast<float>(std::sin(angle) * length) * towards);
}

// Gaussian weights, newest first, over `count` entries.
std::vector<double> gaussianWeights(int count, double sigma) {
    // Weight i is exp(-0.5 (i / sigma)^2), index 0 the newest. For count 2 and sigma 0.5 the raw
    // weights 1 and e^-2 ≈ 0.135 normalise to 0.881 and 0.119. A count of zero or less gives an
    // empty vector.
    std::vector<double> w;
    double sum = 0.0;
    for (int i = 0; i < count; ++i) {
        w.push_back(std::exp(-0.5 * (i / sigma) * (i / sigma)));
        sum += w.back();
    }
    // Normalising makes the weights sum to 1, so a weighted sum of pose vectors stays on their
    // scale.
    for (double& value : w) {
        value /= sum;
    }
    return w;
}

// Component-wise check that names the failing index, since one pose vector mixes translation and
// rotation.
void expectVectorNear(const Vector6& actual, const Vector6& expected, float tolerance) {
    for (int j = 0; j < 6; ++j) {
        EXPECT_NEAR(actual[j], expected[j], tolerance) << "component " << j;
    }
}

// The pose the refinement starts from: far enough from the camera that the vectors are long.
const Pose kPointPose(TooN::SO3<float>(TooN::makeVector(0.2f, -0.1f, 0.05f)), TooN::makeVector(0.3f, -0.2f, 1.5f));

// Leaves a tracker in the locked state (fineTrackingGood, template not lost) with both pose and
// point pose at kPointPose and empty histories.
class PatchTrackerSmoothingTest : public ::testing::Test {
protected:
    // The single-keypoint planar model is enough here because these tests drive the refinement
    // directly. The point pose is set again after startTracking so every test starts from exactly
    // kPointPose.
    void SetUp() override {
        ConfigurationStore::reset();
        tracker = makePatchTracker(ImageTrackerConfiguration(false, false));
        startTracking(*tracker, test::planarModel(256, 192, {test::keypointAt(10, 10, 256, 192)}), kPointPose);
        tracker->pointPose = kPointPose;
        tracker->fineTrackingGood = true;
        tracker->templateLost = false;
    }
    // Resetting here as well keeps configuration changes from leaking into other test suites.
    void TearDown() override { ConfigurationStore::reset(); }

    // One frame whose alignment ends `d` from the point pose.
    void alignAt(double d) { tracker->applyTemplateAlignment(true, disagreeingBy(tracker->pose, d)); }

    // Replaced on every SetUp() call, which the looping tests rely on for a fresh state per case.
    std::unique_ptr<PatchTracker> tracker;
};

// used is min(count, available), and 0 for a count of zero or less: the filter takes at most
// `count` of the newest poses and never more than the list holds.
TEST_F(PatchTrackerSmoothingTest, TheGaussianFilterWeighsTheNewestPosesMost) {
    std::vector<Vector6> poses;
    // Six distinct vectors whose components grow differently with k, so a wrong weight or a wrong
    // order shows in some component.
    for (int k = 1; k <= 6; ++k) {
        const float f = static_cast<float>(k);
        poses.push_back(TooN::makeVector(f, -2.0f * f, f * f, 0.1f * f, 1.0f, -f));
    }
    struct Case {
        int count;
        double sigma;
        std::size_t available;
        int used;
    };
    for (const Case& c : {Case{2, 0.5, 2, 2}, Case{5, 1.0, 6, 5}, Case{5, 0.5, 6, 5}, Case{5, 1.0, 3, 3},
                          Case{0, 1.0, 3, 0}, Case{-2, 1.0, 3, 0}}) {
        SCOPED_TRACE(::testing::Message() << "count " << c.count << ", sigma " << c.sigma << ", " << c.available
                                          << " poses");
        // The first `available` poses; the back of the list is the newest.
        const std::vector<Vector6> list(poses.begin(), poses.begin() + static_cast<std::ptrdiff_t>(c.available));
        Vector6 expected = TooN::Zeros;
        const std::vector<double> w = gaussianWeights(c.used, c.sigma);
        for (int i = 0; i < c.used; ++i) {
            // Weight i applies to entry size - 1 - i, counting back from the newest.
            expected += static_cast<float>(w[static_cast<std::size_t>(i)]) * list[list.size() - 1 - static_cast<std::size_t>(i)];
        }
        // Preset to ones so that, for counts of 0 and -2, the filter must write zeros rather than
        // leave the output untouched.
        Vector6 out = TooN::Ones;
        PatchTracker::gaussianPoseFilter(c.count, c.sigma, list, out);
        expectVectorNear(out, expected, 1e-5f);
    }
    // At d = 0.5 the newer of two poses gets 1 / (1 + e^-2).
    EXPECT_NEAR(gaussianWeights(2, 0.5)[0], 0.881, 0.0005);
}

// A single agreeing alignment: the point pose becomes a two-pose Gaussian blend of the alignment
// (newest) and the previous pose, with sigma equal to the disagreement. At d = 0.5 the alignment
// gets weight 0.881.
TEST_F(PatchTrackerSmoothingTest, AnAgreeingAlignmentIsBlendedInByTheAgreement) {
    const Pose aligned = disagreeingBy(tracker->pose, 0.5);
    const Vector6 before = vectorOfPose(tracker->pose);
    // Optimiser results set by hand, to check that applyTemplateAlignment copies them into
    // fineIterations, fineRmse and templateOccludedFraction.
    tracker->templateOptimizer.acceptedSteps = 3;
    tracker->templateOptimizer.finalCost = 0.75f;
    tracker->templateOptimizer.occludedFraction = 0.125f;
    tracker->applyTemplateAlignment(true, aligned);

    ASSERT_EQ(tracker->alignmentDistanceHistory.size(), 1u);
    // acos near 1 in single precision: a few thousandths.
    EXPECT_NEAR(tracker->alignmentDistanceHistory[0], 0.5, 3e-3);
    const std::vector<double> w = gaussianWeights(2, 0.5);
    expectVectorNear(vectorOfPose(tracker->pointPose),
                     static_cast<float>(w[0]) * vectorOfPose(aligned) + static_cast<float>(w[1]) * before, 2e-5f);
    // After the blend, pose and point pose hold the same result.
    expectVectorNear(vectorOfPose(tracker->pose), vectorOfPose(tracker->pointPose), 1e-6f);
    // The blended pose is recorded, which is what later feeds the five-pose filter.
    EXPECT_EQ(tracker->poseHistory.size(), 1u);
    EXPECT_FALSE(tracker->templateLost);
    EXPECT_EQ(tracker->fineIterations, 3);
    EXPECT_EQ(tracker->fineRmse, 0.75f);
    EXPECT_EQ(tracker->templateOccludedFraction, 0.125f);
}

// The blend's sigma is the current disagreement until five distances are held; then it is their
// mean (1.0, 1.2, 1.4, 1.0, 0.9 give 1.1) and four are kept. A distance of 1.6 empties the history
// and blends with 1.6 itself. The four distances after that use their own values, so the last one
// blends with 0.8.
TEST_F(PatchTrackerSmoothingTest, FiveCloseDisagreementsAreAveragedAndALargeOneStartsAgain) {
    struct Case {
        const char* what;
        std::vector<double> distances;
        double lastSigma;          // the disagreement the last frame blends with
        std::size_t historyAfter;  // distances kept afterwards
    };
    const Case cases[] = {
        {"five close frames average", {1.0, 1.2, 1.4, 1.0, 0.9}, 1.1, 4},
        {"1.6 clears the history", {1.0, 1.0, 1.6}, 1.6, 0},
        {"and the next four use their own", {1.0, 1.0, 1.6, 1.0, 1.3, 1.0, 0.8}, 0.8, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh tracker per case, so histories from one case cannot reach the next.
        SetUp();
        Vector6 before = TooN::Zeros;
        Pose aligned;
        for (double d : c.distances) {
            // Without the five-pose filter, which a sixth smoothed pose would start.
            tracker->poseHistory.clear();
            // Captured before each call, so after the loop it holds the pose the last frame was
            // blended with.
            before = vectorOfPose(tracker->pose);
            aligned = disagreeingBy(tracker->pose, d);
            tracker->applyTemplateAlignment(true, aligned);
        }
        EXPECT_EQ(tracker->alignmentDistanceHistory.size(), c.historyAfter);
        const std::vector<double> w = gaussianWeights(2, c.lastSigma);
        expectVectorNear(vectorOfPose(tracker->pointPose),
                         static_cast<float>(w[0]) * vectorOfPose(aligned) + static_cast<float>(w[1]) * before, 1e-4f);
        EXPECT_FALSE(tracker->templateLost);
    }
}

// Five alignments fill poseHistory. The sixth keeps the size at five by dropping the oldest entry
// and replaces the output with a five-pose filter. Sigma is min(1 / d, 1): 1 at d = 0.5 and about
// 0.505 at d = 1.98, which stays under the 2 that unlocks the template.
TEST_F(PatchTrackerSmoothingTest, TheSixthSmoothedPoseStartsTheFivePoseFilter) {
    for (double d : {0.5, 1.98}) {
        SCOPED_TRACE(::testing::Message() << "disagreement " << d);
        SetUp();
        for (int frame = 1; frame <= 5; ++frame) {
            alignAt(d);
        }
        ASSERT_EQ(tracker->poseHistory.size(), 5u);
        // Copied before the sixth frame, so the expected value uses the entries the filter saw.
        const std::vector<Vector6> history = tracker->poseHistory;
        alignAt(d);
        EXPECT_EQ(tracker->poseHistory.size(), 5u);
        // The sixth entry is the two-pose blend; the output filters the newest five with
        // sigma min(1 / d, 1).
        const Vector6 sixth = tracker->poseHistory.back();
        const std::vector<double> w = gaussianWeights(5, std::min(1.0 / d, 1.0));
        Vector6 expected = static_cast<float>(w[0]) * sixth;
        // history[size - i] for i = 1 to 4 are the four newest earlier entries, which follow the
        // new sixth entry in the weighting.
        for (std::size_t i = 1; i < 5; ++i) {
            expected += static_cast<float>(w[i]) * history[history.size() - i];
        }
        expectVectorNear(vectorOfPose(tracker->pointPose), expected, 1e-4f);
        expectVectorNear(vectorOfPose(tracker->pose), vectorOfPose(tracker->pointPose), 1e-6f);
        // The old second entry is now first, which shows exactly one entry was dropped from the
        // front.
        EXPECT_EQ(history[1], tracker->poseHistory[0]);
    }
}

// Each case is rejected: the histories are emptied, the output stays the unrefined pose of the
// points, and templateLost takes the expected value. Then a sequence checks how an unlocked
// template locks again.
TEST_F(PatchTrackerSmoothingTest, ADisagreeingOrFailedAlignmentUnlocksTheTemplateUntilFourCloseFrames) {
    struct Case {
        const char* what;
        bool ok;
        Pose aligned;
        bool distant;  // the point pose far from the camera
        bool startLost;
        bool startFineGood;
        bool lostAfter;
    };
    // Far from the camera a turn of 2.1 radians hardly changes the pose vector.
    const Pose distant(kPointPose.get_rotation(), TooN::makeVector(0.0f, 0.0f, 100.0f));
    // The rotation vector's y component of 2.0, against kPointPose's -0.1, is the jump. Both poses
    // use the same far translation, so the full pose vectors stay close and only the rotation
    // check can reject it.
    const Pose jumped(TooN::SO3<float>(TooN::makeVector(0.2f, 2.0f, 0.05f)), TooN::makeVector(0.0f, 0.0f, 100.0f));
    const Case cases[] = {
        {"disagreement above 2", true, disagreeingBy(kPointPose, 3.0), false, false, true, true},
        {"a rotation jump above 2", true, jumped, true, false, true, true},
        {"a failed alignment", false, disagreeingBy(kPointPose, 0.5), false, false, true, true},
        {"agreement while unlocked", true, disagreeingBy(kPointPose, 0.5), false, true, true, true},
        {"agreement after a failed fine estimate", true, disagreeingBy(kPointPose, 0.5), false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        if (c.distant) {
            tracker->pose = distant;
        }
        tracker->templateLost = c.startLost;
        tracker->fineTrackingGood = c.startFineGood;
        // Three entries each are put in first, so the test can see that a rejection empties both
        // histories.
        tracker->poseHistory.assign(3, Vector6(TooN::Zeros));
        tracker->alignmentDistanceHistory.assign(3, 1.0);
        // While locked the disagreement is measured against the pose, so the point pose may
        // differ; while unlocked against the point pose.
        tracker->pointPose = c.startLost ? tracker->pose
                                         : Pose(TooN::makeVector(0.1f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f)) * tracker->pose;
        // The pose before the call; after a rejection, both outputs must equal it.
        const Pose pose = tracker->pose;
        tracker->templateOptimizer.acceptedSteps = 2;
        tracker->templateOptimizer.finalCost = 0.5f;
        tracker->applyTemplateAlignment(c.ok, c.aligned);

        EXPECT_TRUE(tracker->poseHistory.empty());
        EXPECT_TRUE(tracker->alignmentDistanceHistory.empty());
        // The output is the pose of the points, unrefined.
        expectVectorNear(vectorOfPose(tracker->pointPose), vectorOfPose(pose), 1e-6f);
        expectVectorNear(vectorOfPose(tracker->pose), vectorOfPose(pose), 1e-6f);
        // A failed alignment resets the optimiser first, its accepted steps with it.
        EXPECT_EQ(tracker->fineIterations, c.ok ? 2 : 0);
        EXPECT_EQ(tracker->fineRmse, c.ok ? 0.5f : 0.0f);
        EXPECT_EQ(tracker->templateLost, c.lostAfter);
        // Every case, including a start with fineTrackingGood false, ends with it true.
        EXPECT_TRUE(tracker->fineTrackingGood);
    }

    // Unlocked, four close agreements in a row lock it again; a far one in between counts down.
    SetUp();
    // Trace: close frames count 1, 2; the 1.5 counts down to 1; the next close frames reach 2, 3
    // and then 4 at the sixth frame, which locks. Starting over from zero would lock only at the
    // seventh.
    tracker->templateLost = true;
    std::vector<bool> lost;
    for (double d : {1.0, 1.0, 1.5, 1.0, 1.0, 1.0, 1.0}) {
        // Measured from the point pose, because while unlocked the disagreement is taken against
        // it.
        tracker->applyTemplateAlignment(true, disagreeingBy(tracker->pointPose, d));
        lost.push_back(tracker->templateLost);
    }
    EXPECT_EQ(lost, (std::vector<bool>{true, true, true, true, true, false, false}));
}

// The refinement on a rendered tilted target, started from a pose perturbed by 0.15 degrees and a
// few millimetres. The optimiser settings depend on the state: locked gives radius 100 and
// occlusion threshold 0.8, unlocked gives 10000 and 1.1. Both states share the Tukey estimator,
// sigma factor 1, 10 iterations and no camera intrinsics.
TEST_F(PatchTrackerSmoothingTest, TheRefinementAlignsTheRenderedTargetWithTheSettingsOfItsState) {
    const TooN::SE3<float> truth = test::tiltedTargetPose();
    test::TargetScene scene(truth, 1);
    // The model is sized to the rendered target, so its corners match the scene's corner error.
    scene.model->width = test::kTargetWidth;
    scene.model->height = test::kTargetHeight;
    const Pose start = test::perturbed(truth, TooN::makeVector(0.3f, -1.0f, 0.2f), 0.15f * test::kDegree,
                                       TooN::makeVector(0.003f, -0.002f, 0.0f));
    struct Case {
        const char* what;
        bool lost;
        double radius;
        float occlusion;
    };
    for (const Case& c : {Case{"locked", false, 100.0, 0.8f}, Case{"unlocked", true, 10000.0, 1.1f}}) {
        SCOPED_TRACE(c.what);
        // startTracking is called again for each case so the second case does not start from what
        // the first left behind.
        startTracking(*tracker, scene.model, start);
        tracker->currentFrame = scene.keyFrame;
        tracker->pose = start;
        tracker->pointPose = start;
        tracker->fineTrackingGood = true;
        tracker->templateLost = c.lost;
        // Measures the target's size in the current frame before the estimate runs.
        tracker->getTargetSizeInFrame();
        const float before = scene.cornerError(start);
        tracker->estimatePoseTemplateAndSmoothing(scene.keyFrame);
        // Read after the estimate, so it holds the configuration this refinement actually used.
        const TemplateOptimizer::Config& used = tracker->templateOptimizer.config;
        EXPECT_EQ(used.initialRadius, c.radius);
        EXPECT_EQ(used.occlusionThreshold, c.occlusion);
        EXPECT_EQ(used.estimatorType, EstimatorType::Tukey);
        EXPECT_EQ(used.sigmaFactor, 1.0f);
        EXPECT_EQ(used.maxIterations, 10);
        EXPECT_FALSE(used.useCameraIntrinsics);
        // Aligned from a point pose near the truth, the output does not move away from it.
        EXPECT_LE(scene.cornerError(tracker->pointPose), before + 0.05f);
        EXPECT_TRUE(tracker->fineTrackingGood);
    }
}

// The other planar solution as the second pose computes it: the rotation's first two columns
// mirrored by I - 2 t t^T / |t|^2 (in double precision), the third their cross product.
Pose mirroredPose(const Pose& pose) {
    // L is |t|^2 in double, and A = I - 2 t t^T / L is the reflection in the plane normal to t.
    const TooN::Matrix<3, 3, float> R = pose.get_rotation().get_matrix();
    const TooN::Vector<3, float> t = pose.get_translation();
    const double L = static_cast<double>(t[0]) * t[0] + static_cast<double>(t[1]) * t[1] + static_cast<double>(t[2]) * t[2];
    TooN::Matrix<3, 3, double> A = TooN::Identity;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            A(i, j) -= 2.0 * static_cast<double>(t[i]) * static_cast<double>(t[j]) / L;
        }
    }
    const TooN::Vector<3, double> c0 = A * TooN::makeVector<double>(R(0, 0), R(1, 0), R(2, 0));
    const TooN::Vector<3, double> c1 = A * TooN::makeVector<double>(R(0, 1), R(1, 1), R(2, 1));
    // A reflection has determinant -1, so mirroring the third column too would not give a
    // rotation; the cross product of the mirrored first two columns gives a proper, right-handed
    // one.
    const TooN::Vector<3, double> c2 = c0 ^ c1;
    TooN::Matrix<3, 3, float> M;
    for (int r = 0; r < 3; ++r) {
        M(r, 0) = static_cast<float>(c0[r]);
        M(r, 1) = static_cast<float>(c1[r]);
        M(r, 2) = static_cast<float>(c2[r]);
    }
    // The translation is kept; only the rotation is mirrored.
    return Pose(TooN::SO3<float>(M), t);
}

// Adds a set of measured points. `points` owns them and `list` holds the raw pointers
// calculateSecondPose takes, which stay valid until the next seeAt.
class PatchTrackerSecondPoseTest : public PatchTrackerSmoothingTest {
protected:
    // Points of the plane z = 1 seen at `truth`, measured with a little noise.
    void seeAt(const Pose& truth) {
        points.clear();
        list.clear();
        const CameraModel_<float> camera = trackerCamera();
        // An 8 by 6 grid over x in [-0.45, 0.45] and y in [-0.3, 0.3] on the plane z = 1,
        // projected through `truth` and the tracker camera.
        for (int i = 0; i < 48; ++i) {
            auto point = std::make_unique<TrackingPoint>();
            point->worldPos = TooN::makeVector(-0.45f + 0.9f * static_cast<float>(i % 8) / 7.0f,
                                               -0.3f + 0.6f * static_cast<float>(i / 8) / 5.0f, 1.0f);
            const TooN::Vector<3, float> c = truth * point->worldPos;
            TooN::Vector<2, float> pixel;
            camera.projectPt(TooN::makeVector(c[0] / c[2], c[1] / c[2]), pixel);
            // (i * 7) % 5 - 2 runs over -2 to 2, so the noise is at most ±0.3 px, with opposite
            // signs in x and y.
            const float noise = 0.3f * static_cast<float>((i * 7) % 5 - 2) / 2.0f;
            point->pixFound = pixel + TooN::makeVector(noise, -noise);
            // Point 3 starts not found, so the tests can see whether taking the second pose
            // rewrites the points' found flags.
            point->found = i != 3;
            list.push_back(point.get());
            points.push_back(std::move(point));
        }
        tracker->currentFrame = keyFrameOf(camera);
    }

    // The mirrored pose's estimate error for the fine pose `fine`.
    float secondError(const Pose& fine) {
        // The fine estimate's error is 1.0 here; only the second pose's error is wanted.
        tracker->finePose = fine;
        PoseResult probe;
        probe.inlierError = 1.0f;
        bool motion = true;
        tracker->calculateSecondPose(list, probe, motion);
        // Clears any vote the probe cast, so it does not count towards the two wins the tests
        // count.
        tracker->secondPoseVotes = 0;
        return tracker->secondPoseResult.inlierError;
    }

    std::vector<std::unique_ptr<TrackingPoint>> points;
    std::vector<TrackingPoint*> list;
};

// The points are seen at the mirror of the fine pose, so the second estimate fits far better than
// the fine one. The first winning frame only votes; the second takes the mirrored pose, locks
// nothing, clears the motion model's history and stops the motion update.
TEST_F(PatchTrackerSecondPoseTest, TheMirroredPoseIsTakenOnItsSecondWinningFrame) {
    const Pose fine(TooN::SO3<float>(TooN::makeVector(0.3f, 0.25f, 0.05f)), TooN::makeVector(0.02f, -0.03f, 1.25f));
    const Pose mirror = mirroredPose(fine);
    const TooN::Vector<3, float> b = mirror.get_rotation().ln();
    // Keeps the mirror's rotation x and y components between 0.05 and 0.8, clear of the tilt
    // limits tested below, so a win is possible.
    ASSERT_GT(std::fabs(b[0]), 0.05f);
    ASSERT_LT(std::fabs(b[0]), 0.8f);
    ASSERT_GT(std::fabs(b[1]), 0.05f);
    ASSERT_LT(std::fabs(b[1]), 0.8f);
    seeAt(mirror);
    tracker->finePose = fine;
    tracker->pose = fine;
    // Makes the ratio threshold 2 × 0.25 + 1.1 = 1.6; the fine error of 4 against a second error
    // under 0.2 gives a ratio above 20.
    tracker->templateOccludedFraction = 0.25f;
    tracker->motionModel.historyCount = 3;
    PoseResult fineResult;
    fineResult.inlierError = 4.0f;

    bool motionUpdate = true;
    tracker->calculateSecondPose(list, fineResult, motionUpdate);
    EXPECT_EQ(tracker->secondPoseVotes, 1);
    EXPECT_TRUE(motionUpdate);
    EXPECT_FALSE(tracker->templateLost);
    // One vote changes nothing yet: the pose, the motion update and the points stay as they were.
    EXPECT_EQ(tracker->pose.get_translation(), fine.get_translation());
    EXPECT_FALSE(points[3]->found);
    EXPECT_TRUE(points[4]->found);
    EXPECT_LT(tracker->secondPoseResult.inlierError, 0.2f);

    tracker->calculateSecondPose(list, fineResult, motionUpdate);
    EXPECT_EQ(tracker->secondPoseVotes, 0);
    EXPECT_FALSE(motionUpdate);
    EXPECT_TRUE(tracker->templateLost);
    EXPECT_EQ(tracker->motionModel.historyCount, 0);
    const TooN::Vector<3, float> dt = tracker->pose.get_translation() - mirror.get_translation();
    // The taken pose is the second estimate, within 1 cm of the mirror.
    EXPECT_LT(std::sqrt(dt * dt), 0.01f);
    // The points keep what the second estimate found.
    EXPECT_TRUE(points[3]->found);
}

// A win needs a fine-to-second error ratio of at least 2 × occluded fraction + 1.1 and a fine
// rotation whose x component lies within limits: 0.3 wins, but 0.03 and 1.0 do not, even with a
// fine error of 100.
TEST_F(PatchTrackerSecondPoseTest, AWinNeedsTheRatioAndTheTilt) {
    const Pose tilted(TooN::SO3<float>(TooN::makeVector(0.3f, 0.25f, 0.05f)), TooN::makeVector(0.02f, -0.03f, 1.25f));
    seeAt(mirroredPose(tilted));
    tracker->templateOccludedFraction = 0.3f;
    const float e2 = secondError(tilted);
    ASSERT_GT(e2, 0.0f);
    // A fine error whose ratio to the second error is exactly 2 x 0.3 + 1.1, and one just below.
    const float threshold = 2.0f * tracker->templateOccludedFraction + 1.1f;
    // Float rounding can make threshold × e2 divided by e2 miss the threshold, so the search steps
    // one float at a time, for at most 64 steps, until the quotient equals it.
    float exact = threshold * e2;
    for (int step = 0; step < 64 && exact / e2 != threshold; ++step) {
        exact = std::nextafter(exact, exact / e2 < threshold ? std::numeric_limits<float>::max() : 0.0f);
    }
    ASSERT_EQ(exact / e2, threshold);
    // The largest float below `exact` whose quotient falls under the threshold, which shows the
    // comparison includes equality.
    float below = exact;
    while (below / e2 >= threshold) {
        below = std::nextafter(below, 0.0f);
    }

    struct Case {
        const char* what;
        Pose fine;
        float fineError;
        int votes;
    };
    const Case cases[] = {
        {"a ratio of exactly the threshold", tilted, exact, 1},
        {"a ratio just below", tilted, below, 0},
        {"an x component of 0.03", Pose(TooN::SO3<float>(TooN::makeVector(0.03f, 0.25f, 0.05f)), tilted.get_translation()),
         100.0f, 0},
        {"an x component of 1.0", Pose(TooN::SO3<float>(TooN::makeVector(1.0f, 0.25f, 0.05f)), tilted.get_translation()),
         100.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tracker->finePose = c.fine;
        tracker->pose = c.fine;
        // Cleared for every case, so each expects zero or one vote from a single call.
        tracker->secondPoseVotes = 0;
        PoseResult fineResult;
        fineResult.inlierError = c.fineError;
        bool motionUpdate = true;
        tracker->calculateSecondPose(list, fineResult, motionUpdate);
        EXPECT_EQ(tracker->secondPoseVotes, c.votes);
        EXPECT_TRUE(motionUpdate);
        EXPECT_EQ(tracker->pose.get_translation(), c.fine.get_translation());
        // No case takes the second pose, so point 3's flag is left alone.
        EXPECT_FALSE(points[3]->found);
    }
}

using Matrix3d = TooN::Matrix<3, 3, double>;
using Vector3d = TooN::Vector<3, double>;

// TooN's ^ is the cross product; the name keeps the decomposition below readable.
Vector3d cross(const Vector3d& a, const Vector3d& b) { return a ^ b; }

// The two rotations of the planar pose ambiguity at plane point (px, py) of a target whose plane
// coordinates (x, y) reach normalised image coordinates through the homography H: the rotations
// whose target plane has H's first-order image (its Jacobian) at that point, found from the
// Jacobian alone (infinitesimal plane-based pose), in double precision.
std::array<Matrix3d, 2> planarAmbiguity(const Matrix3d& H, double px, double py) {
    // (ux, uy) is the image of the plane point, and J is the Jacobian of the dehomogenised map (x,
    // y) to H(x, y, 1) / w, by the quotient rule.
    const Vector3d s = H * TooN::makeVector(px, py, 1.0);
    const double w = s[2];
    const double ux = s[0] / w;
    const double uy = s[1] / w;
    TooN::Matrix<2, 2, double> J;
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 2; ++c) {
            J(r, c) = (H(r, c) * w - s[r] * H(2, c)) / (w * w);
        }
    }
    // Rv turns the optical axis onto the viewing direction of the point.
    const Vector3d v = TooN::makeVector(ux, uy, 1.0) / std::sqrt(ux * ux + uy * uy + 1.0);
    // k = z × v, so |k| is the sine and v[2] the cosine of the angle between the optical axis and
    // v.
    const Vector3d k = TooN::makeVector(-v[1], v[0], 0.0);
    const double sine = std::sqrt(k * k);
    Matrix3d Rv = TooN::Identity;
    // A point on the optical axis has no turn to make, so Rv stays the identity and the Rodrigues
    // formula is never divided by zero.
    if (sine > 0.0) {
        Matrix3d K = TooN::Zeros;
        K(0, 2) = k[1];
        K(1, 2) = -k[0];
        K(2, 0) = -k[1];
        K(2, 1) = k[0];
        // Rodrigues: I + K + K^2 (1 - cos) / sin^2.
        Rv += K + K * K * ((1.0 - v[2]) / (sine * sine));
    }
    TooN::Matrix<2, 2, double> B;
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 2; ++c) {
            // B is the first-order image, at (ux, uy), of the Rv-rotated plane directions. A =
            // B^-1 J is then the rotation's top-left 2 by 2 block scaled by the inverse depth.
            B(r, c) = Rv(r, c) - (r == 0 ? ux : uy) * Rv(2, c);
        }
    }
    const double det = B(0, 0) * B(1, 1) - B(0, 1) * B(1, 0);
    TooN::Matrix<2, 2, double> Binv = TooN::Data(B(1, 1) / det, -B(0, 1) / det, -B(1, 0) / det, B(0, 0) / det);
    const TooN::Matrix<2, 2, double> A = Binv * J;
    const double frobenius = A(0, 0) * A(0, 0) + A(0, 1) * A(0, 1) + A(1, 0) * A(1, 0) + A(1, 1) * A(1, 1);
    const double detA = A(0, 0) * A(1, 1) - A(0, 1) * A(1, 0);
    // gamma is A's largest singular value, from sigma^2 = (F + sqrt(F^2 - 4 det^2)) / 2 with F the
    // squared Frobenius norm. Dividing A by it gives the rotation's block R22 at unit scale.
    const double gamma = std::sqrt(0.5 * (frobenius + std::sqrt(frobenius * frobenius - 4.0 * detA * detA)));
    const TooN::Matrix<2, 2, double> R22 = A / gamma;
    // The diagonal of I - R22^T R22 holds the squares of the third-row entries, clamped at 0
    // against rounding. Its off-diagonal equals their product, which fixes b1's sign relative to
    // b0.
    const TooN::Matrix<2, 2, double> rest = TooN::Matrix<2, 2, double>(TooN::Identity) - R22.T() * R22;
    const double b0 = std::sqrt(std::max(rest(0, 0), 0.0));
    const double b1 = (rest(0, 1) < 0.0 ? -1.0 : 1.0) * std::sqrt(std::max(rest(1, 1), 0.0));
    std::array<Matrix3d, 2> rotations;
    // The two signs of the third row are the two solutions; each third column is the cross
    // product, and Rv turns the result back into camera coordinates.
    for (int sign : {0, 1}) {
        const double b = sign == 0 ? 1.0 : -1.0;
        const Vector3d c0 = TooN::makeVector(R22(0, 0), R22(1, 0), b * b0);
        const Vector3d c1 = TooN::makeVector(R22(0, 1), R22(1, 1), b * b1);
        Matrix3d M;
        M.T()[0] = c0;
        M.T()[1] = c1;
        M.T()[2] = cross(c0, c1);
        rotations[static_cast<std::size_t>(sign)] = Rv * M;
    }
    return rotations;
}

// The largest element-wise absolute difference, with the float matrix widened to double.
double largestDifference(const Matrix3d& a, const TooN::Matrix<3, 3, float>& b) {
    double worst = 0.0;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            worst = std::max(worst, std::fabs(a(r, c) - static_cast<double>(b(r, c))));
        }
    }
    return worst;
}

// The mirror is an exact reflection at the plane normal to t, and the mirrored rotation is the
// other solution of the planar ambiguity at the image point in the direction of t: the target
// plane is seen there at the same place with the same first-order shape.
TEST(PatchTrackerMirror, IsTheReflectionAtTheViewingDirectionAndGivesTheOtherPlanarSolution) {
    // Three translations, including a far one, each paired with a tilted rotation.
    const std::array<TooN::Vector<3, float>, 3> translations = {
        TooN::makeVector(0.1f, 0.05f, 1.2f), TooN::makeVector(0.4f, -0.3f, 0.8f), TooN::makeVector(2.0f, 1.0f, 6.0f)};
    const std::array<TooN::Vector<3, float>, 3> turns = {
        TooN::makeVector(0.35f, -0.2f, 0.1f), TooN::makeVector(-0.25f, 0.3f, 0.6f), TooN::makeVector(0.5f, 0.15f, -0.3f)};
    for (std::size_t k = 0; k < translations.size(); ++k) {
        const TooN::Vector<3, float>& t = translations[k];
        SCOPED_TRACE(::testing::Message() << "t = " << t);
        const Matrix3d A = PatchTracker::mirrorReflection(t);
        const Vector3d td = TooN::makeVector<double>(t[0], t[1], t[2]);
        // A^2 = I, A t = -t and a determinant of -1 show A is the reflection in the plane normal
        // to t.
        const Matrix3d AA = A * A;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                EXPECT_NEAR(AA(r, c), r == c ? 1.0 : 0.0, 1e-12);
            }
            EXPECT_NEAR((A * td)[r], -td[r], 1e-12);
        }
        const double det = A(0, 0) * (A(1, 1) * A(2, 2) - A(1, 2) * A(2, 1)) -
                           A(0, 1) * (A(1, 0) * A(2, 2) - A(1, 2) * A(2, 0)) +
                           A(0, 2) * (A(1, 0) * A(2, 1) - A(1, 1) * A(2, 0));
        EXPECT_NEAR(det, -1.0, 1e-12);

        // The target plane z = 1 seen at (R, t): (x, y) to normalised image coordinates through
        // [r0 r1 r2 + t]; the viewing direction t meets it at plane point p.
        const TooN::SO3<float> rotation(turns[k]);
        Matrix3d R;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                R(r, c) = rotation.get_matrix()(r, c);
            }
        }
        Matrix3d H = R;
        H.T()[2] = R.T()[2] + td;
        // Rᵀt scaled to a third coordinate of 1 is the plane point whose image lies along t. The
        // assert keeps that point in front of the camera.
        const Vector3d inTarget = R.T() * td;
        ASSERT_GT(inTarget[2], 0.0) << "the viewing direction meets the plane in front of the camera";
        const double s = 1.0 / inTarget[2];
        const std::array<Matrix3d, 2> solutions = planarAmbiguity(H, s * inTarget[0], s * inTarget[1]);
        const double first = largestDifference(solutions[0], rotation.get_matrix());
        const double second = largestDifference(solutions[1], rotation.get_matrix());
        // One solution is the pose itself (which checks the decomposition), the other the mirror.
        ASSERT_LT(std::min(first, second), 1e-6);
        // Whichever solution does not match the pose is the other planar solution, which the
        // tracker's mirrored rotation must equal.
        const Matrix3d& other = first < second ? solutions[1] : solutions[0];
        const TooN::SO3<float> mirrored = PatchTracker::mirroredRotationOf(rotation, t);
        EXPECT_LT(largestDifference(other, mirrored.get_matrix()), 1e-6);
        EXPECT_GT(largestDifference(other, rotation.get_matrix()), 0.05) << "a tilted pose has a distinct mirror";
    }
}

}  // namespace
}  // namespace keldra
