// The tracker's coarse and fine pose estimates, its tracking decision and its pose filter.
#include "engine/diagnostics/TrackingDebugMessage.h"
#include "engine/map/Map.h"
#include "engine/optimization/EstimatorType.h"
#include "engine/slam_tracking/SlamDescriptorTracker.h"
#include "tests/engine/slam_tracking/support/KltFrames.h"
#include "tests/engine/slam_tracking/support/SlamPointScene.h"
#include "tests/engine/slam_tracking/support/SlamTrackerScene.h"

#include <gtest/gtest.h>

#include <TooN/so3.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#ifdef OVRIX_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#endif

namespace keldra {
namespace {

using PointList = SlamDescriptorTracker::PointList;

// Euclidean distance between the two translation vectors.
float translationError(const TooN::SE3<float>& a, const TooN::SE3<float>& b) {
    return TooN::norm(a.get_translation() - b.get_translation());
}

// Angle in radians of the relative rotation a·b⁻¹, taken as the norm of its logarithm.
float rotationError(const TooN::SE3<float>& a, const TooN::SE3<float>& b) {
    return TooN::norm((a.get_rotation() * b.get_rotation().inverse()).ln());
}

// Points of the textured plane z = 2 that the camera at the origin sees, each found where it
// lies (plus `offset` pixels for the outliers), on scene level `level`.
struct PosePoints {
    // The keyframe is the plane rendered from the identity pose, which is also the truth pose
    // below.
    PosePoints() : keyFrame(test::kltKeyFrame(test::renderPlane(TooN::SE3<float>(), 2.0f, texture))) {}

    // Each found `offset` pixels from where it lies, in a direction of its own.
    void add(int count, float offset = 0.0f, int level = 0, float noise = 0.0f) {
        // Pixels are kept 40 px inside the 640 by 480 image, so an offset of up to 40 px stays in
        // view.
        std::uniform_real_distribution<float> across(40.0f, 600.0f);
        std::uniform_real_distribution<float> down(40.0f, 440.0f);
        std::uniform_real_distribution<float> direction(0.0f, 6.2831853f);
        // std::normal_distribution needs a positive deviation, so 1 fills in when there is no
        // noise; jitter is only drawn when noise is positive.
        std::normal_distribution<float> jitter(0.0f, noise > 0.0f ? noise : 1.0f);
        for (int i = 0; i < count; ++i) {
            const float u = across(random);
            const float v = down(random);
            const float angle = direction(random);
            // The world point sits where the truth camera sees pixel (u, v) at depth 2; only
            // pixFound carries the offset.
            auto point = tracked.add(test::pointAtPixel(camera, truth, u, v, 2.0f), level);
            point->pixFound = TooN::makeVector(u + offset * std::cos(angle), v + offset * std::sin(angle));
            if (noise > 0.0f) {
                const float du = jitter(random);
                const float dv = jitter(random);
                point->pixFound += TooN::makeVector(du, dv);
            }
            point->found = true;
        }
    }

