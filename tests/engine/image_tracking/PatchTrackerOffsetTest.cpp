// The planar target's shift between frames, measured on level 3 before the coarse search; where
// OpenCV is installed, beside cv::phaseCorrelate of the same two levels.
#include "engine/image_tracking/PatchTracker.h"

#include "engine/config/ConfigurationStore.h"
#include "engine/map/KeyFrame.h"
#include "engine/tracking_point/TrackingPoint.h"
#include "tests/engine/image_tracking/support/PatchTrackerScene.h"
#include "tests/engine/image_tracking/support/SyntheticTargetSequence.h"

#include <gtest/gtest.h>

#ifdef OVRIX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace keldra {
namespace {

using test::makePatchTracker;
using test::startTracking;
using test::SyntheticTarget;
using Pose = TooN::SE3<float>;

// The target 1.953125 units away: its level 3 (32 x 24) appears at the same size in the frame's
// level 3, shifted so that frame pixel (x, y) sees target pixel (x - 23.5, y - 17.5).
const Pose kAligned(TooN::SO3<float>(), TooN::makeVector(-1.0f / 64.0f, -1.0f / 64.0f, 0.953125f));

// `pose` with the target moved by (dx, dy) full-resolution pixels in the image.
Pose shiftedInImage(const Pose& pose, float dx, float dy) {
    return Pose(pose.get_rotation(), pose.get_translation() + TooN::makeVector(dx, dy, 0.0f) * (1.953125f / 500.0f));
}

// The alpha mask of the 256 x 192 target that keeps the level-3 cells [u0, u1] x [v0, v1].
Image<unsigned char> cellMask(int u0, int u1, int v0, int v1) {
    Image<unsigned char> mask(256, 192, nullptr, FrameColorSpace::Grey);
    for (int y = 0; y < 192; ++y) {
        for (int x = 0; x < 256; ++x) {
            *mask.ptr(x, y) = x / 8 >= u0 && x / 8 <= u1 && y / 8 >= v0 && y / 8 <= v1 ? 255 : 0;
        }
    }
    return mask;
}

class PatchTrackerOffsetTest : public ::testing::Test {
protected:
    void SetUp() override {
        ConfigurationStore::reset();
        tracker = makePatchTracker(ImageTrackerConfiguration(false, false));
    }
    void TearDown() override { ConfigurationStore::reset(); }

    // The frames of the target at kAligned and shifted by (dx, dy) pixels; the prediction is the
    // previous pose. `mask` becomes the model's alpha mask when it has pixels.
    void framesWithShift(float dx, float dy, const Image<unsigned char>& mask = Image<unsigned char>()) {
        Model2d model = target.model;
        if (mask.width > 0) {
            Model2d masked;
            *masked = *target.model;
            masked->alphaMask = mask;
            model = masked;
        }
        startTracking(*tracker, model, kAligned);
        tracker->previousFrame = frameWithShift(0.0f, 0.0f);
        tracker->currentFrame = frameWithShift(dx, dy);
        tracker->previousPose = kAligned;
        tracker->pose = kAligned;
        tracker->coarsePoints.clear();
        for (int i = 0; i < 3; ++i) {
            points[static_cast<std::size_t>(i)] = std::make_unique<TrackingPoint>();
            points[static_cast<std::size_t>(i)]->pixProjected = TooN::makeVector(250.0f + 40.0f * i, 200.0f + 20.0f * i);
            tracker->coarsePoints.push_back(points[static_cast<std::size_t>(i)].get());
        }
    }

    // The prepared frame of the target shifted by (dx, dy), rendered once per test program:
    // rendering is the slow part of these tests. Frames are only read.
    KeyFrame frameWithShift(float dx, float dy) const {
        static std::map<std::pair<float, float>, KeyFrame> rendered;
        const auto found = rendered.find({dx, dy});
        if (found != rendered.end()) {
            return found->second;
        }
        return rendered.emplace(std::make_pair(dx, dy), target.frameAt(shiftedInImage(kAligned, dx, dy))).first->second;
    }

    // How far the coarse predictions moved, full-resolution pixels (all move alike).
    TooN::Vector<2, float> moved() const {
        return points[0]->pixProjected - TooN::makeVector(250.0f, 200.0f);
    }

