#include "engine/image_tracking/PatchTracker.h"

#include "engine/config/ConfigurationStore.h"
#include "engine/map/KeyFrame.h"
#include "engine/tracking_point/TrackingPoint.h"
#include "tests/engine/image_tracking/support/PatchTrackerScene.h"
#include "tests/engine/image_tracking/support/SyntheticTargetSequence.h"

#include <gtest/gtest.h>

#include <TooN/so3.h>

#include <cmath>
#include <cstdlib>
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

int countOf(const Image<unsigned char>& image, unsigned char value) {
    int count = 0;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            count += *image.ptr(x, y) == value ? 1 : 0;
        }
    }
    return count;
}

class PatchTrackerCylinderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ConfigurationStore::reset();
        tracker = makePatchTracker(ImageTrackerConfiguration(false, true));
    }
    void TearDown() override { ConfigurationStore::reset(); }

    std::unique_ptr<PatchTracker> tracker;
};

TEST_F(PatchTrackerCylinderTest, TheLabelIsRenderedOnlyWhereItFacesTheCamera) {
    const SyntheticTarget target(true);
    const Pose rest = target.restPose();
    startTracking(*tracker, target.model, rest);
    KeyFrame frame = target.frameAt(rest);
    tracker->currentFrame = frame;
    Pose predicted = rest;
    tracker->prepareTracking(frame, predicted);

    ASSERT_EQ(tracker->warpPyramid.size(), 5u);
    ASSERT_EQ(tracker->warpMaskPyramid.size(), 5u);
    const int widths[] = {640, 320, 160, 80, 40};
    for (std::size_t k = 0; k < 5; ++k) {
        EXPECT_EQ(tracker->warpPyramid[k].width, widths[k]);
        EXPECT_EQ(tracker->warpPyramid[k].height, widths[k] * 3 / 4);
        EXPECT_EQ(tracker->warpMaskPyramid[k].width, widths[k]);
    }
    EXPECT_EQ(countOf(tracker->warpPyramid[0], 0), 640 * 480);
    EXPECT_EQ(countOf(tracker->warpMaskPyramid[0], 0), 640 * 480);

    const Image<unsigned char>& warp = tracker->warpPyramid[1];
    const Image<unsigned char>& mask = tracker->warpMaskPyramid[1];
    const Image<unsigned char>& seen = frame.getLevel(1).image;
    double difference = 0.0;
    int inside = 0;
    for (int y = 0; y < warp.height; ++y) {
        for (int x = 0; x < warp.width; ++x) {
            const unsigned char m = *mask.ptr(x, y);
            ASSERT_LE(m, 1);
            // Beyond the silhouette (about 45 pixels either side of the axis, rows 36 to 205)
            // nothing is rendered.
            if (std::abs(x - 160) > 48 || y < 30 || y > 212 || x == 0 || y == 0 || x == warp.width - 1 ||
                y == warp.height - 1) {
                EXPECT_EQ(*warp.ptr(x, y), 0) << x << ", " << y;
                if (x != 0 && y != 0) {
                    EXPECT_EQ(m, 0) << x << ", " << y;
                }
                continue;
            }
            bool surrounded = m == 1;
            if (surrounded) {
                difference += std::abs(*warp.ptr(x, y) - *seen.ptr(x, y));
                ++inside;
            }
        }
    }
    // The rendered label looks like the camera's view of it: the hidden half, splatted on top,
    // would not.
    ASSERT_GT(inside, 8000) << difference / inside;
    EXPECT_LT(difference / inside, 8.0);

    // Levels 2 to 4 halve the one before.
    Image<unsigned char> halved;
    Image<unsigned char>::scaleImage(tracker->warpPyramid[2], halved, 80, 60);
    EXPECT_EQ(countOf(halved, 0), countOf(tracker->warpPyramid[3], 0));
    EXPECT_EQ(*halved.ptr(40, 30), *tracker->warpPyramid[3].ptr(40, 30));
}

