#include "engine/image_tracking/PatchTracker.h"

#include "engine/config/ConfigurationStore.h"
#include "engine/image_tracking/CrossCorrelation.h"
#include "engine/map/KeyFrame.h"
#include "engine/tracking_point/TrackingPoint.h"
#include "tests/engine/image_tracking/support/PatchTrackerScene.h"
#include "tests/engine/image_tracking/support/SyntheticTargetSequence.h"

#include <gtest/gtest.h>

#include <TooN/so3.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace keldra {
namespace {

using test::keyFrameOf;
using test::makePatchTracker;
using test::startTracking;
using test::SyntheticTarget;
using test::trackerCamera;
using Pose = TooN::SE3<float>;

constexpr float kNotANumber = std::numeric_limits<float>::quiet_NaN();

// A grey level image whose texture is mirror-symmetric about (cx, cy) on both axes and changes
// its frequency with the distance (a chirp), so that an 8 x 8 block centred there has one best
// placement and equal scores either side of it.
Image<unsigned char> mirroredChirp(int width, int height, float cx, float cy) {
    Image<unsigned char> image(width, height, nullptr, FrameColorSpace::Grey);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const float dx = std::fabs(static_cast<float>(x) - cx);
            const float dy = std::fabs(static_cast<float>(y) - cy);
            const float value = 128.0f + 45.0f * std::cos(0.21f * dx * dx + 0.4f) + 40.0f * std::cos(0.17f * dy * dy + 1.1f);
            *image.ptr(x, y) = static_cast<unsigned char>(std::clamp(value, 0.0f, 255.0f));
        }
    }
    return image;
}

class PatchTrackerSearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ConfigurationStore::reset();
        tracker = makePatchTracker(ImageTrackerConfiguration(false, false));
        startTracking(*tracker, test::planarModel(256, 192, {}), test::facingPose(1.3f));
        tracker->justInitialized = false;
        tracker->currentFrame = keyFrameOf(trackerCamera());
    }
    void TearDown() override { ConfigurationStore::reset(); }

    // Level `level` shows the chirp whose true 8 x 8 patch has its top-left pixel at (tx, ty);
    // buffer `index` holds that patch.
    void showPatchAt(int level, int tx, int ty, std::size_t index = 0) {
        Image<unsigned char> image = mirroredChirp(640 >> level, 480 >> level, static_cast<float>(tx) + 3.5f,
                                                   static_cast<float>(ty) + 3.5f);
        tracker->currentFrame.getLevel(level).image = image;
        std::vector<unsigned char>& patch = tracker->patchBuffers[1][index];
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                patch[static_cast<std::size_t>(8 * y + x)] = *image.ptr(tx + x, ty + y);
            }
        }
    }

    TrackingPoint* point(int level, float x, float y) {
        owned.push_back(std::make_unique<TrackingPoint>());
        TrackingPoint* p = owned.back().get();
        p->sceneLevel = level;
        p->pixProjected = TooN::makeVector(x, y);
        p->isInlier = true;
        p->trackingConfidence = 0.5;
        p->patchMask.reset(new unsigned char[64]);
        std::fill(p->patchMask.get(), p->patchMask.get() + 64, static_cast<unsigned char>(1));
        return p;
    }

    bool search(std::vector<TrackingPoint*>& points, float patch = 8.0f, float radius = 5.0f, bool coarse = false) {
        return tracker->calcFlowWithPatches(points, TooN::makeVector(patch, patch), TooN::makeVector(radius, radius),
                                            meanScore, tracker->patchBuffers[1], false, coarse, -1);
    }

    std::unique_ptr<PatchTracker> tracker;
    std::vector<std::unique_ptr<TrackingPoint>> owned;
    float meanScore = 0.0f;
};