    const SyntheticTarget target{false};
    std::unique_ptr<PatchTracker> tracker;
    std::unique_ptr<TrackingPoint> points[3];
};

TEST_F(PatchTrackerOffsetTest, TheSamplingStepGrowsWithTheTargetsArea) {
    struct Case {
        float area;
        int a;
    };
    const float infinity = std::numeric_limits<float>::infinity();
    for (const Case& c : {Case{100.0f, 0}, Case{2560.0f, 0}, Case{2568.0f, 1}, Case{5120.0f, 1}, Case{5200.0f, 2},
                          Case{49152.0f, 4}, Case{infinity, 80}, Case{std::nanf(""), 0}}) {
        SCOPED_TRACE(::testing::Message() << "area " << c.area);
        EXPECT_EQ(PatchTracker::offsetSampling(c.area, 80), c.a);
    }
}

TEST_F(PatchTrackerOffsetTest, SamplesFollowTheStepAndAFewGetASecondPass) {
    struct Case {
        const char* what;
        float area;
        Image<unsigned char> mask;
        std::size_t samples;
        std::size_t firstPass;  // of them at the first pass's positions
    };
    const Case cases[] = {
        {"60 samples end the first pass within a row", 1000.0f, Image<unsigned char>(), 60, 60},
        {"24 samples at step 2 get a second pass", 5200.0f, cellMask(2, 13, 2, 9), 48, 24},
        {"24 samples at step 1 get none", 2568.0f, cellMask(2, 7, 2, 5), 24, 24},
        {"25 samples at step 2 get none", 5200.0f, cellMask(2, 11, 2, 11), 25, 25},
        {"an alpha mask of another size is not used", 1000.0f, test::greyImage(0, 128, 96), 60, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        framesWithShift(12.0f, 12.0f, c.mask);
        tracker->targetSizeInFrame = c.area;
        tracker->calculateTargetOffset();
        const std::vector<CorrelationSample>& samples = tracker->offsetSamples;
        ASSERT_EQ(samples.size(), c.samples);
        const int step = std::max(PatchTracker::offsetSampling(c.area, 80), 1);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            // Where the previous frame's level 3 was read, the prediction expects it now.
            const int offset = i < c.firstPass ? 0 : step / 2;
            EXPECT_EQ((samples[i].x - offset) % step, 0) << "sample " << i;
            EXPECT_EQ((samples[i].y - offset) % step, 0) << "sample " << i;
            EXPECT_EQ(samples[i].intensity,
                      *tracker->previousFrame.getLevel(3).image.ptr(samples[i].x, samples[i].y));
        }
        // Too few samples move nothing, although the target moved 1.5 level-3 pixels.
        if (samples.size() < 25) {
            EXPECT_EQ(moved()[0], 0.0f);
        }
    }
    // The first pass reads row by row from the target's top-left level-3 pixel.
    framesWithShift(0.0f, 0.0f);
    tracker->targetSizeInFrame = 1000.0f;
    tracker->calculateTargetOffset();
    ASSERT_EQ(tracker->offsetSamples.size(), 60u);
    EXPECT_EQ(tracker->offsetSamples.front().x, 24);
    EXPECT_EQ(tracker->offsetSamples.front().y, 18);
    EXPECT_EQ(tracker->offsetSamples[30].x, 54);
    EXPECT_EQ(tracker->offsetSamples.back().x, 52);
    EXPECT_EQ(tracker->offsetSamples.back().y, 19);
}

TEST_F(PatchTrackerOffsetTest, AShiftOfMoreThanTwoLevelThreePixelsMovesTheCoarsePredictions) {
    struct Case {
        const char* what;
        float dx, dy;  // full-resolution pixels
        bool moves;
    };
    const Case cases[] = {
        {"12, 12: 1.5 a side at level 3", 12.0f, 12.0f, true},
        {"24, -16", 24.0f, -16.0f, true},
        {"16, 0: 2 at level 3", 16.0f, 0.0f, false},
        {"8, 8", 8.0f, 8.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        framesWithShift(c.dx, c.dy);
        tracker->getTargetSizeInFrame();
        tracker->calculateTargetOffset();
        EXPECT_GE(tracker->offsetSamples.size(), 25u);
        const TooN::Vector<2, float> shift = moved();
        if (c.moves) {
            // Within a quarter of a level-3 pixel.
            EXPECT_NEAR(shift[0], c.dx, 2.0f);
            EXPECT_NEAR(shift[1], c.dy, 2.0f);
            EXPECT_EQ(points[2]->pixProjected[0], 330.0f + shift[0]);
        } else {
            EXPECT_EQ(shift[0], 0.0f);
            EXPECT_EQ(shift[1], 0.0f);
        }
    }
}

TEST_F(PatchTrackerOffsetTest, LevelsThreeOfDifferentSizesGiveNoShift) {
    framesWithShift(24.0f, 24.0f);
    tracker->previousFrame = test::preparedFrame(test::greyImage(90, 320, 240));
    tracker->getTargetSizeInFrame();
    tracker->calculateTargetOffset();
    EXPECT_TRUE(tracker->offsetSamples.empty());
    EXPECT_EQ(moved()[0], 0.0f);
}

TEST_F(PatchTrackerOffsetTest, TheShiftAgreesWithPhaseCorrelation) {
#ifndef OVRIX_HAVE_OPENCV
    GTEST_SKIP() << "OpenCV comparison skipped: libopencv-dev is not installed";
#else
    struct Case {
        float dx, dy;
    };
    for (const Case& c : {Case{12.0f, 12.0f}, Case{24.0f, -16.0f}, Case{-30.0f, 5.0f}, Case{20.0f, 27.0f}}) {
        SCOPED_TRACE(::testing::Message() << "shift " << c.dx << ", " << c.dy);
        framesWithShift(c.dx, c.dy);
        tracker->getTargetSizeInFrame();
        tracker->calculateTargetOffset();
        const TooN::Vector<2, float> ours = moved() / 8.0f;

        const Image<unsigned char>& previous = tracker->previousFrame.getLevel(3).image;
        const Image<unsigned char>& current = tracker->currentFrame.getLevel(3).image;
        cv::Mat a;
        cv::Mat b;
        cv::Mat(previous.height, previous.width, CV_8UC1, previous.data).convertTo(a, CV_64F);
        cv::Mat(current.height, current.width, CV_8UC1, current.data).convertTo(b, CV_64F);
        const cv::Point2d theirs = cv::phaseCorrelate(a, b);
        EXPECT_NEAR(ours[0], theirs.x, 0.25);
        EXPECT_NEAR(ours[1], theirs.y, 0.25);
        EXPECT_NEAR(theirs.x, c.dx / 8.0f, 0.25);
        EXPECT_NEAR(theirs.y, c.dy / 8.0f, 0.25);
    }
#endif
}

}  // namespace
}  // namespace keldra