TEST_F(PatchTrackerCylinderTest, SamplesOfOnePixelAreAveragedAndTheLastRowAndColumnAreSkipped) {
    // A label of two level-1 pixels, grey 10 and 11, around a cylinder of circumference 100 seen
    // from 500 units: both samples land within one pixel of the 320 x 240 level.
    Model2d model = test::planarModel(4, 2, {});
    model->targetType = 1;
    model->baseCircumference = 100.0;
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 4; ++x) {
            *model->targetImage.ptr(x, y) = x < 2 ? 10 : 11;
        }
    }
    const TooN::Matrix<3, 3, float> R = TooN::Data(-1.0f, 0.0f, 0.0f, 0.0f, 0.0f, -1.0f, 0.0f, -1.0f, 0.0f);
    const float radius = 100.0f / 6.2831855f;
    struct Case {
        const char* what;
        float u;  // where the right sample lands, level-1 pixels
        float v;
        int elevens;
        int tens;
    };
    const Case cases[] = {
        {"both in one pixel", 160.6f, 120.5f, 1, 3},
        {"on the last column", 319.6f, 120.5f, 0, 0},
        {"on the last row", 160.6f, 239.5f, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        startTracking(*tracker, model, Pose());
        tracker->currentFrame = test::preparedFrame(test::greyImage(0));
        // Level 1's focal length is 250, its centre (160, 120).
        const Pose pose(TooN::SO3<float>(R), TooN::makeVector((c.u - 160.0f) * 2.0f, 0.5f + (c.v - 120.0f) * 2.0f,
                                                              500.0f + radius));
        tracker->pose = pose;
        tracker->trackingPointManager.pose = pose;
        tracker->createWarpPyramidAndMask(tracker->warpPyramid, tracker->warpMaskPyramid, trackerCamera());
        const Image<unsigned char>& warp = tracker->warpPyramid[1];
        EXPECT_EQ(countOf(warp, 11), c.elevens);
        EXPECT_EQ(countOf(warp, 10), c.tens);
        // The left sample splats 2 x 2, the right one (the last column) a single pixel.
        EXPECT_EQ(countOf(tracker->warpMaskPyramid[1], 1), c.elevens + c.tens);
        if (c.elevens == 1) {
            EXPECT_EQ(*warp.ptr(160, 120), 11);
            EXPECT_EQ(*warp.ptr(161, 121), 10);
        }
    }

    // A circumference that is not positive renders nothing.
    model->baseCircumference = 0.0;
    startTracking(*tracker, model, Pose());
    tracker->createWarpPyramidAndMask(tracker->warpPyramid, tracker->warpMaskPyramid, trackerCamera());
    EXPECT_EQ(countOf(tracker->warpMaskPyramid[1], 0), 320 * 240);
}