TEST_F(PatchTrackerSearchTest, TheSearchFindsThePatchWhereItLiesOnEachLevel) {
    struct Case {
        const char* what;
        int level;
        int tx, ty;    // the true patch's top-left pixel on the level
        float dx, dy;  // how far the prediction is off, level pixels
        bool colorInvariant = false;  // tracked on colour-invariant levels, which the frame lacks
    };
    const Case cases[] = {
        {"level 0, 2 pixels off", 0, 100, 80, 2.0f, -1.5f},
        {"level 1, the prediction exact", 1, 60, 40, 0.0f, 0.0f},
        {"level 3 (scale 8)", 3, 30, 20, 0.6f, -0.3f},
        {"a window clipped at the left border", 0, 1, 80, 2.0f, 0.0f},
        {"a window clipped at the top border", 0, 100, 2, 0.0f, 1.5f},
        {"colour-invariant tracking on a frame without those levels", 1, 60, 40, 1.0f, 1.0f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        tracker->colorInvariantTarget = c.colorInvariant;
        showPatchAt(c.level, c.tx, c.ty);
        const float scale = static_cast<float>(1 << c.level);
        // The true centre, in level pixels: the patch spans [t, t + 8).
        const float cx = static_cast<float>(c.tx) + 4.0f;
        const float cy = static_cast<float>(c.ty) + 4.0f;
        std::vector<TrackingPoint*> points = {point(c.level, (cx + c.dx) * scale, (cy + c.dy) * scale)};
        // One point is below MIN_INLIERS: the search fails, the point is found.
        EXPECT_FALSE(search(points));
        const TrackingPoint& found = *points[0];
        ASSERT_TRUE(found.found);
        EXPECT_EQ(found.pixFound[0], cx * scale);
        EXPECT_EQ(found.pixFound[1], cy * scale);
        EXPECT_NEAR(found.trackingConfidence, 1.0, 1e-6);
        EXPECT_FALSE(found.isInlier);
        EXPECT_NEAR(meanScore, 1.0f, 1e-6f);
    }
}

TEST_F(PatchTrackerSearchTest, PointsOutsideTheImageOrWithoutRoomForThePatchAreNotFound) {
    showPatchAt(0, 100, 80);
    struct Case {
        const char* what;
        float x, y;
        float patch, radius;
        double confidence;  // afterwards
    };
    const Case cases[] = {
        {"left of the image", -0.5f, 84.0f, 8.0f, 5.0f, 0.0},
        {"patch beyond the right border", 637.0f, 84.0f, 8.0f, 5.0f, 0.0},
        {"not a number", kNotANumber, 84.0f, 8.0f, 5.0f, 0.0},
        {"a window clipped below the patch keeps its confidence", 3.5f, 84.0f, 7.0f, 0.0f, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<TrackingPoint*> points = {point(0, c.x, c.y)};
        points[0]->found = true;
        search(points, c.patch, c.radius);
        EXPECT_FALSE(points[0]->found);
        EXPECT_EQ(points[0]->pixFound[0], -1.0f);
        EXPECT_EQ(points[0]->pixFound[1], -1.0f);
        EXPECT_EQ(points[0]->trackingConfidence, c.confidence);
        EXPECT_TRUE(std::isnan(meanScore));
    }
    // A window clipped below the patch size is not attempted: right after a set-up, one found
    // point of two attempted (the other four clipped) passes the share of a fifth.
    tracker->justInitialized = true;
    std::vector<TrackingPoint*> points;
    for (int i = 0; i < 4; ++i) {
        points.push_back(point(0, 3.5f, 84.0f));
    }
    // The found one: a 7 x 7 patch whose window (radius 0) holds it exactly.
    points.push_back(point(0, 104.0f, 84.0f));
    const Image<unsigned char>& image = tracker->currentFrame.getLevel(0).image;
    for (int y = 0; y < 7; ++y) {
        for (int x = 0; x < 7; ++x) {
            tracker->patchBuffers[1][4][static_cast<std::size_t>(7 * y + x)] = *image.ptr(100 + x, 80 + y);
        }
    }
    EXPECT_TRUE(search(points, 7.0f, 0.0f));
    EXPECT_TRUE(points[4]->found);
}

TEST_F(PatchTrackerSearchTest, ASearchSucceedsOnMinInliersOrRightAfterASetUpOnAFifth) {
    showPatchAt(0, 100, 80);
    const std::vector<unsigned char> good = tracker->patchBuffers[1][0];
    struct Case {
        const char* what;
        bool justInitialized;
        int found;     // points whose patch matches
        int flat;      // attempted points whose patch is flat, never found
        bool success;
    };
    const Case cases[] = {
        {"no point", false, 0, 0, false},
        {"no point right after a set-up", true, 0, 0, false},
        {"MIN_INLIERS found", false, 6, 3, true},
        {"one less", false, 5, 4, false},
        {"a fifth right after a set-up", true, 1, 4, false},
        {"two of nine right after a set-up", true, 2, 7, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tracker->justInitialized = c.justInitialized;
        std::vector<TrackingPoint*> points;
        for (int i = 0; i < c.found + c.flat; ++i) {
            points.push_back(point(0, 104.0f, 84.0f));
            std::vector<unsigned char>& buffer = tracker->patchBuffers[1][static_cast<std::size_t>(i)];
            if (i < c.found) {
                buffer = good;
            } else {
                std::fill(buffer.begin(), buffer.end(), static_cast<unsigned char>(90));
            }
        }
        EXPECT_EQ(search(points), c.success);
        if (c.found == 0) {
            EXPECT_TRUE(std::isnan(meanScore));
        } else {
            EXPECT_NEAR(meanScore, 1.0f, 1e-6f);
        }
    }
}

TEST_F(PatchTrackerSearchTest, TheCoarseThresholdEasesOverTheFirstTenFrames) {
    showPatchAt(0, 100, 80);
    // The patch blended with noise until it scores between NCC_THRESHOLD_COARSE (0.75) and the
    // threshold three frames after a set-up, 0.88 - 0.3 (0.88 - 0.75) = 0.841.
    const std::vector<unsigned char> clean = tracker->patchBuffers[1][0];
    std::vector<unsigned char>& patch = tracker->patchBuffers[1][0];
    const Image<unsigned char>& image = tracker->currentFrame.getLevel(0).image;
    double score = 1.0;
    for (int blend = 1; blend < 20 && score > 0.82; ++blend) {
        std::uint32_t state = 3;
        for (std::size_t i = 0; i < patch.size(); ++i) {
            state = state * 1103515245u + 12345u;
            const float noise = static_cast<float>(state >> 24);
            patch[i] = static_cast<unsigned char>((clean[i] * (20 - blend) + noise * blend) / 20.0f);
        }
        xcorr_cn(patch.data(), image.ptr(95, 75), image.stride, 18, 18, &score, 0.0, 8, false, nullptr, false);
    }
    ASSERT_GT(score, 0.75);
    ASSERT_LT(score, 0.841);
    struct Case {
        int framesSinceSetup;
        bool coarse;
        bool found;
    };
    for (const Case& c : {Case{3, true, false}, Case{10, true, true}, Case{10, false, false}}) {
        SCOPED_TRACE(::testing::Message() << "frame " << c.framesSinceSetup << (c.coarse ? ", coarse" : ", fine"));
        tracker->framesSinceSetup = c.framesSinceSetup;
        std::vector<TrackingPoint*> points = {point(0, 104.0f, 84.0f)};
        search(points, 8.0f, 5.0f, c.coarse);
        EXPECT_EQ(points[0]->found, c.found);
    }
}

TEST_F(PatchTrackerSearchTest, PointsBeyondTheBuffersAreNotFoundAndTouchNoBuffer) {
    showPatchAt(0, 100, 80);
    const std::vector<unsigned char> good = tracker->patchBuffers[1][0];
    std::vector<TrackingPoint*> points;
    for (int i = 0; i < 300; ++i) {
        points.push_back(point(0, 104.0f, 84.0f));
        points.back()->found = true;
        if (i < 256) {
            tracker->patchBuffers[1][static_cast<std::size_t>(i)] = good;
        }
    }
    EXPECT_TRUE(search(points));
    for (std::size_t i = 0; i < points.size(); ++i) {
        EXPECT_EQ(points[i]->found, i < 256) << "point " << i;
        if (i >= 256) {
            EXPECT_EQ(points[i]->pixFound[0], -1.0f);
        }
    }
    // The patches as well: buffers for the first 256 only.
    for (TrackingPoint* p : points) {
        p->found = true;
    }
    tracker->extractPatches(points, trackerCamera(), true, 8, tracker->patchBuffers[1], false);
    EXPECT_TRUE(points[255]->found);
    EXPECT_FALSE(points[256]->found);
    EXPECT_FALSE(points[299]->found);
}

// The synthetic planar target at a known pose, tracked by a tracker set up a while ago.
class PatchTrackerPassTest : public ::testing::Test {
protected:
    void SetUp() override { ConfigurationStore::reset(); }
    void TearDown() override { ConfigurationStore::reset(); }

    // A tracker of `target` whose frame shows it at `truth`, predicted at `predicted`.
    std::unique_ptr<PatchTracker> trackerAt(const SyntheticTarget& target, const ImageTrackerConfiguration& configuration,
                                            const Pose& truth, const Pose& predicted) {
        auto tracker = makePatchTracker(configuration);
        startTracking(*tracker, target.model, predicted);
        KeyFrame frame = target.frameAt(truth);
        tracker->currentFrame = frame;
        tracker->previousFrame = frame;
        Pose pose = predicted;
        tracker->prepareTracking(frame, pose);
        tracker->justInitialized = false;
        tracker->justSetUp = false;
        tracker->framesSinceSetup = 20;
        return tracker;
    }
};

TEST_F(PatchTrackerPassTest, WithBothPassesOffAFrameOnlyCountsAndReports) {
    struct Case {
        bool fineGood;
        int framesSinceSetup;
        bool justSetUpAfter;
    };
    for (const Case& c : {Case{true, 6, true}, Case{false, 7, false}}) {
        SCOPED_TRACE(::testing::Message() << "frames since set-up " << c.framesSinceSetup);
        ImageTrackerConfiguration configuration(false, false);
        configuration.MATCHING_ALGO_COARSE = 0;
        configuration.MATCHING_ALGO_FINE = 0;
        const SyntheticTarget target(false);
        auto tracker = trackerAt(target, configuration, target.restPose(), target.restPose());
        // Without its template the output pose is not checked against the frame: the frame's
        // output is the pose given below, which the frame does not show.
        tracker->templateOptimizer.templateImage = SBImage();
        tracker->justSetUp = true;
        tracker->framesSinceSetup = c.framesSinceSetup;
        tracker->fineTrackingGood = c.fineGood;
        tracker->coarseTrackingGood = true;
        tracker->pointPose = Pose(TooN::makeVector(0.1f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f));
        tracker->getTargetSizeInFrame();
        ASSERT_FALSE(tracker->frameRegion.empty());
        Pose output;
        EXPECT_EQ(tracker->trackPoints(tracker->currentFrame, output), c.fineGood);
        EXPECT_FALSE(tracker->coarseTrackingGood);
        EXPECT_EQ(tracker->fineTrackingGood, c.fineGood);
        EXPECT_EQ(output.get_translation()[0], 0.1f);
        EXPECT_EQ(tracker->framesSinceSetup, c.framesSinceSetup + 1);
        EXPECT_EQ(tracker->justSetUp, c.justSetUpAfter);
        EXPECT_FALSE(tracker->justInitialized);
        EXPECT_TRUE(tracker->frameRegion.empty());
        // The motion model learnt the frame's pose.
        EXPECT_EQ(tracker->motionModel.historyCount, 1);
    }
}

TEST_F(PatchTrackerPassTest, EachTargetTypeTakesThePoseOfThePassesThatSucceeded) {
    struct Case {
        const char* what;
        bool cylinder;
        unsigned int fine;      // MATCHING_ALGO_FINE
        bool fineFails;         // FINE_MIN_INLIERS out of reach
        bool expectCoarsePose;  // the frame ends at the coarse estimate, else at the prediction
    };
    const Case cases[] = {
        {"planar, the fine estimate failing keeps the coarse pose", false, 1u, true, true},
        {"cylinder, the fine estimate failing: the coarse pose after the fine search", true, 1u, true, true},
        {"cylinder without the fine pass keeps the prediction", true, 0u, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageTrackerConfiguration configuration(false, c.cylinder);
        configuration.MATCHING_ALGO_FINE = c.fine;
        if (c.fineFails) {
            configuration.FINE_MIN_INLIERS = 100000;
        }
        const SyntheticTarget target(c.cylinder);
        const Pose truth = target.poseAt(2, 60);
        const Pose predicted = Pose(TooN::makeVector(0.008f, -0.006f, 0.0f, 0.0f, 0.006f, 0.0f)) * truth;
        auto tracker = trackerAt(target, configuration, truth, predicted);
        // The passes alone: without the template refinement a planar target's output pose stays
        // the one it was started at, which is not checked against the frame without its template.
        tracker->templateOptimizer.templateImage = SBImage();
        tracker->fineTrackingGood = true;
        const Pose prediction = tracker->pose;
        Pose output;
        EXPECT_TRUE(tracker->trackPoints(tracker->currentFrame, output));
        EXPECT_TRUE(tracker->coarseTrackingGood);
        EXPECT_EQ(tracker->fineTrackingGood, c.fine == 0u);
        const Pose expected = c.expectCoarsePose ? tracker->coarsePose : prediction;
        EXPECT_EQ(tracker->pose.get_translation(), expected.get_translation());
        if (c.expectCoarsePose) {
            // The coarse estimate is nearer the truth than the prediction was.
            EXPECT_LT(target.probeError(tracker->coarsePose, truth), target.probeError(prediction, truth));
        }
        if (c.cylinder) {
            EXPECT_EQ(output.get_translation(), tracker->pose.get_translation());
        }
    }
}

TEST_F(PatchTrackerPassTest, TheFirstFrameAfterASetUpRunsTheInitialPassOnly) {
    const SyntheticTarget target(false);
    const Pose truth = target.poseAt(4, 60);
    auto tracker = trackerAt(target, ImageTrackerConfiguration(false, false), truth, truth);
    tracker->justInitialized = true;
    tracker->framesSinceSetup = 0;
    Pose output;
    EXPECT_TRUE(tracker->trackPoints(tracker->currentFrame, output));
    EXPECT_TRUE(tracker->coarseTrackingGood);
    EXPECT_TRUE(tracker->fineTrackingGood);
    EXPECT_FALSE(tracker->justInitialized);
    EXPECT_TRUE(tracker->coarsePoints.empty());
    EXPECT_FALSE(tracker->finePoints.empty());
    EXPECT_EQ(output.get_translation(), tracker->pose.get_translation());
    EXPECT_EQ(tracker->pointPose.get_translation(), tracker->pose.get_translation());
    EXPECT_LT(target.probeError(output, truth), 1.0f);
    EXPECT_EQ(tracker->framesSinceSetup, 1);
}

// A tracker that recognition made first runs on a later frame than the one its start pose was
// found in, and a moving target has moved on by then, further than the initial pass searches.
// The frame does not confirm that pose: the coarse pass finds where the target went, and the
// initial pass is accepted there. (A start pose the frame confirms runs the initial pass only,
// above.)
TEST_F(PatchTrackerPassTest, TheFirstFrameCatchesUpWithATargetThatMovedSinceItsStartPose) {
    const SyntheticTarget target(false);
    const Pose truth = target.poseAt(4, 60);
    // Frame pixels per unit of sideways motion at the target's centre.
    const float pixelsPerUnit = trackerCamera().focalLength[0] / (truth * TooN::makeVector(0.0f, 0.0f, 1.0f))[2];
    struct Case {
        const char* what;
        float dx, dy;  // where the start pose puts the target, frame pixels from where it is
    };
    const Case cases[] = {
        {"12 pixels to the right", 12.0f, 0.0f},
        {"20 pixels to the left", -20.0f, 0.0f},
        {"10 pixels to the right and 16 down", 10.0f, 16.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Pose start(truth.get_rotation(),
                         truth.get_translation() + TooN::makeVector(c.dx, c.dy, 0.0f) / pixelsPerUnit);
        auto tracker = trackerAt(target, ImageTrackerConfiguration(false, false), truth, start);
        tracker->justInitialized = true;
        tracker->justSetUp = true;
        tracker->framesSinceSetup = 0;
        Pose output;
        EXPECT_TRUE(tracker->trackPoints(tracker->currentFrame, output));
        EXPECT_TRUE(tracker->fineTrackingGood);
        EXPECT_FALSE(tracker->coarsePoints.empty());
        EXPECT_LT(target.probeError(output, truth), 1.0f);
    }
}

TEST_F(PatchTrackerPassTest, TheInitialPassAcceptsOnItsInliersAndError) {
    const SyntheticTarget target(false);
    const Pose truth = target.poseAt(4, 60);
    const Pose start = Pose(TooN::makeVector(0.003f, 0.002f, 0.0f, 0.0f, 0.0f, 0.003f)) * truth;
    // A probe run with the compiled-in settings tells the inliers and the error.
    auto probe = trackerAt(target, ImageTrackerConfiguration(false, false), truth, start);
    Pose refined = start;
    probe->justInitialized = true;
    ASSERT_TRUE(probe->trackInitialPoints(refined, trackerCamera()));
    const int inliers = probe->initialResult.inlierCount;
    const float error = probe->initialResult.meanError;
    ASSERT_GT(inliers, 20);
    EXPECT_LT(target.probeError(refined, truth), target.probeError(start, truth));

    struct Case {
        const char* what;
        int minInliers;
        float maxError;  // INIT_POSE_REPR_ERROR, the factor 1
        bool accepted;
    };
    const Case cases[] = {
        {"inliers at COARSE_MIN_INLIERS", inliers, 3.0f, true},
        {"one inlier short", inliers + 1, 3.0f, false},
        {"the mean error just below the bound", inliers, std::nextafter(error, 100.0f), true},
        {"the mean error at the bound", inliers, error, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageTrackerConfiguration configuration(false, false);
        configuration.COARSE_MIN_INLIERS = c.minInliers;
        configuration.INIT_POSE_REPR_ERROR = c.maxError;
        auto tracker = trackerAt(target, configuration, truth, start);
        tracker->justInitialized = true;
        Pose pose = start;
        EXPECT_EQ(tracker->trackInitialPoints(pose, trackerCamera()), c.accepted);
        EXPECT_EQ(tracker->coarseTrackingGood, c.accepted);
        EXPECT_EQ(tracker->fineTrackingGood, c.accepted);
        EXPECT_EQ(tracker->initialResult.inlierCount, inliers);
        // Refined either way.
        EXPECT_EQ(pose.get_translation(), refined.get_translation());
    }
}

TEST_F(PatchTrackerPassTest, OpticalFlowFollowsAPointFromThePreviousFrame) {
    const SyntheticTarget target(false);
    const Pose before = target.poseAt(10, 60);
    // The target 0.4 pixels to the right.
    const Pose after(before.get_rotation(), before.get_translation() + TooN::makeVector(0.4f * 1.3f / 500.0f, 0.0f, 0.0f));
    auto tracker = trackerAt(target, ImageTrackerConfiguration(false, false), after, after);
    tracker->previousFrame = target.frameAt(before);
    const CameraModel_<float> camera = trackerCamera();
    struct Case {
        const char* what;
        float x;  // of the previous position
        bool found;
    };
    // The keypoint of the most contrast.
    std::size_t strongest = 0;
    for (std::size_t i = 0; i < target.model->keypoints.size(); ++i) {
        if (target.model->keypoints[i].response > target.model->keypoints[strongest].response) {
            strongest = i;
        }
    }
    TrackingPoint probe;
    probe.worldPos = target.model->modelPoints[strongest];
    ASSERT_TRUE(probe.projectPoint(before, camera));
    const TooN::Vector<2, float> previous = probe.pixProjected;
    const Case cases[] = {
        {"a point of the target", previous[0], true},
        {"the window's left edge at column 0", 4.4f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TrackingPoint point;
        point.worldPos = probe.worldPos;
        point.prevPos = TooN::makeVector(c.x, previous[1]);
        point.pixProjected = point.prevPos;
        point.found = true;
        EXPECT_EQ(tracker->trackPatchWithOptFlow(point, -1), c.found);
        EXPECT_EQ(point.found, c.found);
        if (c.found) {
            EXPECT_NEAR(point.pixFound[0], previous[0] + 0.4f, 0.1f);
            EXPECT_NEAR(point.pixFound[1], previous[1], 0.1f);
        }
    }
    // Without the previous frame's gradients there is no flow.
    tracker->previousFrame->gradientLevels.clear();
    TrackingPoint point;
    point.prevPos = previous;
    point.pixProjected = previous;
    EXPECT_FALSE(tracker->trackPatchWithOptFlow(point, -1));
}

TEST_F(PatchTrackerPassTest, PlanarFinePassesUseOpticalFlowWithDynamicConfigurationOnceSetUpIsOver) {
    struct Case {
        const char* what;
        bool dynamic;
        bool justSetUp;
        bool flow;
    };
    const Case cases[] = {
        {"dynamic configuration", true, false, true},
        {"just set up", true, true, false},
        {"static configuration", false, false, false},
    };
    const SyntheticTarget target(false);
    const Pose truth = target.poseAt(10, 60);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageTrackerConfiguration configuration(false, false);
        configuration.USE_DYNAMIC_CONFIG = c.dynamic;
        auto tracker = trackerAt(target, configuration, truth, truth);
        tracker->justSetUp = c.justSetUp;
        // Last frame's fine points were found where they are now.
        tracker->trackingPointManager.getFineTrackingPoints(tracker->currentFrame, tracker->finePointCount,
                                                            tracker->finePoints);
        for (TrackingPoint* point : tracker->trackingPointManager.fineTrackingPoints) {
            point->found = true;
            point->prevPos = point->pixProjected;
            point->trackingConfidence = -7.0;
        }
        EXPECT_TRUE(tracker->trackPointsFine());
        int byFlow = 0;
        for (const TrackingPoint* point : tracker->finePoints) {
            byFlow += point->found && point->trackingConfidence == -7.0 ? 1 : 0;
        }
        EXPECT_EQ(byFlow > 0, c.flow);
    }
}

TEST_F(PatchTrackerPassTest, RequestsBeyondThePatchBuffersAreCut) {
    ImageTrackerConfiguration configuration(false, false);
    configuration.FINEPOINTS = 400;
    configuration.NUM_INIT_POINTS = 400;
    const SyntheticTarget target(false);
    const Pose truth = target.restPose();
    auto tracker = trackerAt(target, configuration, truth, truth);
    ASSERT_GT(tracker->trackingPointManager.fineTrackingPoints.size(), 256u);
    EXPECT_EQ(tracker->finePointCount, 256);
    EXPECT_TRUE(tracker->trackPointsFine());
    EXPECT_EQ(tracker->finePoints.size(), 256u);
    tracker->justInitialized = true;
    Pose pose = truth;
    EXPECT_TRUE(tracker->trackInitialPoints(pose, trackerCamera()));
    EXPECT_EQ(tracker->finePoints.size(), 256u);
}

}  // namespace
}  // namespace keldra