    test::SmoothTexture texture{2, 5.0f};
    CameraModel_<float> camera = test::pinholeCamera();
    TooN::SE3<float> truth;
    KeyFrame keyFrame;
    test::TrackedPoints tracked;
    // A fixed seed makes every scene the same on each run.
    std::mt19937 random{7};
};

// The object map's estimate (mode 11) scales its robust loss with the median residual, so half of
// the points as outliers widen it until every point counts; the ratio is shown with the fixed
// loss of the other modes.
TEST(SlamDescriptorTrackerPose, AnEstimateNeedsSeventeenInliersAndMoreThanHalfOfThePoints) {
    struct Case {
        TrackMode mode;
        int exact;
        int outliers;
        bool accepted;
    };
    // An estimate needs at least 17 inliers, so 16 exact points fail. It also needs more than half
    // of all points: 17 of 33 passes in Instant, but 17 of 34 is exactly half and fails.
    for (const Case c : {Case{TrackMode::ObjectMap, 17, 16, true}, Case{TrackMode::ObjectMap, 16, 0, false},
                         Case{TrackMode::Instant, 17, 16, true}, Case{TrackMode::Instant, 17, 17, false}}) {
        SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(c.mode) << ": " << c.exact << " exact, "
                                        << c.outliers << " off");
        Map map;
        auto tracker = test::trackerOver(map, c.mode, false);
        PosePoints scene;
        scene.add(c.exact);
        scene.add(c.outliers, 60.0f);
        // Flags the estimate must clear when it fails.
        for (const auto& point : scene.tracked.points) {
            point->isKLTTracked = false;
            // Set only where failure is expected, so the check below shows that the failure path
            // clears it.
            point->usePatchViewpoint = !c.accepted;
        }
        // The start pose is 2 cm off in x, so an accepted estimate has to move.
        const TooN::SE3<float> start = test::cameraAt(TooN::makeVector(0.02f, 0.0f, 0.0f));
        TooN::SE3<float> pose = start;
        EXPECT_EQ(tracker->calculatePose(scene.tracked.points, scene.keyFrame, pose, false, nullptr), c.accepted);
        if (c.accepted) {
            EXPECT_LT(translationError(pose, scene.truth), 1e-3f);
            EXPECT_LT(rotationError(pose, scene.truth), 1e-3f);
            // Every point is on level 0 and not KLT-tracked, so all 17 inliers count as descriptor
            // inliers.
            EXPECT_EQ(tracker->frameCounters.descInliers[0], 17);
            EXPECT_EQ(tracker->frameCounters.kltInliers[0], 0);
            // No mapper information yet: every inlier counts as one on an initialised point.
            EXPECT_EQ(tracker->frameCounters.descInliersInitialized[0], 17);
            for (std::size_t i = 0; i < scene.tracked.points.size(); ++i) {
                const SDTrackingPoint& point = *scene.tracked.points[i];
                const bool inlier = static_cast<int>(i) < c.exact;
                EXPECT_EQ(point.isInlier, inlier) << i;
                // Patches are cut for the inliers found by their descriptors.
                EXPECT_EQ(point.verificationPatch.width, inlier ? 8 : 0) << i;
                EXPECT_FALSE(point.usePatchViewpoint) << i;
                // An object's descriptor matches weigh less in its estimate.
                EXPECT_EQ(point.lossScale, c.mode == TrackMode::ObjectMap) << i;
            }
        } else {
            // On rejection the pose is left exactly as it came in.
            EXPECT_EQ(pose.ln(), start.ln());
            for (const auto& point : scene.tracked.points) {
                EXPECT_FALSE(point->found);
                EXPECT_FALSE(point->isInlier);
                EXPECT_FALSE(point->usePatchViewpoint);
                EXPECT_FALSE(point->isKLTTracked);
            }
            EXPECT_EQ(tracker->frameCounters.descInliers[0], 0);
        }
    }
}

TEST(SlamDescriptorTrackerPose, AnEmptyListIsRejectedWhateverTheEstimateBeforeIt) {
    Map map;
    auto tracker = test::trackerOver(map, TrackMode::ObjectMap, false);
    PosePoints scene;
    scene.add(30);
    TooN::SE3<float> pose = test::cameraAt(TooN::makeVector(0.01f, 0.0f, 0.0f));
    ASSERT_TRUE(tracker->calculatePose(scene.tracked.points, scene.keyFrame, pose, false, nullptr));
    PointList none;
    // -1 marks the out-value so the test can see it was written.
    float radius = -1.0f;
    EXPECT_FALSE(tracker->calculatePose(none, scene.keyFrame, pose, false, &radius));
    // The success of the earlier call carries nothing over; an empty list fails and writes a
    // radius of 0.
    EXPECT_EQ(radius, 0.0f);
}

TEST(SlamDescriptorTrackerPose, TheEstimatorIsSetUpPerTrackModeAndResolution) {
    struct Case {
        TrackMode mode;
        bool extendMap;
        double sigma;
        bool adaptive;
    };
    // A 1280-pixel-wide keyframe: resolution factor 2.
    KeyFrame wide;
    // A header-only image with no data; its width alone gives the resolution factor 2.
    wide.getLevel(0).image = Image<unsigned char>(1280, 960, nullptr, FrameColorSpace::Grey);
    // Loss sigma is 9 px × factor 2 = 18 for the fixed-loss modes. ObjectMap uses its own sigma
    // and an adaptive one.
    for (const Case c : {Case{TrackMode::ObjectMap, false, 8.8956, true}, Case{TrackMode::ObjectMap, true, 8.8956, true},
                         Case{TrackMode::Instant, true, 18.0, false}, Case{TrackMode::Generic, false, 18.0, false}}) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        Map map;
        auto tracker = test::trackerOver(map, c.mode, c.extendMap);
        PointList none;
        TooN::SE3<float> pose;
        // Called only to set up the estimator; with the fourth argument true it runs 10
        // iterations, and false gives 30.
        tracker->calculatePose(none, wide, pose, true, nullptr);
        const EstimatorInterface& estimator = *tracker->estimator;
        EXPECT_EQ(estimator.iterationCount, 10);
        EXPECT_EQ(estimator.estimatorType, EstimatorType::Tukey);
        EXPECT_NEAR(estimator.lossSigma, c.sigma, 1e-9);
        EXPECT_NEAR(estimator.squaredErrorThreshold, 143.568324, 1e-6);
        EXPECT_EQ(estimator.adaptiveSigma, c.adaptive);
        tracker->calculatePose(none, wide, pose, false, nullptr);
        EXPECT_EQ(estimator.iterationCount, 30);
    }
}