TEST_F(PatchTrackerCylinderTest, PatchesAreCutFromTheWarpAndUnusableOnesDropped) {
    startTracking(*tracker, test::planarModel(256, 128, {}), Pose());
    tracker->currentFrame = keyFrameOf(trackerCamera());
    // Level 1 shows 7x + 13y, masked everywhere.
    std::vector<Image<unsigned char>> warp(5);
    std::vector<Image<unsigned char>> mask(5);
    for (int k = 0; k < 5; ++k) {
        const int w = 640 >> k;
        const int h = 480 >> k;
        warp[static_cast<std::size_t>(k)] = Image<unsigned char>(w, h, nullptr, FrameColorSpace::Grey);
        mask[static_cast<std::size_t>(k)] = Image<unsigned char>(w, h, nullptr, FrameColorSpace::Grey);
    }
    for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 320; ++x) {
            *warp[1].ptr(x, y) = static_cast<unsigned char>((7 * x + 13 * y) % 256);
            *mask[1].ptr(x, y) = 1;
        }
    }
    // Blocks at (100, 50): 47 covered pixels; at (120, 50): 48; at (140, 50) greys 0 and 49; at
    // (160, 50) greys 0 and 50.
    for (int i = 0; i < 64; ++i) {
        const int x = i % 8;
        const int y = i / 8;
        *mask[1].ptr(100 + x, 50 + y) = i < 47 ? 1 : 0;
        *mask[1].ptr(120 + x, 50 + y) = i < 48 ? 1 : 0;
        *warp[1].ptr(140 + x, 50 + y) = i % 2 == 0 ? 0 : 49;
        *warp[1].ptr(160 + x, 50 + y) = i % 2 == 0 ? 0 : 50;
    }
    struct Spot {
        const char* what;
        float x, y;  // patch corner at level 1
        int level;
        bool kept;
        int corner;  // expected column of the cut corner
    };
    const Spot spots[] = {
        {"47 covered pixels", 100.0f, 50.0f, 1, false, 100},
        {"48 covered pixels", 120.0f, 50.0f, 1, true, 120},
        {"greys 0 and 49", 140.0f, 50.0f, 1, false, 140},
        {"greys 0 and 50", 160.0f, 50.0f, 1, true, 160},
        {"x 2.5 cuts at 2", 2.5f, 60.0f, 1, true, 2},
        {"x 3.5 cuts at 4", 3.5f, 60.0f, 1, true, 4},
        {"beyond the right edge", 312.0f, 60.0f, 1, false, 0},
        {"at the last column that fits", 311.0f, 60.0f, 1, true, 311},
        {"left of the level", -0.6f, 60.0f, 1, false, 0},
        {"not a number", std::numeric_limits<float>::quiet_NaN(), 60.0f, 1, false, 0},
        {"a level outside the pyramid", 50.0f, 60.0f, 4, false, 0},
    };
    std::vector<std::unique_ptr<TrackingPoint>> owned;
    std::vector<TrackingPoint*> points;
    std::vector<const Spot*> expectedKept;
    for (const Spot& spot : spots) {
        owned.push_back(std::make_unique<TrackingPoint>());
        TrackingPoint* point = owned.back().get();
        point->sceneLevel = spot.level;
        // The prediction at the patch centre, full resolution.
        point->pixProjected = TooN::makeVector((spot.x + 4.0f) * 2.0f, (spot.y + 4.0f) * 2.0f);
        points.push_back(point);
        if (spot.kept) {
            expectedKept.push_back(&spot);
        }
    }
    PatchTracker::PatchBufferArray& buffers = tracker->patchBuffers[1];
    tracker->extractCylinderPatchesFromPyramid(points, 8, buffers, warp, mask, -1, false);

    ASSERT_EQ(points.size(), expectedKept.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Spot& spot = *expectedKept[i];
        SCOPED_TRACE(spot.what);
        const int top = static_cast<int>(spot.y);
        // Buffer i holds the patch of point i.
        EXPECT_EQ(buffers[i][0], *warp[1].ptr(spot.corner, top));
        EXPECT_EQ(buffers[i][63], *warp[1].ptr(spot.corner + 7, top + 7));
        ASSERT_TRUE(points[i]->patchMask);
        EXPECT_EQ(points[i]->nearImageBorder, spot.corner == 120);
        EXPECT_EQ(points[i]->patchMask[63], spot.corner == 120 ? 0 : 1);
    }

    // Points beyond the buffers stay in the list, not found, and touch no buffer.
    PatchTracker::PatchBufferArray one(1, std::vector<unsigned char>(64, 7));
    std::vector<TrackingPoint*> two = {owned[1].get(), owned[3].get()};
    owned[3]->found = true;
    tracker->extractCylinderPatchesFromPyramid(two, 8, one, warp, mask, -1, false);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_FALSE(owned[3]->found);
    EXPECT_EQ(owned[3]->pixFound[0], -1.0f);
    EXPECT_EQ(one[0][0], *warp[1].ptr(120, 50));
}

}  // namespace
}  // namespace keldra