// A coarse point is restored when its flag is set and the fine pose puts its found pixel within
// the radius, measured in pixels of its own level.
TEST(SlamDescriptorTrackerPose, CoarsePointsTheFinePoseExplainsWithinTheRadiusAreRestored) {
    Map map;
    auto tracker = test::trackerOver(map, TrackMode::ObjectMap, false);
    PosePoints scene;
    // On level 2, four level-0 pixels to a level pixel.
    scene.add(4, 0.0f, 2);
    const float radius = 3.0f;
    const std::vector<float> offsets = {0.9f * radius, 1.1f * radius, 0.0f, 0.5f * radius};
    const std::vector<bool> flags = {true, true, false, true};
    for (std::size_t i = 0; i < 4; ++i) {
        SDTrackingPoint& point = *scene.tracked.points[i];
        // The shift is 4·offset level-0 pixels, so in level-2 pixels the errors are 2.7, 3.3, 0
        // and 1.5 against a radius of 3.
        point.pixFound += TooN::makeVector(0.0f, 4.0f * offsets[i]);
        point.found = false;
        point.isInlier = false;
    }
    tracker->reEvaluatePts(radius, scene.tracked.points, scene.truth, flags, scene.keyFrame);
    // Point 1 is beyond the radius, and point 2 is exact but its flag is off.
    const std::vector<bool> restored = {true, false, false, true};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(scene.tracked.points[i]->isInlier, restored[i]) << i;
        EXPECT_EQ(scene.tracked.points[i]->found, restored[i]) << i;
    }
}

TEST(SlamDescriptorTrackerPose, TheFramesStateAndWhetherTheTrackerStaysActive) {
    struct Case {
        TrackMode mode;
        bool extendMap;
        bool justInitialized;
        bool fine;
        bool coarse;
        int state;
        bool active;
    };
    // The state is 1 with the fine pose, 0 with only the coarse pose and -1 with neither. Coarse
    // alone keeps a fixed map active in both modes. It also keeps a growing Instant map active,
    // but not on its first frame. A growing ObjectMap map is dropped either way.
    const std::vector<Case> cases = {
        {TrackMode::Instant, true, false, true, true, 1, true},
        {TrackMode::Instant, true, false, false, true, 0, true},
        {TrackMode::Instant, false, false, false, true, 0, true},
        {TrackMode::ObjectMap, false, false, false, true, 0, true},
        {TrackMode::ObjectMap, true, false, false, true, 0, false},
        {TrackMode::ObjectMap, true, false, true, false, 1, true},
        {TrackMode::Instant, true, false, false, false, -1, false},
        {TrackMode::ObjectMap, false, false, false, false, -1, false},
        // The first frame after initTracking.
        {TrackMode::Instant, true, true, true, false, 1, true},
        {TrackMode::Instant, true, true, false, true, 0, false},
        {TrackMode::ObjectMap, false, true, false, true, 0, true},
        {TrackMode::ObjectMap, true, true, false, true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(c.mode) << " extend " << c.extendMap
                                        << " first " << c.justInitialized << " fine " << c.fine << " coarse "
                                        << c.coarse);
        Map map;
        auto tracker = test::trackerOver(map, c.mode, c.extendMap);
        tracker->active = true;
        tracker->justInitialized = c.justInitialized;
        tracker->finePoseFound = c.fine;
        tracker->coarsePoseFound = c.coarse;
        // A large average motion keeps the still-map counter at zero, so only the pose flags
        // decide.
        tracker->motionModel.averageMotion = 1.0;
        KeyFrame keyFrame;
        tracker->evaluatePoseEstimation(keyFrame);
        EXPECT_EQ(tracker->trackingState, c.state);
        EXPECT_EQ(tracker->active, c.active);
        // Every call also clears justInitialized, keeps this keyframe as the last frame and resets
        // externalPoseFrames.
        EXPECT_FALSE(tracker->justInitialized);
        EXPECT_EQ(tracker->lastFrame.getSharedData(), keyFrame.getSharedData());
        EXPECT_EQ(tracker->externalPoseFrames, 0);
    }
}

TEST(SlamDescriptorTrackerPose, AStillFixedMapWithOnlyTheCoarsePoseIsLostOnTheFifthFrame) {
    struct Step {
        double motion;
        bool fine;
        int count;
        bool active;
    };
    // Motion 0.0069 counts as still and 0.007 does not, so the cut-off lies between them.
    const double still = 0.0069;
    // Each still frame with only the coarse pose adds one to the count. A moving frame or a fine
    // pose sets it back to 0, and reaching 5 makes the tracker inactive.
    const std::vector<Step> steps = {
        {still, false, 1, true}, {still, false, 2, true},  {still, false, 3, true}, {still, false, 4, true},
        {0.007, false, 0, true}, {still, false, 1, true},  {still, true, 0, true},  {still, false, 1, true},
        {still, false, 2, true}, {still, false, 3, true},  {still, false, 4, true}, {still, false, 5, false},
    };
    Map map;
    auto tracker = test::trackerOver(map, TrackMode::ObjectMap, false);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        // Reset on each step so that only this frame's decision shows in active.
        tracker->active = true;
        tracker->finePoseFound = steps[i].fine;
        tracker->coarsePoseFound = true;
        tracker->motionModel.averageMotion = steps[i].motion;
        KeyFrame keyFrame;
        tracker->evaluatePoseEstimation(keyFrame);
        EXPECT_EQ(tracker->snapBackCount, steps[i].count);
        EXPECT_EQ(tracker->active, steps[i].active);
    }
    // A map that grows never snaps back.
    auto growing = test::trackerOver(map, TrackMode::Instant, true);
    growing->coarsePoseFound = true;
    KeyFrame keyFrame;
    growing->evaluatePoseEstimation(keyFrame);
    EXPECT_EQ(growing->snapBackCount, 0);
}

TEST(SlamDescriptorTrackerPose, WhileSnappingBackTheFinePointsLoseTheirKltResults) {
    Map map;
    auto tracker = test::trackerOver(map, TrackMode::Instant, false);
    PosePoints scene;
    scene.add(40);
    for (const auto& point : scene.tracked.points) {
        point->isKLTTracked = true;
        point->isInlier = true;
    }
    // A nonzero snap-back count makes this call find neither pose and clear found and isKLTTracked
    // on the fine points.
    tracker->snapBackCount = 1;
    PointList coarse;
    tracker->coarseAndFinePoseEstimation(coarse, scene.tracked.points, scene.keyFrame);
    EXPECT_FALSE(tracker->coarsePoseFound);
    EXPECT_FALSE(tracker->finePoseFound);
    for (const auto& point : scene.tracked.points) {
        EXPECT_FALSE(point->found);
        EXPECT_FALSE(point->isKLTTracked);
    }
    // Without snapping back the same points give the fine pose.
    scene.tracked.points.clear();
    scene.add(40);
    tracker->snapBackCount = 0;
    // The estimate starts 1 cm off the truth.
    tracker->pose = test::cameraAt(TooN::makeVector(0.01f, 0.0f, 0.0f));
    tracker->coarseAndFinePoseEstimation(coarse, scene.tracked.points, scene.keyFrame);
    EXPECT_TRUE(tracker->finePoseFound);
    EXPECT_LT(translationError(tracker->pose, scene.truth), 1e-3f);
}

TEST(SlamDescriptorTrackerPose, TheDebugTextHasTheCoarseLevelsFirst) {
    Map map;
    auto tracker = test::trackerOver(map, TrackMode::Instant, true);
    SlamDescriptorTracker::FrameCounters& c = tracker->frameCounters;
    // The counters are per level, 0 to 3.
    c.attempted = {100, 50, 30, 10};
    c.kltFound = {40, 20, 10, 5};
    c.kltInliers = {35, 18, 9, 4};
    c.descFound = {30, 10, 8, 1};
    c.descInliers = {20, 5, 6, 0};
    KeyFrame keyFrame;
    tracker->evaluatePoseEstimation(keyFrame);
    // The first line sums levels 2 and 3, for example attempted 30 + 10 = 40. The second sums
    // levels 0 and 1, for example 100 + 50 = 150.
    EXPECT_EQ(tracker->debugMessage,
              getTrackingDebugMessage(40, 15, 13, 9, 6) + "\n" + getTrackingDebugMessage(150, 60, 53, 40, 25));
}

// The pose filter of an object map that does not grow.
struct FilteredObject {
    FilteredObject() : tracker(test::trackerOver(map, TrackMode::ObjectMap, false)) {}

    // Filters the camera-from-world pose of translation t and rotation vector r; the result.
    TooN::SE3<float> filter(const TooN::Vector<3, float>& t, const TooN::Vector<3, float>& r) {
        // The camera-from-world pose is built from the rotation vector r and the translation t.
        tracker->pose = TooN::SE3<float>(TooN::SO3<float>(r), t);
        tracker->filterTrackingPose();
        return tracker->pose;
    }

    Map map;
    std::unique_ptr<SlamDescriptorTracker> tracker;
};

TEST(SlamDescriptorTrackerPose, TheObjectPoseFilterFitsACubicToTheLastNinePoses) {
    FilteredObject object;
    const TooN::Vector<3, float> r = TooN::makeVector(0.1f, 0.2f, -0.1f);
    for (int i = 0; i < 8; ++i) {
        const TooN::SE3<float> filtered = object.filter(TooN::makeVector(0.5f, 0.0f, 2.0f), r);
        // Constant input comes out unchanged whatever the fit.
        EXPECT_NEAR(filtered.get_translation()[0], 0.5f, 1e-6f) << i;
    }
    const TooN::SE3<float> step = object.filter(TooN::makeVector(1.5f, 0.0f, 2.0f), r);
    // A jump of 1.0 in x is damped to 85/99 of itself. The rotation, which did not change, passes
    // through.
    EXPECT_NEAR(step.get_translation()[0], 0.5f + 85.0f / 99.0f, 1e-5f);
    EXPECT_NEAR(step.get_translation()[2], 2.0f, 1e-5f);
    EXPECT_LT(TooN::norm(step.get_rotation().ln() - r), 1e-5f);
    // Eight stored poses plus the current one make the nine that the fit uses.
    EXPECT_EQ(object.tracker->poseHistory.size(), 8u);
}

TEST(SlamDescriptorTrackerPose, ARotationJumpRestartsThePoseFilter) {
    FilteredObject object;
    for (int i = 0; i < 9; ++i) {
        object.filter(TooN::makeVector(0.0f, 0.0f, 2.0f), TooN::makeVector(0.0f, 0.0f, 0.0f));
    }
    // The jump and the seven frames after it are published as they came; the ninth is filtered.
    const TooN::Vector<3, float> jumped = TooN::makeVector(2.1f, 0.0f, 0.0f);
    for (int i = 0; i < 9; ++i) {
        // x alternates between 0 and 0.01, so any fit differs from the raw input and shows when
        // filtering resumes.
        const TooN::Vector<3, float> t = TooN::makeVector(i % 2 == 0 ? 0.0f : 0.01f, 0.0f, 2.0f);
        const TooN::SE3<float> filtered = object.filter(t, jumped);
        if (i < 8) {
            EXPECT_EQ(filtered.get_translation(), t) << i;
        } else {
            EXPECT_GT(std::fabs(filtered.get_translation()[0] - t[0]), 1e-4f) << i;
        }
    }
    // Other maps keep no history.
    Map map;
    auto instant = test::trackerOver(map, TrackMode::Instant, false);
    // The history is filled only to show that a non-ObjectMap tracker empties it.
    instant->poseHistory.resize(3);
    instant->filterTrackingPose();
    EXPECT_TRUE(instant->poseHistory.empty());
}

#ifdef OVRIX_HAVE_OPENCV
// OpenCV's Levenberg-Marquardt refinement of the same correspondences, from the same start.
TooN::SE3<float> openCvRefinement(const std::vector<std::shared_ptr<SDTrackingPoint>>& points,
                                  const TooN::SE3<float>& start) {
    std::vector<cv::Point3f> world;
    std::vector<cv::Point2f> image;
    for (const auto& point : points) {
        world.emplace_back(point->worldPos[0], point->worldPos[1], point->worldPos[2]);
        image.emplace_back(point->pixFound[0], point->pixFound[1]);
    }
    // Focal length 500 and principal point (320, 240), with no distortion passed.
    const cv::Matx33d K(500, 0, 320, 0, 500, 240, 0, 0, 1);
    const TooN::Vector<3, float> r0 = start.get_rotation().ln();
    const TooN::Vector<3, float> t0 = start.get_translation();
    cv::Mat rvec = (cv::Mat_<double>(3, 1) << r0[0], r0[1], r0[2]);
    cv::Mat tvec = (cv::Mat_<double>(3, 1) << t0[0], t0[1], t0[2]);
    // With useExtrinsicGuess set to true, SOLVEPNP_ITERATIVE refines from rvec and tvec instead of
    // starting over.
    cv::solvePnP(world, image, K, cv::noArray(), rvec, tvec, true, cv::SOLVEPNP_ITERATIVE);
    // OpenCV's rvec is a Rodrigues vector, the same as an SO3 logarithm, so it maps straight back.
    return TooN::SE3<float>(TooN::SO3<float>(TooN::makeVector(static_cast<float>(rvec.at<double>(0)),
                                                              static_cast<float>(rvec.at<double>(1)),
                                                              static_cast<float>(rvec.at<double>(2)))),
                            TooN::makeVector(static_cast<float>(tvec.at<double>(0)),
                                             static_cast<float>(tvec.at<double>(1)),
                                             static_cast<float>(tvec.at<double>(2))));
}
#endif

TEST(SlamDescriptorTrackerPose, TheFinePoseAgreesWithOpenCvOnTheInliers) {
#ifndef OVRIX_HAVE_OPENCV
    GTEST_SKIP() << "OpenCV comparison skipped: libopencv-dev is not installed";
#else
    // Every point on one plane (the hard case of PnP), with 0.3 px of noise; with outliers 60 px
    // off, OpenCV gets the inliers alone. The fixed loss of the modes other than 11 (Tukey, sigma 9
    // px) leaves the inliers' weights at one, as least squares has them.
    struct Case {
        TrackMode mode;
        int outliers;
    };
    for (const Case c : {Case{TrackMode::Instant, 0}, Case{TrackMode::Instant, 12}, Case{TrackMode::Generic, 30}}) {
        SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(c.mode) << ", " << c.outliers << " outliers");
        Map map;
        auto tracker = test::trackerOver(map, c.mode, false);
        PosePoints scene;
        scene.add(120, 0.0f, 0, 0.3f);
        // Copied before the outliers are added, so OpenCV sees only the 120 noisy inliers.
        const std::vector<std::shared_ptr<SDTrackingPoint>> inliers = scene.tracked.points;
        scene.add(c.outliers, 60.0f);
        const TooN::SE3<float> start =
            test::cameraAt(TooN::makeVector(0.03f, -0.02f, 0.01f), TooN::makeVector(0.01f, 0.0f, 0.005f));
        TooN::SE3<float> ours = start;
        ASSERT_TRUE(tracker->calculatePose(scene.tracked.points, scene.keyFrame, ours, false, nullptr));
        const TooN::SE3<float> theirs = openCvRefinement(inliers, start);
        EXPECT_LT(translationError(ours, theirs), 1e-4f);
        EXPECT_LT(rotationError(ours, theirs), 1e-4f);
        EXPECT_LT(translationError(ours, scene.truth), 3e-3f);
    }
#endif
}

}  // namespace
}  // namespace keldra
